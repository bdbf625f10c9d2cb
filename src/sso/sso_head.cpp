#include "sso/sso_head.h"

#include "auth/auth_data.h"
#include "sso/sso_wire.h"

using cw::sso::LoadBe32Signed;
using cw::sso::PutBe32;
using cw::sso::PutLv;
using cw::sso::Remaining;

namespace {
constexpr uint32_t kRequestLeadWord = 3;
constexpr std::size_t kFixedRequestSize = 14;  // lead word, type, two LV lengths, caller flag
}  // namespace

CSSOHead::CSSOHead() : encryptType(2), leadWord(3), callerFlag(0) {}

CSSOHead::~CSSOHead() = default;

void CSSOHead::reset() {
  encryptType = 2;
  leadWord = 3;
  d2.clear();
  callerFlag = 0;
  uin.clear();
}

void CSSOHead::init(char flag, const std::string& account) {
  callerFlag = flag;
  uin = account;
  AuthLock held;
  if (const CAuthData* record = GetAuthData(held, uin)) {
    d2 = record->slot(kAuthD2);
    // A key slot shorter than 16 bytes holds no usable key.
    encryptType = record->hasSessionKey() ? 1 : 2;
  }
}

std::size_t CSSOHead::Length() const { return kFixedRequestSize + d2.size() + uin.size(); }

void CSSOHead::serialize(std::string& out) const {
  out.clear();
  appendTo(out);
}

void CSSOHead::appendTo(std::string& out) const {
  const std::size_t at = out.size();
  out.resize(at + Length());
  writeTo(out.data() + at);
}

char* CSSOHead::writeTo(char* dst) const {
  dst = PutBe32(dst, kRequestLeadWord);
  *dst++ = static_cast<char>(encryptType);
  dst = PutLv(dst, d2);
  *dst++ = callerFlag;
  return PutLv(dst, uin);
}

bool CSSOHead::deSerialize(const char* src, int len, int& pos) {
  if (src == nullptr) return false;
  pos = 0;
  if (Remaining(len, pos) < 4) return false;
  leadWord = LoadBe32Signed(src);
  pos = 4;
  if (Remaining(len, pos) < 1) return false;
  encryptType = static_cast<uint8_t>(src[pos]);
  pos = 5;
  if (Remaining(len, pos) < 1) return false;
  callerFlag = src[pos];
  pos = 6;
  if (Remaining(len, pos) < 4) return false;
  const int64_t valueLen = static_cast<int64_t>(LoadBe32Signed(src + pos)) - 4;
  pos = 10;
  if (valueLen > 0) {
    if (static_cast<uint64_t>(valueLen) > Remaining(len, pos)) return false;
    uin.assign(src + pos, static_cast<std::size_t>(valueLen));
    pos += static_cast<int>(valueLen);
  }
  // A length word below 4 leaves the uin as it was and skips nothing.
  return true;
}
