// The native methods of com.morvane.velmira.base.util.CodecWarpper. Each one
// forwards to the process-wide wrapper; without it (not loaded, or unloaded)
// it does nothing and returns null or 0.
#include <jni.h>

#include "codec/codec_warpper.h"
#include "platform/export.h"

#define CW_NATIVE(ret, name) extern "C" CW_EXPORT JNIEXPORT ret JNICALL Java_com_morvane_velmira_base_util_CodecWarpper_##name

CW_NATIVE(void, init)(JNIEnv* env, jobject self, jobject initArg) {
  if (gCodecWarpper != nullptr) gCodecWarpper->init(env, self, initArg);
}

CW_NATIVE(void, setAccountKey)(JNIEnv* env, jobject, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3,
                               jbyteArray b4, jbyteArray b5, jbyteArray b6, jbyteArray b7, jbyteArray b8,
                               jstring s9) {
  if (gCodecWarpper != nullptr) gCodecWarpper->setAccountKey(env, uin, b1, b2, b3, b4, b5, b6, b7, b8, s9);
}

CW_NATIVE(void, removeAccountKey)(JNIEnv* env, jobject, jstring uin) {
  if (gCodecWarpper != nullptr) gCodecWarpper->removeAccountKey(env, uin);
}

CW_NATIVE(jbyteArray, encodeRequest)(JNIEnv* env, jobject, jint seq, jstring imei, jstring serviceCmd,
                                     jint appParam1, jint appParam2, jstring uin, jbyte callerFlag,
                                     jbyteArray payload) {
  if (gCodecWarpper == nullptr) return nullptr;
  return gCodecWarpper->encodeRequest(env, seq, imei, serviceCmd, appParam1, appParam2, uin,
                                      static_cast<signed char>(callerFlag), payload);
}

CW_NATIVE(void, setKsid)(JNIEnv* env, jclass cls, jbyteArray ksid) {
  if (gCodecWarpper != nullptr) gCodecWarpper->setKsid(env, cls, ksid);
}

CW_NATIVE(void, onReceData)(JNIEnv* env, jobject self, jbyteArray data) {
  if (gCodecWarpper != nullptr) gCodecWarpper->onReceData(env, self, data);
}

CW_NATIVE(void, onConnClose)(JNIEnv*, jobject) {
  if (gCodecWarpper != nullptr) gCodecWarpper->onConnClose();
}

CW_NATIVE(void, setUseSimpleHead)(JNIEnv* env, jobject, jstring uin, jboolean simple) {
  if (gCodecWarpper != nullptr) gCodecWarpper->setUseSimpleHead(env, uin, simple);
}

CW_NATIVE(void, setMaxPackageSize)(JNIEnv*, jobject, jint size) {
  if (gCodecWarpper != nullptr) gCodecWarpper->setMaxPackageSize(size);
}

CW_NATIVE(jint, getMaxPackageSize)(JNIEnv*, jobject) {
  return gCodecWarpper != nullptr ? gCodecWarpper->getMaxPackageSize() : 0;
}
