#pragma once

#include <jni.h>

#include <cstddef>
#include <utility>

// Small move-only owners for what a native method must give back to the VM.
//
// Every native method treats its arguments by one rule, whether it reads them
// through these owners or by region (the encoder, a received chunk): a null
// argument raises nothing in Java. A string the method cannot do without (a
// uin, a command) makes it do nothing, or return null, as does a string or
// array the VM cannot provide (its OutOfMemoryError is then pending for the
// Java caller); through an owner one check after reading covers both:
//   ScopedUtfChars uinChars(env, uin);
//   if (uinChars.c_str() == nullptr) return;
// An argument the method can do without (a byte array, setAccountKey's last
// string) counts as empty when null, and ok() is false only when it could
// not be read: the method then returns without changing anything.
namespace cw::jni {

// Modified UTF-8 characters of a Java string, given back on scope exit.
// c_str() is null when the string was null or the VM could not provide the
// characters (then an exception is pending).
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s_ != nullptr) chars_ = env_->GetStringUTFChars(s_, nullptr);
  }
  ~ScopedUtfChars() { reset(); }
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

  const char* c_str() const { return chars_; }
  // False when a non-null string could not be read (an exception is pending).
  bool ok() const { return s_ == nullptr || chars_ != nullptr; }
  // Gives the characters back now.
  void reset() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    chars_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_ = nullptr;
};

// Pinned elements of a byte array, given back with mode 0 on scope exit.
// Pinning is skipped while an exception is pending (no JNI call other than a
// few may follow one), so owners can be made one after another and checked
// afterwards. data() is null when the array was null or could not be pinned.
class ScopedByteArrayElements {
 public:
  ScopedByteArrayElements(JNIEnv* env, jbyteArray a) : env_(env), array_(a) {
    if (a == nullptr || env->ExceptionCheck() != JNI_FALSE) return;
    elements_ = env->GetByteArrayElements(a, nullptr);
    if (elements_ != nullptr) size_ = static_cast<std::size_t>(env->GetArrayLength(a));
  }
  ~ScopedByteArrayElements() { reset(); }
  ScopedByteArrayElements(const ScopedByteArrayElements&) = delete;
  ScopedByteArrayElements& operator=(const ScopedByteArrayElements&) = delete;

  // Gives the elements back now.
  void reset() {
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, 0);
    elements_ = nullptr;
    size_ = 0;
  }

  const char* data() const { return reinterpret_cast<const char*>(elements_); }
  std::size_t size() const { return size_; }
  bool pinned() const { return elements_ != nullptr; }
  // False when a non-null array could not be pinned (an exception is pending).
  bool ok() const { return array_ == nullptr || elements_ != nullptr; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_ = nullptr;
  std::size_t size_ = 0;
};

// A local reference deleted on scope exit.
template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~ScopedLocalRef() { reset(); }
  ScopedLocalRef(ScopedLocalRef&& o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;

  T get() const { return ref_; }
  // Hands the reference to the caller, who must delete it.
  [[nodiscard]] T release() { return std::exchange(ref_, nullptr); }
  // Deletes the reference held and takes `ref`; handed its own reference, keeps it.
  void reset(T ref = nullptr) {
    if (ref == ref_) return;
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// The current thread's environment, or null when the thread is not attached.
inline JNIEnv* CurrentEnv(JavaVM* vm) {
  void* env = nullptr;
  if (vm == nullptr || vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

// A global reference, deleted by its owner's destructor. Global references
// outlive the frame and the thread that made them, so the owner keeps the VM
// and deletes through the environment of whatever thread lets go last; on a
// thread the VM does not know, the reference cannot be deleted and is dropped.
template <typename T>
class GlobalRef {
 public:
  GlobalRef() = default;
  // A new global reference to `local` (null stays null). Null also when the VM
  // is out of memory.
  GlobalRef(JavaVM* vm, JNIEnv* env, T local)
      : vm_(vm), ref_(local != nullptr ? static_cast<T>(env->NewGlobalRef(local)) : nullptr) {}
  ~GlobalRef() { reset(); }
  GlobalRef(GlobalRef&& o) noexcept : vm_(o.vm_), ref_(std::exchange(o.ref_, nullptr)) {}
  GlobalRef& operator=(GlobalRef&& o) noexcept {
    if (this != &o) {
      reset();
      vm_ = o.vm_;
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset() {
    if (ref_ == nullptr) return;
    // DeleteGlobalRef is one of the calls allowed with an exception pending.
    if (JNIEnv* env = CurrentEnv(vm_)) env->DeleteGlobalRef(ref_);
    ref_ = nullptr;
  }

 private:
  JavaVM* vm_ = nullptr;
  T ref_ = nullptr;
};

}  // namespace cw::jni
