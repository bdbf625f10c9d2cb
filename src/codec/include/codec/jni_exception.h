#pragma once

#include <jni.h>

// Java exceptions seen from native code: noticing and clearing what a call
// into Java left, and raising one for the Java caller of a native method.
namespace cw::jni {

// True when a call into Java left an exception; it is then described to the log
// and cleared, so that the next JNI call is legal.
inline bool DescribeAndClear(JNIEnv* env) {
  if (env->ExceptionCheck() == JNI_FALSE) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Logs `message` as a fault and throws a new `className` with it, unless an
// exception is already pending (that one then reaches the caller instead).
void RaiseInJava(JNIEnv* env, const char* className, const char* message) noexcept;

}  // namespace cw::jni
