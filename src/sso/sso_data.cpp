#include "sso/sso_data.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "auth/auth_data.h"
#include "crypt/orl_crypt.h"
#include "fallback_key.h"
#include "platform/log.h"
#include "sso/sso_wire.h"

extern "C" {
CW_EXPORT SimpleUinList* g_SimpleUinArray = nullptr;
CW_EXPORT uint8_t gUinSimple = 0;
}

using cw::sso::kLvHeader;
using cw::sso::LoadBe32Signed;
using cw::sso::PutBe32;
using cw::sso::PutBytes;
using cw::sso::PutEmptyLv;

namespace {

constexpr std::string_view kHeartbeatPing = "heartbeat.ping";
constexpr std::string_view kHeartbeatAlive = "heartbeat.alive";
constexpr std::string_view kLoginAuth = "login.auth";
constexpr std::string_view kGrayUinCheck = "grayuinpro.check";

constexpr std::size_t kTotalWord = 4;
constexpr std::size_t kMaxPacket = static_cast<std::size_t>(INT32_MAX);
// A scratch buffer that grew past this is given back after use, so one large
// packet does not pin its memory to the thread for good.
constexpr std::size_t kScratchKeep = std::size_t{4} << 20;

// Per-thread buffers: the plain body of a request on its way to the cipher,
// and the plain body of a response coming out of it. Kept apart because a
// response callback may encode a request on the same thread.
std::string& SendScratch() {
  thread_local std::string buffer;
  return buffer;
}
std::string& RecvScratch() {
  thread_local std::string buffer;
  return buffer;
}

void TrimScratch(std::string& buffer) {
  if (buffer.capacity() > kScratchKeep) std::string().swap(buffer);
}

void LogAccounts(const AuthLock& /*held*/) {
  const std::size_t count = gAuthData != nullptr ? gAuthData->size() : 0;
  CW_LOGI("Account size = %d", count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count));
  if (gAuthData == nullptr) return;
  for (const auto& entry : *gAuthData) CW_LOGI("Account uin: %s", entry.first.c_str());
}

// True when `s`, lower-cased as ZulCommonLower does, equals `lower`.
bool EqualsLowered(const std::string& s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

}  // namespace

void ZulCommonLower(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

CSSOData::CSSOData() = default;

CSSOData::~CSSOData() = default;

void CSSOData::reset() {
  ssoHead.reset();
  reqHead.reset();
  payload.clear();
}

void CSSOData::init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
                    const std::string& ksid, const char* serviceCmd, const char* payloadBytes, int payloadLen) {
  ssoHead.callerFlag = static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(callerFlag) & 0xFFu));
  ssoHead.uin = uin != nullptr ? uin : "";
  {
    AuthLock held;
    if (const CAuthData* record = GetAuthData(held, ssoHead.uin)) {
      ssoHead.d2 = record->slot(kAuthD2);
      // Provisional: serialize sets the final type. A key slot shorter than
      // 16 bytes holds no usable key.
      ssoHead.encryptType = record->hasSessionKey() ? ENCRYPT_ACCOUNT_KEY : ENCRYPT_FALLBACK_KEY;
      reqHead.a2 = record->slot(kAuthA2);
      reqHead.reqToken = record->slot(kAuthReqToken);
    }
  }
  reqHead.seq = seq;
  reqHead.appParam1 = appParam1;
  reqHead.appParam2 = appParam2;
  reqHead.imei = imei != nullptr ? imei : "";
  reqHead.ksid = ksid;
  reqHead.serviceCmd = serviceCmd != nullptr ? serviceCmd : "";
  if (payloadBytes != nullptr && payloadLen > 0) payload.assign(payloadBytes, static_cast<std::size_t>(payloadLen));
  CW_LOGI("ssodata init %s ", ssoHead.uin.c_str());

  bool shortHead = false;
  if (g_SimpleUinArray != nullptr) {
    for (const std::string& entry : *g_SimpleUinArray) {
      if (entry == ssoHead.uin) {
        shortHead = true;
        break;
      }
    }
  }
  gUinSimple = shortHead ? 1 : 0;
  reqHead.simple = shortHead;
  if (shortHead) {
    CW_LOGI("ssodata set Simple true");
  } else {
    CW_LOGI("ssodata set Simple false");
  }
}

