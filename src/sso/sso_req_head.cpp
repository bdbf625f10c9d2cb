#include "sso/sso_req_head.h"

#include <climits>
#include <cstring>

#include "platform/log.h"
#include "sso/sso_wire.h"

using cw::sso::LoadBe32Signed;
using cw::sso::PutBe32;
using cw::sso::PutBytes;
using cw::sso::PutEmptyLv;
using cw::sso::PutLv;
using cw::sso::Remaining;

namespace {
// The length word, seq, two caller values, twelve reserved bytes and five LV lengths.
constexpr std::size_t kFixedSize = 48;

// Reads one big-endian word at `pos`, advancing it; false when fewer than 4 bytes remain.
bool ReadWord(const char* src, int len, int& pos, int32_t& value) {
  if (Remaining(len, pos) < 4) return false;
  value = LoadBe32Signed(src + pos);
  pos += 4;
  return true;
}

// Reads one LV at `pos`. A positive value length replaces `field`; a length
// word of 4 or less leaves it alone and skips nothing.
bool ReadLv(const char* src, int len, int& pos, std::string& field) {
  int32_t word = 0;
  if (!ReadWord(src, len, pos, word)) return false;
  const int64_t valueLen = static_cast<int64_t>(word) - 4;
  if (valueLen <= 0) return true;
  if (static_cast<uint64_t>(valueLen) > Remaining(len, pos)) return false;
  field.assign(src + pos, static_cast<std::size_t>(valueLen));
  pos += static_cast<int>(valueLen);
  return true;
}
}  // namespace

CSSOReqHead::CSSOReqHead() : seq(0), appParam1(-1), appParam2(-1), reserved{}, retCode(0), simple(false) {}

CSSOReqHead::~CSSOReqHead() = default;

void CSSOReqHead::reset() {
  seq = 0;
  appParam1 = -1;
  appParam2 = -1;
  std::memset(reserved, 0, sizeof reserved);
  a2.clear();
  serviceCmd.clear();
  reqToken.clear();
  imei.clear();
  ksid.clear();
  retCode = 0;
  respText.clear();
  simple = false;
}

void CSSOReqHead::init(int seqNo, int param1, int param2, const std::string& a2Token, const std::string& cmd,
                       const std::string& token, const std::string& deviceId, const std::string& ksidBytes) {
  seq = seqNo;
  appParam1 = param1;
  appParam2 = param2;
  a2 = a2Token;
  serviceCmd = cmd;
  reqToken = token;
  imei = deviceId;
  ksid = ksidBytes;
}

std::size_t CSSOReqHead::byteLength() const {
  std::size_t n = kFixedSize + serviceCmd.size() + reqToken.size();
  if (!simple) n += a2.size() + imei.size() + ksid.size();
  return n;
}

int CSSOReqHead::Length() const {
  const std::size_t n = byteLength();
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void CSSOReqHead::serialize(std::string& out) const {
  out.clear();
  appendTo(out);
}

void CSSOReqHead::appendTo(std::string& out) const {
  const std::size_t at = out.size();
  out.resize(at + byteLength());
  writeTo(out.data() + at);
}

char* CSSOReqHead::writeTo(char* dst) const {
  dst = PutBe32(dst, static_cast<uint32_t>(byteLength()));
  dst = PutBe32(dst, static_cast<uint32_t>(seq));
  dst = PutBe32(dst, static_cast<uint32_t>(appParam1));
  dst = PutBe32(dst, static_cast<uint32_t>(appParam2));
  dst = PutBytes(dst, reinterpret_cast<const char*>(reserved), sizeof reserved);
  if (simple) {
    CW_LOGI("A2 Simple true");
    dst = PutEmptyLv(dst);
  } else {
    CW_LOGI("A2 Simple false");
    dst = PutLv(dst, a2);
  }
  dst = PutLv(dst, serviceCmd);
  dst = PutLv(dst, reqToken);
  if (simple) {
    CW_LOGI("IMEI Simple true");
    dst = PutEmptyLv(dst);
  } else {
    CW_LOGI("IMEI Simple false");
    dst = PutLv(dst, imei);
  }
  if (simple) {
    CW_LOGI("Ksid Simple true");
    dst = PutEmptyLv(dst);
  } else {
    CW_LOGI("Ksid Simple false");
    dst = PutLv(dst, ksid);
  }
  return dst;
}

bool CSSOReqHead::deSerialize(const char* src, int len, int& pos) {
  if (src == nullptr) return false;
  pos = 0;
  int32_t headLen = 0;
  if (!ReadWord(src, len, pos, headLen)) return false;
  // The head length only bounds the input; the fields are read one after
  // another and the payload starts where they end.
  if (static_cast<int64_t>(headLen) - 4 > static_cast<int64_t>(Remaining(len, pos))) return false;
  if (!ReadWord(src, len, pos, seq)) return false;
  if (!ReadWord(src, len, pos, retCode)) return false;
  if (!ReadLv(src, len, pos, respText)) return false;
  if (!ReadLv(src, len, pos, serviceCmd)) return false;
  return ReadLv(src, len, pos, reqToken);
}
