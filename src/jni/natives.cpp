// The native methods of com.morvane.velmira.base.util.CodecWarpper. Each one
// forwards to the process-wide wrapper; without it (not loaded, or unloaded)
// it does nothing and returns null or 0.
//
// Nothing may unwind into the VM. The only throwing calls below are the
// standard containers' allocations; a failed one becomes a Java
// OutOfMemoryError (unless an exception is already pending, which then wins)
// and the method returns null or nothing.
#include <jni.h>

#include <new>
#include <type_traits>

#include "codec/codec_warpper.h"
#include "codec/jni_exception.h"
#include "jni/onload.h"
#include "platform/export.h"

#define CW_NATIVE(ret, name) \
  extern "C" CW_EXPORT JNIEXPORT ret JNICALL Java_com_morvane_velmira_base_util_CodecWarpper_##name

namespace {

using cw::jni::RaiseInJava;

template <typename Fn>
auto Guarded(JNIEnv* env, Fn&& fn) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    RaiseInJava(env, "java/lang/OutOfMemoryError", "libcodecwrapper: out of native memory");
  } catch (...) {
    RaiseInJava(env, "java/lang/Error", "libcodecwrapper: unexpected native failure");
  }
  if constexpr (!std::is_void_v<decltype(fn())>) return {};
}

}  // namespace

CW_NATIVE(void, init)(JNIEnv* env, jobject self, jobject initArg) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->init(env, self, initArg);
  });
}

CW_NATIVE(void, setAccountKey)
(JNIEnv* env, jobject, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3, jbyteArray b4, jbyteArray b5,
 jbyteArray b6, jbyteArray b7, jbyteArray b8, jstring s9) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->setAccountKey(env, uin, b1, b2, b3, b4, b5, b6, b7, b8, s9);
  });
}

CW_NATIVE(void, removeAccountKey)(JNIEnv* env, jobject, jstring uin) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->removeAccountKey(env, uin);
  });
}

CW_NATIVE(jbyteArray, encodeRequest)
(JNIEnv* env, jobject, jint seq, jstring imei, jstring serviceCmd, jint appParam1, jint appParam2, jstring uin,
 jbyte callerFlag, jbyteArray payload) {
  return Guarded(env, [&]() -> jbyteArray {
    if (gCodecWarpper == nullptr) return nullptr;
    return gCodecWarpper->encodeRequest(env, seq, imei, serviceCmd, appParam1, appParam2, uin,
                                        static_cast<signed char>(callerFlag), payload);
  });
}

CW_NATIVE(void, setKsid)(JNIEnv* env, jclass cls, jbyteArray ksid) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->setKsid(env, cls, ksid);
  });
}

CW_NATIVE(void, onReceData)(JNIEnv* env, jobject self, jbyteArray data) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->onReceData(env, self, data);
  });
}

CW_NATIVE(void, onConnClose)(JNIEnv*, jobject) {
  if (gCodecWarpper != nullptr) gCodecWarpper->onConnClose();
}

CW_NATIVE(void, setUseSimpleHead)(JNIEnv* env, jobject, jstring uin, jboolean simple) {
  Guarded(env, [&] {
    if (gCodecWarpper != nullptr) gCodecWarpper->setUseSimpleHead(env, uin, simple);
  });
}

CW_NATIVE(void, setMaxPackageSize)(JNIEnv*, jobject, jint size) {
  if (gCodecWarpper != nullptr) gCodecWarpper->setMaxPackageSize(size);
}

CW_NATIVE(jint, getMaxPackageSize)(JNIEnv*, jobject) {
  return gCodecWarpper != nullptr ? gCodecWarpper->getMaxPackageSize() : 0;
}
