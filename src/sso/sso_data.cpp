#include "sso/sso_data.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "auth/auth_data.h"
#include "crypt/orl_crypt.h"
#include "fallback_key.h"
#include "platform/log.h"
#include "platform/secure_wipe.h"
#include "wire/builder.h"
#include "wire/reader.h"

extern "C" {
CW_EXPORT uint8_t gUinSimple = 0;
}

namespace {

constexpr std::string_view kHeartbeatPing = "heartbeat.ping";
constexpr std::string_view kHeartbeatAlive = "heartbeat.alive";
constexpr std::string_view kLoginAuth = "login.auth";
constexpr std::string_view kGrayUinCheck = "grayuinpro.check";
static_assert(kHeartbeatPing.size() >= 8 && kHeartbeatPing.size() <= 16 && kHeartbeatAlive.size() >= 8 &&
                  kHeartbeatAlive.size() <= 16 && kLoginAuth.size() >= 8 && kLoginAuth.size() <= 16 &&
                  kGrayUinCheck.size() >= 8 && kGrayUinCheck.size() <= 16,
              "EqualsLowered compares two overlapping 8-byte words");

char FlagByte(int callerFlag) {
  return static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(callerFlag) & 0xFFu));
}

// Eight bytes with A to Z lower-cased, as ZulCommonLower does, all at once:
// the high bit of each byte first marks "at least A" and "above Z" of its low
// seven bits, and only ASCII bytes between the two get 0x20 added.
uint64_t LoweredWord(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  const uint64_t low7 = w & ~kHigh;
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = atLeastA & ~aboveZ & ~w & kHigh;
  return w | (upper >> 2);
}

// True when `s`, lower-cased as ZulCommonLower does, equals `lower`, which is
// lower-case already and 8 to 16 bytes long: two overlapping words each.
bool EqualsLowered(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  const std::size_t last = lower.size() - 8;
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, lower.data(), 8);
  std::memcpy(&b, lower.data() + last, 8);
  return LoweredWord(s.data()) == a && LoweredWord(s.data() + last) == b;
}

// Lower-cases `s` in place, byte by byte; only A to Z change, whatever the
// process locale. Only the debug log needs the lowered copy itself: the
// command is compared through LoweredWord.
void ZulCommonLower(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The protection of a request body: in clear for the heartbeats, the fallback
// key for login.auth, grayuinpro.check and accounts without a usable key, else
// the account key. Commands compare lower-cased.
uint8_t ChooseProtection(std::string_view serviceCmd, bool haveAccountKey) {
  if (EqualsLowered(serviceCmd, kHeartbeatPing) || EqualsLowered(serviceCmd, kHeartbeatAlive)) return ENCRYPT_NONE;
  if (!haveAccountKey || EqualsLowered(serviceCmd, kLoginAuth) || EqualsLowered(serviceCmd, kGrayUinCheck)) {
    return ENCRYPT_FALLBACK_KEY;
  }
  return ENCRYPT_ACCOUNT_KEY;
}

}  // namespace

std::size_t CSSOData::packetLimit_ = static_cast<std::size_t>(INT32_MAX);

CSSOData::CSSOData() = default;

CSSOData::~CSSOData() { cw::SecureWipe(plain_); }

void CSSOData::reset() {
  ssoHead.reset();
  reqHead.reset();
  payload.clear();
  texts_ = {};
}

void CSSOData::init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
                    const std::string& ksid, const char* serviceCmd, const char* payloadBytes, int payloadLen) {
  if (payloadBytes != nullptr && payloadLen > 0) payload.assign(payloadBytes, static_cast<std::size_t>(payloadLen));
  auto text = [](const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); };
  fill({callerFlag, text(uin), seq, appParam1, appParam2, text(imei), ksid, text(serviceCmd)}, {});
}

void CSSOData::initRequest(const RequestArgs& args, std::string_view texts) {
  ssoHead.reset();
  reqHead.reset();
  fill(args, texts);
}

void CSSOData::fill(const RequestArgs& args, std::string_view texts) {
  ssoHead.callerFlag = FlagByte(args.callerFlag);
  ssoHead.uin.assign(args.uin);
  reqHead.seq = args.seq;
  reqHead.appParam1 = args.appParam1;
  reqHead.appParam2 = args.appParam2;
  reqHead.imei.assign(args.imei);
  reqHead.ksid.assign(args.ksid);
  reqHead.serviceCmd.assign(args.serviceCmd);
  texts_ = texts;
  CW_LOGI("ssodata init %s ", ssoHead.uin.c_str());

  reqHead.simple = lookUp(ssoHead.uin);
  // Provisional: serialize sets the final type once the command is judged.
  ssoHead.typeFor(account_);
  if (reqHead.simple) {
    CW_LOGI("ssodata set Simple true");
  } else {
    CW_LOGI("ssodata set Simple false");
  }
}

