#include "codec/request_encoder.h"

#include "codec/java_text.h"
#include "codec/jni_refs.h"
#include "platform/log.h"

namespace cw {

void RequestEncoder::setKsid(JNIEnv* env, jbyteArray array) {
  // Read from Java first, outside the lock, then swapped in.
  std::string next;
  if (array != nullptr) {
    jni::ScopedByteArrayElements bytes(env, array);
    // Not pinned: the VM is out of memory and its error is pending for the
    // caller; the ksid stays as it was.
    if (!bytes.pinned()) return;
    next.assign(bytes.data(), bytes.size());
  }
  std::lock_guard<std::mutex> held(mutex_);
  ksid_.swap(next);
}

jbyteArray RequestEncoder::encode(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1, int appParam2,
                                  jstring uin, signed char callerFlag, jbyteArray payload) {
  CW_LOGI("#####encodeRequest begin#####");
  if (serviceCmd == nullptr || uin == nullptr || imei == nullptr) return nullptr;
  std::lock_guard<std::mutex> encoding(mutex_);
  // The arguments are read in the order command, uin, payload, imei, each
  // copied once into storage reused from call to call (the payload into the
  // frame); nothing stays pinned.
  const std::string_view cmdText = jni::ReadModifiedUtf8(env, serviceCmd, cmdText_);
  const std::string_view uinText = jni::ReadModifiedUtf8(env, uin, uinText_);
  const jsize n = payload != nullptr ? env->GetArrayLength(payload) : 0;
  const auto payloadSize = static_cast<std::size_t>(n > 0 ? n : 0);
  char* payloadBytes = frame_.payloadSpace(payloadSize);
  if (payloadSize != 0) env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(payloadBytes));
  const std::string_view imeiText = jni::ReadModifiedUtf8(env, imei, imeiText_);
  const RequestArgs args{callerFlag, uinText, seq, appParam1, appParam2, imeiText, ksid_, cmdText};

  // A heartbeat like the last one is the kept packet, seq written in: from
  // there straight into the Java array.
  const std::string* packet = frame_.keptClear(args);
  if (packet == nullptr) {
    frame_.initRequest(args);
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