bool CSSOData::serialize(std::string& out) {
  out.clear();

  // Plain body: request head, then the payload (an empty LV when there is none).
  const std::size_t reqSize = reqHead.byteLength();
  const std::size_t payloadSize = payload.empty() ? kLvHeader : payload.size();
  if (reqSize > kMaxPacket || payloadSize > kMaxPacket - reqSize) {
    CW_LOGE("sso packet too large");
    return false;
  }
  const std::size_t plainSize = reqSize + payloadSize;
  std::string& plain = SendScratch();
  // Grown, never shrunk while in use: only the first plainSize bytes matter.
  if (plain.size() < plainSize) plain.resize(plainSize);
  char* plainEnd = reqHead.writeTo(plain.data());
  if (payload.empty()) {
    PutEmptyLv(plainEnd);
  } else {
    PutBytes(plainEnd, payload.data(), payload.size());
  }

  // The command is compared lower-cased; the copy is made only for the log.
  const std::string& cmd = reqHead.serviceCmd;
  if (gIsDebug != 0) {
    std::string lower = cmd;
    ZulCommonLower(lower);
    CW_LOGI("uin = %s, servicecmd = %s lower = %s", ssoHead.uin.c_str(), cmd.c_str(), lower.c_str());
  }

  OrlCrypt cipher;
  bool encrypt = true;
  if (EqualsLowered(cmd, kHeartbeatPing) || EqualsLowered(cmd, kHeartbeatAlive)) {
    CW_LOGI("not encypted");
    ssoHead.encryptType = ENCRYPT_NONE;
    encrypt = false;
  } else {
    unsigned char accountKey[kSessionKeySize];
    bool haveKey = false;
    {
      AuthLock held;
      if (gIsDebug != 0) LogAccounts(held);
      if (const CAuthData* record = GetAuthData(held, ssoHead.uin)) haveKey = record->copySessionKey(accountKey);
    }
    cipher.SetArith(0, 0);
    if (!haveKey || EqualsLowered(cmd, kLoginAuth) || EqualsLowered(cmd, kGrayUinCheck)) {
      CW_LOGI("encyped by Zero");
      cipher.SetKey(codecwrapper_config::kFallbackKey, 16);
      ssoHead.encryptType = ENCRYPT_FALLBACK_KEY;
    } else {
      CW_LOGI("encyped by key");
      cipher.SetKey(accountKey, 16);
      ssoHead.encryptType = ENCRYPT_ACCOUNT_KEY;
    }
  }

  // Sizes first, so that `out` is allocated once and the cipher text is
  // written straight into its place.
  std::size_t bodySize = plainSize;
  if (encrypt) {
    const int32_t cipherSize = cipher.FindEncryptSize(static_cast<int32_t>(plainSize));
    bodySize = cipherSize > 0 ? static_cast<std::size_t>(cipherSize) : SIZE_MAX;
  }
  const std::size_t headSize = ssoHead.Length();
  if (headSize > kMaxPacket - kTotalWord || bodySize > kMaxPacket - kTotalWord - headSize) {
    CW_LOGE("sso packet too large");
    TrimScratch(plain);
    return false;
  }
  const std::size_t total = kTotalWord + headSize + bodySize;

  out.resize(total);
  char* dst = PutBe32(out.data(), static_cast<uint32_t>(total));
  dst = ssoHead.writeTo(dst);
  bool ok = true;
  if (!encrypt) {
    PutBytes(dst, plain.data(), plainSize);
  } else {
    int32_t written = 0;
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plainSize),
                   reinterpret_cast<unsigned char*>(dst), written);
    ok = written >= 0 && static_cast<std::size_t>(written) == bodySize;
    if (!ok) out.clear();
  }
  TrimScratch(plain);
  return ok;
}

bool CSSOData::deSerialize(const char* src, int len) {
  if (src == nullptr || len < 4) return false;
  // The caller passes exactly one packet; a total word larger than `len` is
  // tolerated, but never read past.
  if (LoadBe32Signed(src) < len) return false;

  const char* headStart = src + kTotalWord;
  const int headAvail = len - static_cast<int>(kTotalWord);
  int headSize = 0;
  if (!ssoHead.deSerialize(headStart, headAvail, headSize)) return false;
  const char* body = headStart + headSize;
  const int bodyLen = headAvail - headSize;

  OrlCrypt cipher;
  cipher.SetArith(0, 0);
  int reqHeadSize = 0;
  switch (ssoHead.encryptType) {
    case ENCRYPT_NONE:
    case ENCRYPT_NONE_ALT:
      if (!reqHead.deSerialize(body, bodyLen, reqHeadSize)) return false;
      payload.assign(body + reqHeadSize, static_cast<std::size_t>(bodyLen - reqHeadSize));
      return true;
    case ENCRYPT_ACCOUNT_KEY: {
      unsigned char accountKey[kSessionKeySize];
      bool haveKey = false;
      {
        AuthLock held;
        if (const CAuthData* record = GetAuthData(held, ssoHead.uin)) haveKey = record->copySessionKey(accountKey);
      }
      if (!haveKey) return false;
      cipher.SetKey(accountKey, 16);
      break;
    }
    case ENCRYPT_FALLBACK_KEY:
      cipher.SetKey(codecwrapper_config::kFallbackKey, 16);
      break;
    default:
      return false;
  }

  std::string& plain = RecvScratch();
  const auto bodySize = static_cast<std::size_t>(bodyLen);
  // Grown, never shrunk while in use: only the first bodyLen bytes matter.
  if (plain.size() < bodySize) plain.resize(bodySize);
  int32_t plainLen = bodyLen;
  bool ok = bodyLen > 0 && cipher.Decrypt(reinterpret_cast<const unsigned char*>(body), bodyLen, reinterpret_cast<unsigned char*>(plain.data()),
                                          plainLen);
  if (ok && (plainLen < 0 || plainLen > bodyLen)) ok = false;
  if (ok) ok = reqHead.deSerialize(plain.data(), plainLen, reqHeadSize);
  if (ok) payload.assign(plain.data() + reqHeadSize, static_cast<std::size_t>(plainLen - reqHeadSize));
  TrimScratch(plain);
  return ok;
}