bool CSSOData::lookUp(std::string_view uin) {
  // No lock and no copy while the store is unchanged and the uin the same.
  account_.refresh(uin);
  const bool shortHead = cw::simple_uin::Contains(uin);
  gUinSimple = shortHead ? 1 : 0;
  return shortHead;
}

const std::string* CSSOData::keptClear(const RequestArgs& args, std::string_view texts) {
  if (gIsDebug != 0 || !payload.empty()) return nullptr;
  ClearRequest request;
  request.texts.bytes = texts;
  request.uin.bytes = args.uin;
  request.serviceCmd.bytes = args.serviceCmd;
  request.imei.bytes = args.imei;
  request.ksid.bytes = args.ksid;
  request.appParam1 = args.appParam1;
  request.appParam2 = args.appParam2;
  request.callerFlag = FlagByte(args.callerFlag);
  // The request first, as it stands; only when it is the kept packet's are
  // the account and the list looked at, for the kept packet's uin (the same
  // bytes as the request's). The protection need not be chosen again: only a
  // packet sent in clear is kept, and a command that goes in clear does so
  // whatever the account holds.
  const std::string_view* uin = kept_.sameRequest(request);
  if (uin == nullptr) return nullptr;
  return kept_.reuse(clearState(lookUp(*uin)), args.seq);
}

ClearRequest CSSOData::clearRequest() const {
  ClearRequest in;
  in.texts.bytes = texts_;
  in.uin.bytes = ssoHead.uin;
  in.serviceCmd.bytes = reqHead.serviceCmd;
  in.imei.bytes = reqHead.imei;
  in.ksid.bytes = reqHead.ksid;
  in.appParam1 = reqHead.appParam1;
  in.appParam2 = reqHead.appParam2;
  in.callerFlag = ssoHead.callerFlag;
  return in;
}

ClearState CSSOData::clearState(bool simple) const {
  ClearState state;
  state.simple = simple;
  state.account = account_.found();
  state.generation = state.account ? account_.generation() : 0;
  return state;
}

bool CSSOData::keepable() const {
  // Only the usual zero reserved bytes are kept track of. Heartbeats carry
  // no payload.
  static constexpr unsigned char kZeros[sizeof reqHead.reserved] = {};
  return payload.empty() && std::memcmp(reqHead.reserved, kZeros, sizeof kZeros) == 0;
}

std::size_t CSSOData::writePlainBody(cw::wire::Builder& out) const {
  // The tokens come from the account copy alone (empty without an account).
  const std::size_t seqAt = reqHead.writeTo(out, account_.a2(), account_.reqToken());
  if (payload.empty()) {
    out.emptyLv();
  } else {
    out.bytes(payload.data(), payload.size());
  }
  return seqAt;
}

bool CSSOData::frame(std::string& out, uint8_t encryptType) {
  // A body in clear is written straight into the packet; one to encrypt goes
  // into the scratch first, and its cipher text into the packet.
  const bool clear = encryptType == ENCRYPT_NONE;
  if (!clear) {
    cw::wire::Builder body(plain_, packetLimit_);
    writePlainBody(body);
    body.finish();
    if (!body.ok()) return false;
  }
  cw::wire::Builder packet(out, packetLimit_);
  const std::size_t total = packet.openLength();
  ssoHead.writeTo(packet, account_.d2());
  const std::size_t seqAt = clear ? writePlainBody(packet) : 0;
  if (!packet.ok()) return false;
  logProtection(encryptType);
  if (!clear && !encryptPlain(packet, encryptType)) return false;
  packet.closeLength(total);
  packet.finish();
  if (!packet.ok()) return false;
  if (!clear) return true;
  if (keepable()) {
    kept_.keep(clearRequest(), clearState(reqHead.simple), out, seqAt);
  } else {
    kept_.forget();
  }
  return true;
}

void CSSOData::logProtection(uint8_t encryptType) const {
  // The command is compared lower-cased; the copy is made only for the log.
  if (gIsDebug != 0) {
    std::string lower = reqHead.serviceCmd;
    ZulCommonLower(lower);
    CW_LOGI("uin = %s, servicecmd = %s lower = %s", ssoHead.uin.c_str(), reqHead.serviceCmd.c_str(), lower.c_str());
  }
  if (encryptType == ENCRYPT_NONE) {
    CW_LOGI("not encypted");
    return;
  }
  LogAuthAccounts();
  if (encryptType == ENCRYPT_FALLBACK_KEY) {
    CW_LOGI("encyped by Zero");
  } else {
    CW_LOGI("encyped by key");
  }
}

