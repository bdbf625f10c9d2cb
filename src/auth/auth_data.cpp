#include "auth/auth_data.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "platform/secure_wipe.h"

extern "C" {
CW_EXPORT AuthDataMap* gAuthData = nullptr;
}

namespace {
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts at 1, so that a snapshot that never looked (generation 0) is stale.
std::atomic<uint64_t> g_generation{1};

// Called with the lock held, by every change of the store.
void Changed() { g_generation.fetch_add(1, std::memory_order_release); }

void ReleaseLocked() {
  Changed();
  if (gAuthData == nullptr) return;
  for (auto& [uin, record] : *gAuthData) delete record;  // key order
  gAuthData->clear();
}
}  // namespace

CAuthData::~CAuthData() {
  for (std::string& s : slots_) cw::SecureWipe(s);
}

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

void InsertAuthData(const std::string& uin, std::unique_ptr<CAuthData> record) {
  // Whatever leaves the store (or never gets in) is destroyed after the lock
  // is given back.
  std::unique_ptr<CAuthData> old;
  {
    AuthLock held;
    if (gAuthData == nullptr) {
      old = std::move(record);  // no store: the record has nowhere to go
    } else {
      Changed();
      auto it = gAuthData->find(uin);
      if (it != gAuthData->end()) {
        // Replaced in place: nothing is allocated, so nothing can fail.
        old.reset(std::exchange(it->second, record.release()));
      } else {
        // The only allocation: when it throws, `record` still owns the record.
        gAuthData->emplace(uin, record.get());
        static_cast<void>(record.release());
      }
    }
  }
}

void InsertAuthData(const std::string& uin, CAuthData* record) {
  InsertAuthData(uin, std::unique_ptr<CAuthData>(record));
}

void RemoveAuthData(const std::string& uin) {
  CAuthData* old = nullptr;
  {
    AuthLock held;
    if (gAuthData == nullptr) return;
    auto it = gAuthData->find(uin);
    if (it == gAuthData->end()) return;
    Changed();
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
  Changed();
}

void DestroyAuthStore() {
  AuthLock held;
  ReleaseLocked();
  delete gAuthData;
  gAuthData = nullptr;
}

uint64_t AuthStoreGeneration() { return g_generation.load(std::memory_order_acquire); }

void LogAuthAccounts() {
  if (gIsDebug == 0) return;
  AuthLock held;
  const std::size_t count = gAuthData != nullptr ? gAuthData->size() : 0;
  CW_LOGI("Account size = %d", count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count));
  if (gAuthData == nullptr) return;
  for (const auto& entry : *gAuthData) CW_LOGI("Account uin: %s", entry.first.c_str());
}

AccountSnapshot::~AccountSnapshot() { wipe(); }

void AccountSnapshot::wipe() {
  cw::SecureWipe(key_, sizeof key_);
  cw::SecureWipe(d2_);
  cw::SecureWipe(a2_);
  cw::SecureWipe(reqToken_);
  found_ = hasKey_ = false;
}

void AccountSnapshot::refresh(std::string_view uin) {
  // A copy never taken has generation 0, which the store never reads.
  if (generation_ == AuthStoreGeneration() && uin_ == uin) return;
  wipe();
  AuthLock held;
  // Read under the lock: every change bumps it under the same lock, so this
  // is the generation of exactly what is copied below.
  generation_ = g_generation.load(std::memory_order_relaxed);
  uin_.assign(uin);
  if (const CAuthData* record = GetAuthData(held, uin_)) {
    found_ = true;
    hasKey_ = record->copySessionKey(key_);
    d2_ = record->slot(kAuthD2);
    a2_ = record->slot(kAuthA2);
    reqToken_ = record->slot(kAuthReqToken);
  }
}
