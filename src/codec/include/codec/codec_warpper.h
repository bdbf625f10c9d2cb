#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/from_service_msg.h"
#include "codec/jni_refs.h"
#include "codec/request_encoder.h"
#include "codec/string_cache.h"
#include "receive/session.h"
#include "sso/sso_data.h"

// The one codec object of the process. Every exported native method forwards to
// it, and every one may be called from any thread at any time (docs/api.md,
// "Threads"; the locks in docs/development.md). Locks, none of them ever held while calling into Java:
//   encoder_'s     one encoding at a time (see RequestEncoder)
//   receiver_'s    the receive session's own: the receive buffer, whether a
//                  receive pass is running, and which Java binding (init's
//                  references) is current
// Taken in that order when nested: encode, then the short-head
// list's and the key store's own locks; the receive lock only with the key store's.
class CCodecWarpper {
 public:
  explicit CCodecWarpper(JavaVM* vm);
  // Virtual, its only virtual operation: the unload hook destroys the object
  // through it.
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
  // Appends the chunk and, unless a pass is already running (on another thread,
  // or further up this thread's stack in a callback), runs one: every complete
  // packet is delivered, including those of chunks that other calls append
  // meanwhile. A call that finds a pass running only appends.
  void onReceData(JNIEnv* env, jobject receiver, jbyteArray data);
  void onConnClose();
  void setUseSimpleHead(JNIEnv* env, jstring uin, unsigned char simple);
  void setMaxPackageSize(int size) { receiver_.session.setMaxPackageSize(size); }
  int getMaxPackageSize() const { return receiver_.session.maxPackageSize(); }

  JavaVM* javaVM;

 private:
  // The tests' view of the members (tests/jni); nothing of it ships.
  friend struct CCodecWarpperTestAccess;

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

  class ResponseSink;

  // Builds the FromServiceMsg of a frame and hands it to onResponse. False when
  // onResponse threw: the exception stays pending for the caller of onReceData.
  static bool ParseOtherResp(JNIEnv* env, JavaBinding& binding, const CSSOData& frame, int32_t retCode);
  // Calls onInvalidData on the callback object.
  static void callInvalidData(JNIEnv* env, const JavaBinding& binding, int32_t total);

  // The request road, with the client's ksid.
  cw::RequestEncoder encoder_;

  // The receive side: the session (buffer, maximum, pass, the frames it
  // parses into, its lock) and the binding its passes deliver to, changed
  // under the session's lock.
  struct Receiver {
    cw::receive::Session session;
    std::shared_ptr<JavaBinding> binding;
  };
  Receiver receiver_;
};
