#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/java_util.h"
#include "codec/jni_refs.h"
#include "codec/receive_loop.h"
#include "codec/recv_buffer.h"
#include "codec/request_encoder.h"
#include "codec/string_cache.h"
#include "platform/export.h"
#include "sso/sso_data.h"

// The one codec object of the process. Every exported native method forwards to
// it, and every one may be called from any thread at any time (see the README's
// Threads section). Locks, none of them ever held while calling into Java:
//   encoder_'s     one encoding at a time (see RequestEncoder)
//   receiveMutex_  the receive buffer, whether a receive pass is running, and
//                  which Java binding (init's references) is current
// Taken in that order when nested: encode, then the short-head
// list's and the key store's own locks; the receive lock only with the key store's.
class CCodecWarpper {
 public:
  explicit CCodecWarpper(JavaVM* vm);
  virtual ~CCodecWarpper();
  CCodecWarpper(const CCodecWarpper&) = delete;
  CCodecWarpper& operator=(const CCodecWarpper&) = delete;

  void init(JNIEnv* env, jobject self, jobject initArg);
  void setAccountKey(JNIEnv* env, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3, jbyteArray b4,
                     jbyteArray b5, jbyteArray b6, jbyteArray b7, jbyteArray b8, jstring s9);
  void removeAccountKey(JNIEnv* env, jstring uin);
  jbyteArray encodeRequest(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1, int appParam2,
                           jstring uin, signed char callerFlag, jbyteArray payload);
  void setKsid(JNIEnv* env, jclass cls, jbyteArray array);
  std::string ksid() { return encoder_.ksid(); }
  // Appends the chunk and, unless a pass is already running (on another thread,
  // or further up this thread's stack in a callback), runs one: every complete
  // packet is delivered, including those of chunks that other calls append
  // meanwhile. A call that finds a pass running only appends.
  void onReceData(JNIEnv* env, jobject receiver, jbyteArray data);
  void onConnClose();
  void setUseSimpleHead(JNIEnv* env, jstring uin, unsigned char simple);
  void setMaxPackageSize(int size) { maxPackageSize.store(size, std::memory_order_relaxed); }
  int getMaxPackageSize() const { return maxPackageSize.load(std::memory_order_relaxed); }

  cw::RecvBuffer recvBuffer;  // under receiveMutex_
  JavaVM* javaVM;
  std::atomic<int32_t> maxPackageSize{0x100000};

 private:
  // What init binds: the callback object, the message class, their IDs and the
  // strings kept for messages. A receive pass holds the binding current when it
  // starts, so an init meanwhile replaces it without pulling it away from under
  // the pass; the last holder deletes its global references.
  struct JavaBinding {
    explicit JavaBinding(JavaVM* vm) : strings(vm) {}
    cw::jni::GlobalRef<jobject> callback;
    cw::jni::GlobalRef<jclass> messageClass;
    jmethodID onResponse = nullptr;
    jmethodID onInvalidData = nullptr;
    FromServiceMsgIds msgIds;
    cw::jni::StringCache strings;  // used by the running pass only
  };

  // Under the receive lock: the next packet, taken out of the buffer, or the end
  // of the pass (`running` is then false), decided with the whole buffer in view.
  cw::PacketFront takeFront(bool& running);
  // Delivers what takeFront returned, without the lock. 1 when a packet was
  // delivered and the pass goes on; 0 when the pass has ended (`running` is
  // then false).
  int deliverFront(JNIEnv* env, JavaBinding& binding, const cw::PacketFront& front, bool& running);
  // One step of the running pass: takeFront under the receive lock, then deliverFront.
  int ParseRecvData(JNIEnv* env, JavaBinding& binding, bool& running);
  // Builds the FromServiceMsg of a frame and hands it to onResponse. False when
  // onResponse threw: the exception stays pending for the caller of onReceData.
  bool ParseOtherResp(JNIEnv* env, JavaBinding& binding, const CSSOData& frame, int32_t retCode);
  // Calls onInvalidData on the callback object. False when it threw.
  bool callInvalidData(JNIEnv* env, const JavaBinding& binding, int32_t total);
  void endPass();

  // The request road, with the client's ksid.
  cw::RequestEncoder encoder_;

  std::mutex receiveMutex_;
  bool passRunning_ = false;              // under receiveMutex_
  std::shared_ptr<JavaBinding> binding_;  // under receiveMutex_
  // Reused by every received packet; only the running pass touches it.
  CSSOData receiveFrame_;
};

extern "C" {
CW_EXPORT extern CCodecWarpper* gCodecWarpper;
}
