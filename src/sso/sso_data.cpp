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
#include "wire/bytes.h"
#include "wire/reader.h"

extern "C" {
CW_EXPORT uint8_t gUinSimple = 0;
}

using cw::wire::SameBytes;

namespace {

constexpr std::string_view kHeartbeatPing = "heartbeat.ping";
constexpr std::string_view kHeartbeatAlive = "heartbeat.alive";
constexpr std::string_view kLoginAuth = "login.auth";
constexpr std::string_view kGrayUinCheck = "grayuinpro.check";
static_assert(kHeartbeatPing.size() >= 8 && kHeartbeatPing.size() <= 16 && kHeartbeatAlive.size() >= 8 &&
                  kHeartbeatAlive.size() <= 16 && kLoginAuth.size() >= 8 && kLoginAuth.size() <= 16 &&
                  kGrayUinCheck.size() >= 8 && kGrayUinCheck.size() <= 16,
              "EqualsLowered compares two overlapping 8-byte words");

constexpr std::size_t kTotalWord = 4;
constexpr std::size_t kMaxPacket = static_cast<std::size_t>(INT32_MAX);
// A scratch buffer that grew past this is given back after use, so one large
// packet does not pin its memory to the frame for good.
constexpr std::size_t kScratchKeep = std::size_t{4} << 20;

void TrimScratch(std::string& buffer) {
  if (buffer.capacity() > kScratchKeep) std::string().swap(buffer);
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
bool EqualsLowered(const std::string& s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  const std::size_t last = lower.size() - 8;
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, lower.data(), 8);
  std::memcpy(&b, lower.data() + last, 8);
  return LoweredWord(s.data()) == a && LoweredWord(s.data() + last) == b;
}

}  // namespace

void ZulCommonLower(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

CSSOData::CSSOData() = default;

CSSOData::~CSSOData() { cw::SecureWipe(kept_.packet); }

void CSSOData::reset() {
  ssoHead.reset();
  reqHead.reset();
  payload.clear();
}

void CSSOData::init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
                    const std::string& ksid, const char* serviceCmd, const char* payloadBytes, int payloadLen) {
  ssoHead.callerFlag = static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(callerFlag) & 0xFFu));
  ssoHead.uin = uin != nullptr ? uin : "";
  // The one look at the store for this request (none while it is unchanged).
  // An account's d2, a2 and reqToken stay in the copy: serialize writes them
  // from there straight into the packet.
  account_.refresh(ssoHead.uin);
  if (account_.found()) {
    // Provisional: serialize sets the final type. A key slot shorter than
    // 16 bytes holds no usable key.
    ssoHead.encryptType = account_.hasKey() ? ENCRYPT_ACCOUNT_KEY : ENCRYPT_FALLBACK_KEY;
  }
  reqHead.seq = seq;
  reqHead.appParam1 = appParam1;
  reqHead.appParam2 = appParam2;
  reqHead.imei = imei != nullptr ? imei : "";
  reqHead.ksid = ksid;
  reqHead.serviceCmd = serviceCmd != nullptr ? serviceCmd : "";
  if (payloadBytes != nullptr && payloadLen > 0) payload.assign(payloadBytes, static_cast<std::size_t>(payloadLen));
  CW_LOGI("ssodata init %s ", ssoHead.uin.c_str());

  const bool shortHead = cw::simple_uin::Contains(ssoHead.uin);
  gUinSimple = shortHead ? 1 : 0;
  reqHead.simple = shortHead;
  if (shortHead) {
    CW_LOGI("ssodata set Simple true");
  } else {
    CW_LOGI("ssodata set Simple false");
  }
}

uint8_t ChooseProtection(const std::string& serviceCmd, bool haveAccountKey) {
  if (EqualsLowered(serviceCmd, kHeartbeatPing) || EqualsLowered(serviceCmd, kHeartbeatAlive)) return ENCRYPT_NONE;
  if (!haveAccountKey || EqualsLowered(serviceCmd, kLoginAuth) || EqualsLowered(serviceCmd, kGrayUinCheck)) {
    return ENCRYPT_FALLBACK_KEY;
  }
  return ENCRYPT_ACCOUNT_KEY;
}

