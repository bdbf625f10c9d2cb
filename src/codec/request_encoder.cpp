#include "codec/request_encoder.h"

#include <cstdint>
#include <cstring>

#include "codec/java_text.h"
#include "codec/jni_refs.h"
#include "platform/log.h"

namespace cw {

void RequestEncoder::setKsid(JNIEnv* env, jbyteArray array) {
  // Read from Java first, outside the lock, then swapped in. An array that
  // cannot be pinned (the VM out of memory, its error pending for the caller)
  // changes nothing: the ksid stays as it was.
  std::string next;
  {
    jni::ScopedByteArrayElements bytes(env, array);
    if (!bytes.ok()) return;
    if (bytes.pinned()) next.assign(bytes.data(), bytes.size());
  }
  std::lock_guard<std::mutex> held(mutex_);
  ksid_.swap(next);
}

namespace {

// Units a text's count takes in front of the texts' run.
constexpr std::size_t kCountUnits = 2;

}  // namespace

std::size_t RequestEncoder::readText(JNIEnv* env, jstring s, std::size_t countAt, std::size_t at) {
  const jsize n = env->GetStringLength(s);
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  const auto units = static_cast<uint32_t>(count);
  texts_[countAt] = static_cast<jchar>(units & 0xFFFFu);
  texts_[countAt + 1] = static_cast<jchar>(units >> 16);
  if (texts_.size() < at + count) texts_.resize(at + count);
  if (count != 0) env->GetStringRegion(s, 0, n, texts_.data() + at);
  return at + count;
}

jbyteArray RequestEncoder::encode(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1, int appParam2,
                                  jstring uin, signed char callerFlag, jbyteArray payload) {
  CW_LOGI("#####encodeRequest begin#####");
  if (serviceCmd == nullptr || uin == nullptr || imei == nullptr) return nullptr;
  std::lock_guard<std::mutex> encoding(mutex_);
  // The arguments are read in the order command, uin, payload, imei, each
  // copied once into storage reused from call to call (the payload into the
  // frame); nothing stays pinned. The texts stay UTF-16, side by side behind
  // their counts: a heartbeat like the last one is found by one compare of
  // that run, and only a packet built afresh needs their modified UTF-8.
  constexpr std::size_t kHead = 3 * kCountUnits;
  if (texts_.size() < kHead) texts_.resize(kHead);
  const std::size_t cmdEnd = readText(env, serviceCmd, 0, kHead);
  const std::size_t uinEnd = readText(env, uin, kCountUnits, cmdEnd);
  const jsize n = payload != nullptr ? env->GetArrayLength(payload) : 0;
  const auto payloadSize = static_cast<std::size_t>(n > 0 ? n : 0);
  char* payloadBytes = frame_.payloadSpace(payloadSize);
  if (payloadSize != 0) env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(payloadBytes));
  const std::size_t imeiEnd = readText(env, imei, 2 * kCountUnits, uinEnd);
  RequestArgs args{callerFlag, {}, seq, appParam1, appParam2, {}, ksid_, {}};
  const std::string_view texts(reinterpret_cast<const char*>(texts_.data()), imeiEnd * sizeof(jchar));

  // A heartbeat like the last one is the kept packet, seq written in: from
  // there straight into the Java array.
  const std::string* packet = frame_.keptClear(args, texts);
  if (packet == nullptr) {
    // The texts of the request before, if they were the same, are converted already.
    if (!(texts.size() == convertedRun_.size() &&
          std::memcmp(texts.data(), convertedRun_.data(), convertedRun_.size()) == 0)) {
      const jchar* units = texts_.data();
      converted_[0] = jni::ModifiedUtf8(units + kHead, cmdEnd - kHead, cmdText_);
      converted_[1] = jni::ModifiedUtf8(units + cmdEnd, uinEnd - cmdEnd, uinText_);
      converted_[2] = jni::ModifiedUtf8(units + uinEnd, imeiEnd - uinEnd, imeiText_);
      convertedRun_.assign(texts);
    }
    args.serviceCmd = converted_[0];
    args.uin = converted_[1];
    args.imei = converted_[2];
    frame_.initRequest(args, texts);
    if (!frame_.serialize(packet_)) {
      CW_LOGE("packet too large for its length word");
      return nullptr;
    }
    packet = &packet_;
  }
  const auto size = static_cast<jsize>(packet->size());
  jbyteArray result = env->NewByteArray(size);
  if (result == nullptr) return nullptr;  // out of memory: the exception goes to the caller
  env->SetByteArrayRegion(result, 0, size, reinterpret_cast<const jbyte*>(packet->data()));
  CW_LOGI("#####encode end#######");
  return result;
}

}  // namespace cw
