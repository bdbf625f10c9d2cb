#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/java_msg.h"
#include "codec/java_util.h"
#include "codec/recv_buffer.h"
#include "platform/export.h"
#include "sso/sso_data.h"

// The one codec object of the process. Every exported native method forwards to it.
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
  void onReceData(JNIEnv* env, jobject receiver, jbyteArray data);
  int ParseRecvData(JNIEnv* env);
  // Builds the FromServiceMsg of a frame and hands it to onResponse. False when
  // onResponse threw: the exception stays pending for the caller of onReceData.
  bool ParseOtherResp(JNIEnv* env, const CSSOData& frame, int32_t retCode);
  void onConnClose();
  void setUseSimpleHead(JNIEnv* env, jstring uin, unsigned char simple);
  void setMaxPackageSize(int size) { maxPackageSize = size; }
  int getMaxPackageSize() const { return maxPackageSize; }

  // Calls onInvalidData on the callback object. False when it threw.
  bool callInvalidData(JNIEnv* env, int32_t total);

  cw::RecvBuffer recvBuffer;
  JavaVM* javaVM;
  jobject callbackObj;
  jclass fromServiceMsgClass;
  int32_t maxPackageSize;
  std::string ksid;

 private:
  void deleteGlobalRefs(JNIEnv* env);

  // Looked up once by init for the classes it stores; null when missing.
  jmethodID onResponseId_ = nullptr;
  jmethodID onInvalidDataId_ = nullptr;
  FromServiceMsgIds msgIds_;
  // Reused by every encoding (encodings never overlap), so that a request
  // allocates nothing once these have grown: the frame, the argument texts
  // and the packet.
  CSSOData requestFrame_;
  std::vector<char> cmdText_;
  std::vector<char> uinText_;
  std::vector<char> imeiText_;
  std::vector<jchar> units_;
  std::string packet_;
  // Reused by every received packet (onReceData never overlaps itself).
  CSSOData receiveFrame_;
  cw::jni::StringCache strings_;
};

extern "C" {
CW_EXPORT extern CCodecWarpper* gCodecWarpper;
}
