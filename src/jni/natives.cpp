// The native methods of com.morvane.velmira.base.util.CodecWarpper. Every one
// is written the same way, through Forward below:
// - it forwards its arguments to the process-wide wrapper, CCodecWarpper
//   (src/codec, which holds all of the library's JNI); without the wrapper
//   (not loaded, or unloaded) it does nothing and returns null or 0;
// - nothing unwinds into the VM. The only throwing calls are the standard
//   containers' allocations; a failed one becomes a Java OutOfMemoryError
//   (unless an exception is already pending, which then wins) and the method
//   returns null or 0.
// What a method does with a null argument is the wrapper's: no exception for
// it, the method does nothing or returns null (codec/jni_refs.h).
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

// Calls `call` with the wrapper, if there is one, and catches whatever it
// throws. Returns what `call` returned, or the zero of its type (null, 0).
template <typename Call>
auto Forward(JNIEnv* env, Call&& call) noexcept -> decltype(call(*gCodecWarpper)) {
  try {
    if (CCodecWarpper* codec = gCodecWarpper) return call(*codec);
  } catch (const std::bad_alloc&) {
    RaiseInJava(env, "java/lang/OutOfMemoryError", "libcodecwrapper: out of native memory");
  } catch (...) {
    RaiseInJava(env, "java/lang/Error", "libcodecwrapper: unexpected native failure");
  }
  if constexpr (!std::is_void_v<decltype(call(*gCodecWarpper))>) return {};
}

}  // namespace

CW_NATIVE(void, init)(JNIEnv* env, jobject self, jobject initArg) {
  Forward(env, [&](CCodecWarpper& codec) { codec.init(env, self, initArg); });
}

CW_NATIVE(void, setAccountKey)
(JNIEnv* env, jobject, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3, jbyteArray b4, jbyteArray b5,
 jbyteArray b6, jbyteArray b7, jbyteArray b8, jstring s9) {
  Forward(env, [&](CCodecWarpper& codec) { codec.setAccountKey(env, uin, b1, b2, b3, b4, b5, b6, b7, b8, s9); });
}

CW_NATIVE(void, removeAccountKey)(JNIEnv* env, jobject, jstring uin) {
  Forward(env, [&](CCodecWarpper& codec) { codec.removeAccountKey(env, uin); });
}

CW_NATIVE(jbyteArray, encodeRequest)
(JNIEnv* env, jobject, jint seq, jstring imei, jstring serviceCmd, jint appParam1, jint appParam2, jstring uin,
 jbyte callerFlag, jbyteArray payload) {
  return Forward(env, [&](CCodecWarpper& codec) {
    return codec.encodeRequest(env, seq, imei, serviceCmd, appParam1, appParam2, uin,
                               static_cast<signed char>(callerFlag), payload);
  });
}

CW_NATIVE(void, setKsid)(JNIEnv* env, jclass cls, jbyteArray ksid) {
  Forward(env, [&](CCodecWarpper& codec) { codec.setKsid(env, cls, ksid); });
}

CW_NATIVE(void, onReceData)(JNIEnv* env, jobject self, jbyteArray data) {
  Forward(env, [&](CCodecWarpper& codec) { codec.onReceData(env, self, data); });
}

CW_NATIVE(void, onConnClose)(JNIEnv* env, jobject) {
  Forward(env, [&](CCodecWarpper& codec) { codec.onConnClose(); });
}

CW_NATIVE(void, setUseSimpleHead)(JNIEnv* env, jobject, jstring uin, jboolean simple) {
  Forward(env, [&](CCodecWarpper& codec) { codec.setUseSimpleHead(env, uin, simple); });
}

CW_NATIVE(void, setMaxPackageSize)(JNIEnv* env, jobject, jint size) {
  Forward(env, [&](CCodecWarpper& codec) { codec.setMaxPackageSize(size); });
}

CW_NATIVE(jint, getMaxPackageSize)(JNIEnv* env, jobject) {
  return Forward(env, [&](CCodecWarpper& codec) -> jint { return codec.getMaxPackageSize(); });
}
