#include "auth/auth_data.h"

#include <cstring>

extern "C" {
CW_EXPORT AuthDataMap* gAuthData = nullptr;
}

namespace {
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

void ReleaseLocked() {
  if (gAuthData == nullptr) return;
  for (auto& [uin, record] : *gAuthData) delete record;  // key order
  gAuthData->clear();
}
}  // namespace

CAuthData::~CAuthData() = default;

bool CAuthData::copySessionKey(unsigned char (&out)[kSessionKeySize]) const {
  const std::string& key = slots_[kAuthKey];
  if (key.size() < kSessionKeySize) return false;
  std::memcpy(out, key.data(), kSessionKeySize);
  return true;
}

AuthLock::AuthLock() : lock_(StoreMutex()) {}
AuthLock::~AuthLock() = default;

CAuthData* GetAuthData(const AuthLock& /*held*/, const std::string& uin) {
  if (gAuthData == nullptr) return nullptr;
  auto it = gAuthData->find(uin);
  return it == gAuthData->end() ? nullptr : it->second;
}

void InsertAuthData(const std::string& uin, CAuthData* record) {
  CAuthData* old = nullptr;
  {
    AuthLock held;
    if (gAuthData == nullptr) {
      old = record;  // no store: the record has nowhere to go
    } else {
      auto it = gAuthData->find(uin);
      if (it != gAuthData->end()) {
        old = it->second;
        gAuthData->erase(it);
      }
      gAuthData->emplace(uin, record);
    }
  }
  delete old;
}

void RemoveAuthData(const std::string& uin) {
  CAuthData* old = nullptr;
  {
    AuthLock held;
    if (gAuthData == nullptr) return;
    auto it = gAuthData->find(uin);
    if (it == gAuthData->end()) return;
    old = it->second;
    gAuthData->erase(it);
  }
  delete old;
}

void ReleaseAuthData() {
  AuthLock held;
  ReleaseLocked();
}

void CreateAuthStore() {
  AuthLock held;
  if (gAuthData == nullptr) gAuthData = new AuthDataMap();
}

void DestroyAuthStore() {
  AuthLock held;
  ReleaseLocked();
  delete gAuthData;
  gAuthData = nullptr;
}