bool CSSOData::buildPlainBody() {
  // Request head, then the payload (an empty LV when there is none). The
  // payload is the frame's own, so the check comes before it is copied.
  if (payload.size() > kMaxPacket) {
    CW_LOGE("sso packet too large");
    return false;
  }
  cw::wire::Builder body(plain_);
  if (account_.found()) {
    reqHead.writeTo(body, account_.a2(), account_.reqToken());
  } else {
    reqHead.writeTo(body);
  }
  if (payload.size() > kMaxPacket - body.size()) {
    CW_LOGE("sso packet too large");
    return false;
  }
  if (payload.empty()) {
    body.emptyLv();
  } else {
    body.bytes(payload.data(), payload.size());
  }
  if (body.size() > kMaxPacket) {
    CW_LOGE("sso packet too large");
    return false;
  }
  body.finish();
  return true;
}

bool CSSOData::frame(std::string& out, uint8_t encryptType) {
  ssoHead.encryptType = encryptType;
  const auto plainSize = static_cast<int32_t>(plain_.size());
  OrlCrypt cipher;
  std::size_t bodySize = plain_.size();
  if (encryptType != ENCRYPT_NONE) {
    cipher.SetArith(0, 0);
    cipher.SetKey(encryptType == ENCRYPT_ACCOUNT_KEY ? account_.key() : codecwrapper_config::kFallbackKey, 16);
    const int32_t cipherSize = cipher.FindEncryptSize(plainSize);
    bodySize = cipherSize > 0 ? static_cast<std::size_t>(cipherSize) : SIZE_MAX;
  }
  const std::string_view d2 = sentD2();
  const std::size_t headSize = sentHeadLength();
  if (headSize > kMaxPacket - kTotalWord || bodySize > kMaxPacket - kTotalWord - headSize) {
    CW_LOGE("sso packet too large");
    return false;
  }

  cw::wire::Builder packet(out);
  const std::size_t total = packet.openLength();
  ssoHead.writeTo(packet, d2);
  if (encryptType == ENCRYPT_NONE) {
    packet.bytes(plain_.data(), plain_.size());
  } else {
    // The cipher text goes straight into its place in the packet.
    char* dst = packet.space(bodySize);
    int32_t written = 0;
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain_.data()), plainSize,
                   reinterpret_cast<unsigned char*>(dst), written);
    if (written < 0 || static_cast<std::size_t>(written) != bodySize) return false;
  }
  packet.closeLength(total);
  packet.finish();
  return true;
}

std::string_view CSSOData::sentD2() const {
  return account_.found() ? std::string_view(account_.d2()) : std::string_view(ssoHead.d2);
}

std::size_t CSSOData::sentHeadLength() const { return ssoHead.Length() - ssoHead.d2.size() + sentD2().size(); }

bool CSSOData::keepable() const {
  // Without an account the heads' own tokens would go out: only the usual,
  // empty ones are kept track of. Heartbeats carry no payload.
  return payload.empty() &&
         (account_.found() || (ssoHead.d2.empty() && reqHead.a2.empty() && reqHead.reqToken.empty()));
}

bool CSSOData::sameClearInputs() const {
  const KeptClear& k = kept_;
  return k.valid && keepable() && k.account == account_.found() &&
         (!k.account || k.generation == account_.generation()) && k.callerFlag == ssoHead.callerFlag &&
         k.appParam1 == reqHead.appParam1 && k.appParam2 == reqHead.appParam2 && k.simple == reqHead.simple &&
         std::memcmp(k.reserved, reqHead.reserved, sizeof k.reserved) == 0 && SameBytes(k.uin, ssoHead.uin) &&
         SameBytes(k.serviceCmd, reqHead.serviceCmd) && SameBytes(k.imei, reqHead.imei) &&
         SameBytes(k.ksid, reqHead.ksid);
}