// Inlined into frame, its one caller: as a call of its own the size build
// ran a 100-byte request about 5 % slower.
[[gnu::always_inline]] inline bool CSSOData::encryptPlain(cw::wire::Builder& packet, uint8_t encryptType) const {
  OrlCrypt cipher;
  cipher.SetArith(0, 0);
  cipher.SetKey(encryptType == ENCRYPT_ACCOUNT_KEY ? account_.key() : codecwrapper_config::kFallbackKey, 16);
  const auto plainSize = static_cast<int32_t>(plain_.size());
  const int32_t cipherSize = cipher.FindEncryptSize(plainSize);
  // The cipher text goes straight into its place in the packet (none fits
  // its length word when cipherSize is 0).
  char* dst = cipherSize > 0 ? packet.space(static_cast<std::size_t>(cipherSize)) : nullptr;
  if (dst == nullptr) return false;
  int32_t written = 0;
  cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain_.data()), plainSize,
                 reinterpret_cast<unsigned char*>(dst), written);
  return written == cipherSize;
}

bool CSSOData::serialize(std::string& out) {
  const uint8_t type = ChooseProtection(reqHead.serviceCmd, account_.hasKey());
  ssoHead.encryptType = type;
  const bool ok = frame(out, type);
  if (!ok) {
    CW_LOGE("sso packet too large");
    out.clear();
  }
  cw::TrimSecretScratch(plain_);
  return ok;
}

ResponseBody CSSOData::openResponse(const char* src, int len) {
  responseKeyFromStore_ = false;
  ResponseBody body;
  if (src == nullptr || len < 4) return body;
  cw::wire::Reader packet(src, len);
  int32_t total = 0;
  // The caller passes exactly one packet; a total word larger than `len` is
  // tolerated, but never read past.
  if (!packet.be32(total) || total < len) return body;

  int headSize = 0;
  if (!ssoHead.deSerialize(packet.data(), static_cast<int>(packet.size()), headSize)) return body;
  packet.skip(static_cast<std::size_t>(headSize));
  body.data = packet.data();
  body.length = static_cast<int32_t>(packet.size());

  switch (ssoHead.encryptType) {
    case ENCRYPT_NONE:
    case ENCRYPT_NONE_ALT: body.kind = ResponseBody::kClear; return body;
    case ENCRYPT_ACCOUNT_KEY:
      responseKeyFromStore_ = true;
      account_.refresh(ssoHead.uin);
      if (!account_.hasKey()) return body;
      body.key = account_.key();
      break;
    case ENCRYPT_FALLBACK_KEY: body.key = codecwrapper_config::kFallbackKey; break;
    default: return body;
  }
  // An empty cipher text holds no frame.
  if (body.length == 0) return body;
  const auto bodySize = static_cast<std::size_t>(body.length);
  // Grown, never shrunk while in use: only the first bodySize bytes matter.
  if (plain_.size() < bodySize) plain_.resize(bodySize);
  body.plain = reinterpret_cast<unsigned char*>(plain_.data());
  body.kind = ResponseBody::kEncrypted;
  return body;
}

bool CSSOData::readResponseBody(const char* plain, int32_t len) {
  int reqHeadSize = 0;
  if (!reqHead.deSerialize(plain, len, reqHeadSize)) return false;
  payload.assign(plain + reqHeadSize, static_cast<std::size_t>(len - reqHeadSize));
  return true;
}

bool CSSOData::readDecryptedBody(bool decrypted, int32_t plainLen) {
  const bool ok = decrypted && plainLen >= 0 && static_cast<std::size_t>(plainLen) <= plain_.size() &&
                  readResponseBody(plain_.data(), plainLen);
  cw::TrimSecretScratch(plain_);
  return ok;
}

bool CSSOData::responseKeyCurrent() const {
  return !responseKeyFromStore_ || account_.generation() == AuthStoreGeneration();
}

bool CSSOData::deSerialize(const char* src, int len) {
  const ResponseBody body = openResponse(src, len);
  if (body.kind != ResponseBody::kEncrypted) {
    return body.kind == ResponseBody::kClear && readResponseBody(body.data, body.length);
  }
  int32_t plainLen = body.length;
  const bool decrypted =
      OrlCrypt(body.key, 0, 0)
          .Decrypt(reinterpret_cast<const unsigned char*>(body.data), body.length, body.plain, plainLen);
  return readDecryptedBody(decrypted, plainLen);
}
