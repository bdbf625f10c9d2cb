#include "codec/jni_exception.h"

#include "platform/log.h"

namespace cw::jni {

void RaiseInJava(JNIEnv* env, const char* className, const char* message) noexcept {
  CW_LOGE("%s", message);
  if (env == nullptr || env->ExceptionCheck() != JNI_FALSE) return;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

}  // namespace cw::jni