bool CSSOData::reuseClear(std::string& out) {
  if (!sameClearInputs()) return false;
  ssoHead.encryptType = ENCRYPT_NONE;
  out = kept_.packet;
  cw::wire::StoreBe32(out.data() + kept_.seqAt, static_cast<uint32_t>(reqHead.seq));
  return true;
}

void CSSOData::keepClear(const std::string& packet) {
  KeptClear& k = kept_;
  k.valid = false;
  if (!keepable()) return;
  k.packet = packet;
  // Total word, outer head, the request head's length word, then seq.
  k.seqAt = kTotalWord + sentHeadLength() + 4;
  k.uin = ssoHead.uin;
  k.serviceCmd = reqHead.serviceCmd;
  k.imei = reqHead.imei;
  k.ksid = reqHead.ksid;
  k.appParam1 = reqHead.appParam1;
  k.appParam2 = reqHead.appParam2;
  k.callerFlag = ssoHead.callerFlag;
  k.simple = reqHead.simple;
  std::memcpy(k.reserved, reqHead.reserved, sizeof k.reserved);
  k.account = account_.found();
  k.generation = account_.generation();
  k.valid = true;
}

bool CSSOData::serialize(std::string& out) {
  const uint8_t type = ChooseProtection(reqHead.serviceCmd, account_.hasKey());
  // Heartbeats repeat with only seq changed. While nothing is logged, one whose
  // inputs are all those of the last clear packet is that packet, seq patched.
  if (gIsDebug == 0 && type == ENCRYPT_NONE && reuseClear(out)) return true;
  bool ok = buildPlainBody();
  if (ok) {
    // The command is compared lower-cased; the copy is made only for the log.
    if (gIsDebug != 0) {
      std::string lower = reqHead.serviceCmd;
      ZulCommonLower(lower);
      CW_LOGI("uin = %s, servicecmd = %s lower = %s", ssoHead.uin.c_str(), reqHead.serviceCmd.c_str(), lower.c_str());
    }
    if (type == ENCRYPT_NONE) {
      CW_LOGI("not encypted");
    } else {
      LogAuthAccounts();
      if (type == ENCRYPT_FALLBACK_KEY) {
        CW_LOGI("encyped by Zero");
      } else {
        CW_LOGI("encyped by key");
      }
    }
    ok = frame(out, type);
    if (ok && type == ENCRYPT_NONE) keepClear(out);
  }
  if (!ok) out.clear();
  TrimScratch(plain_);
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
  if (body.length > 0) body.kind = ResponseBody::kEncrypted;
  return body;
}

bool CSSOData::readResponseBody(const char* plain, int32_t len) {
  int reqHeadSize = 0;
  if (!reqHead.deSerialize(plain, len, reqHeadSize)) return false;
  payload.assign(plain + reqHeadSize, static_cast<std::size_t>(len - reqHeadSize));
  return true;
}

bool CSSOData::readDecryptedBody(const cw::crypt::DecryptJob& done) {
  if (!done.ok || done.outLen < 0 || done.outLen > done.len) return false;
  return readResponseBody(reinterpret_cast<const char*>(done.out), done.outLen);
}

bool CSSOData::responseKeyCurrent() const {
  return !responseKeyFromStore_ || account_.generation() == AuthStoreGeneration();
}

bool CSSOData::deSerialize(const char* src, int len) {
  const ResponseBody body = openResponse(src, len);
  switch (body.kind) {
    case ResponseBody::kUnreadable: return false;
    case ResponseBody::kClear: return readResponseBody(body.data, body.length);
    case ResponseBody::kEncrypted: break;
  }
  const auto bodySize = static_cast<std::size_t>(body.length);
  // Grown, never shrunk while in use: only the first bodySize bytes matter.
  if (plain_.size() < bodySize) plain_.resize(bodySize);
  cw::crypt::DecryptJob job = body.job(reinterpret_cast<unsigned char*>(plain_.data()));
  job.ok = OrlCrypt(job.key, 0, 0).Decrypt(job.in, job.len, job.out, job.outLen);
  const bool ok = readDecryptedBody(job);
  TrimScratch(plain_);
  return ok;
}
