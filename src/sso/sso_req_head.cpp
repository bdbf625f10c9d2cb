#include "sso/sso_req_head.h"

#include <climits>
#include <cstring>

#include "platform/log.h"
#include "wire/reader.h"

namespace {
// The length word, seq, two caller values, twelve reserved bytes and five LV lengths.
constexpr std::size_t kFixedSize = 48;

// One LV of a response head. A value replaces `field`; an empty one
// (cw::wire::LvValueLength) leaves it alone.
bool ReadLv(cw::wire::Reader& in, std::string& field) {
  cw::wire::Reader value;
  if (!in.lv(value)) return false;
  if (!value.empty()) field.assign(value.data(), value.size());
  return true;
}
// A field the short form leaves out: written as an empty LV there.
void WriteUnlessShort(cw::wire::Builder& out, bool simple, const char* name, std::string_view value) {
  CW_LOGI("%s Simple %s", name, simple ? "true" : "false");
  if (simple) {
    out.emptyLv();
  } else {
    out.lv(value);
  }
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

int CSSOReqHead::Length() const {
  std::size_t n = kFixedSize + serviceCmd.size() + reqToken.size();
  if (!simple) n += a2.size() + imei.size() + ksid.size();
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void CSSOReqHead::serialize(std::string& out) const {
  cw::wire::Builder b(out);
  writeTo(b);
  b.finish();
}

std::size_t CSSOReqHead::writeTo(cw::wire::Builder& out, std::string_view a2Value,
                                 std::string_view reqTokenValue) const {
  const std::size_t head = out.openLength();
  const std::size_t seqAt = out.size();
  out.be32(static_cast<uint32_t>(seq));
  out.be32(static_cast<uint32_t>(appParam1));
  out.be32(static_cast<uint32_t>(appParam2));
  out.bytes(reserved, sizeof reserved);
  WriteUnlessShort(out, simple, "A2", a2Value);
  out.lv(serviceCmd);
  out.lv(reqTokenValue);
  WriteUnlessShort(out, simple, "IMEI", imei);
  WriteUnlessShort(out, simple, "Ksid", ksid);
  out.closeLength(head);
  return seqAt;
}

bool CSSOReqHead::deSerialize(const char* src, int len, int& pos) {
  if (src == nullptr) return false;
  cw::wire::Reader in(src, len);
  pos = 0;
  int32_t headLen = 0;
  if (!in.be32(headLen)) return false;
  // The head length only bounds the input; the fields are read one after
  // another and the payload starts where they end.
  if (int64_t{headLen} - 4 > static_cast<int64_t>(in.size())) return false;
  if (!(in.be32(seq) && in.be32(retCode) && ReadLv(in, respText) && ReadLv(in, serviceCmd) && ReadLv(in, reqToken))) {
    return false;
  }
  pos = static_cast<int>(in.consumed());
  return true;
}
