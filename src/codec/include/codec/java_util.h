#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Small move-only owners for what a native method must give back to the VM.
namespace cw::jni {

// Modified UTF-8 characters of a Java string, released on scope exit.
// c_str() is null when the string was null or the VM could not provide the
// characters (then an exception is pending).
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s_ != nullptr) chars_ = env_->GetStringUTFChars(s_, nullptr);
  }
  ~ScopedUtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
  }
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

  const char* c_str() const { return chars_; }
  void release() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    chars_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_ = nullptr;
};

// Pinned elements of a byte array, released with mode 0 on scope exit.
// data() is null when the array was null or could not be pinned.
class ScopedByteArrayElements {
 public:
  ScopedByteArrayElements() = default;
  ScopedByteArrayElements(JNIEnv* env, jbyteArray a) { acquire(env, a); }
  ~ScopedByteArrayElements() { release(); }
  ScopedByteArrayElements(const ScopedByteArrayElements&) = delete;
  ScopedByteArrayElements& operator=(const ScopedByteArrayElements&) = delete;

  // Pins `a` (when not null). False when the VM could not pin it.
  bool acquire(JNIEnv* env, jbyteArray a) {
    release();
    env_ = env;
    array_ = a;
    if (a == nullptr) return true;
    elements_ = env->GetByteArrayElements(a, nullptr);
    if (elements_ == nullptr) return false;
    size_ = static_cast<std::size_t>(env->GetArrayLength(a));
    return true;
  }
  void release() {
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, 0);
    elements_ = nullptr;
    size_ = 0;
  }

  const char* data() const { return reinterpret_cast<const char*>(elements_); }
  std::size_t size() const { return size_; }
  bool pinned() const { return elements_ != nullptr; }

 private:
  JNIEnv* env_ = nullptr;
  jbyteArray array_ = nullptr;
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
  T release() { return std::exchange(ref_, nullptr); }
  void reset(T ref = nullptr) {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// True when a call into Java left an exception; it is then described to the log
// and cleared, so that the next JNI call is legal.
inline bool DescribeAndClear(JNIEnv* env) {
  if (env->ExceptionCheck() == JNI_FALSE) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Reads the modified UTF-8 form of `s` (the bytes GetStringUTFChars would give:
// U+0000 as C0 80, every UTF-16 unit on its own, surrogates included) into
// `out`, through GetStringLength and GetStringRegion: nothing is pinned, so
// nothing needs releasing, and `out` and `units` (scratch) only ever grow.
// Returns the text, zero-terminated, in `out`. `s` must not be null.
const char* ReadModifiedUtf8(JNIEnv* env, jstring s, std::vector<jchar>& units, std::vector<char>& out);

// Bytes as NewStringUTF accepts them: cut at the first zero byte, and every byte
// that does not start or continue a well-formed modified UTF-8 sequence replaced
// by U+FFFD. Returns a pointer to `in`'s own characters when they are already
// valid (the common case), else to `scratch`.
const char* ToModifiedUtf8(const std::string& in, std::string& scratch);

// Java strings for wire texts that come back packet after packet (an account's
// uin, a few service commands), kept as global references so that each is made
// once rather than once per packet. Strings are immutable, so a message cannot
// tell a kept string from a new one with the same characters. For one thread
// at a time (the receive path).
class StringCache {
 public:
  StringCache() = default;
  StringCache(const StringCache&) = delete;
  StringCache& operator=(const StringCache&) = delete;

  // The Java string of `bytes`, made valid as ToModifiedUtf8 does. The result
  // is a global reference owned by the cache (never delete it), valid until
  // clear(). Null when the VM could not make it (an exception may be pending).
  // Only the least recently used entry is ever replaced, so the string one
  // call returned stays valid through the next call (a message needs two).
  jstring get(JNIEnv* env, const std::string& bytes);
  // Deletes every global reference.
  void clear(JNIEnv* env);

 private:
  struct Entry {
    std::string bytes;
    jstring string = nullptr;
    uint64_t lastUse = 0;
  };
  static constexpr std::size_t kEntries = 16;
  std::array<Entry, kEntries> entries_{};
  uint64_t clock_ = 0;
  std::string scratch_;
};

}  // namespace cw::jni
