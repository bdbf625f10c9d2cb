#include "sso/sso_head.h"

#include "auth/auth_data.h"
#include "wire/reader.h"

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
  AccountSnapshot snapshot;
  snapshot.refresh(uin);
  if (snapshot.found()) d2 = snapshot.d2();
  typeFor(snapshot);
}

void CSSOHead::typeFor(const AccountSnapshot& account) {
  if (account.found()) encryptType = account.hasKey() ? ENCRYPT_ACCOUNT_KEY : ENCRYPT_FALLBACK_KEY;
}

std::size_t CSSOHead::Length() const { return kFixedRequestSize + d2.size() + uin.size(); }

void CSSOHead::serialize(std::string& out) const {
  cw::wire::Builder b(out);
  writeTo(b);
  b.finish();
}

void CSSOHead::writeTo(cw::wire::Builder& out, std::string_view d2Value) const {
  out.be32(kRequestLeadWord);
  out.u8(encryptType);
  out.lv(d2Value);
  out.u8(static_cast<uint8_t>(callerFlag));
  out.lv(uin);
}

bool CSSOHead::deSerialize(const char* src, int len, int& pos) {
  if (src == nullptr) return false;
  cw::wire::Reader in(src, len);
  // `pos` follows every field read, so a failure shows how far the parse came.
  auto mark = [&] { pos = static_cast<int>(in.consumed()); };
  mark();
  if (!in.be32(leadWord)) return false;
  mark();
  uint8_t type = 0;
  if (!in.u8(type)) return false;
  mark();
  encryptType = type;
  uint8_t flag = 0;
  if (!in.u8(flag)) return false;
  mark();
  callerFlag = static_cast<char>(flag);
  // The uin's length word and its value apart, so that `pos` shows a value
  // cut short. An empty value leaves the uin as it was and skips nothing.
  int32_t word = 0;
  if (!in.be32(word)) return false;
  mark();
  const std::size_t valueLen = cw::wire::LvValueLength(word);
  if (valueLen == 0) return true;
  cw::wire::Reader value;
  if (!in.bytes(valueLen, value)) return false;
  uin.assign(value.data(), value.size());
  mark();
  return true;
}
