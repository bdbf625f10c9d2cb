#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/jni_refs.h"

namespace cw::jni {

// Java strings for wire texts that come back packet after packet (an account's
// uin, a few service commands), kept as global references so that each is made
// once rather than once per packet. Strings are immutable, so a message cannot
// tell a kept string from a new one with the same characters. For one thread
// at a time (the receive pass); its references are deleted with it.
class StringCache {
 public:
  explicit StringCache(JavaVM* vm) : vm_(vm) {}
  StringCache(const StringCache&) = delete;
  StringCache& operator=(const StringCache&) = delete;

  // The Java string of `bytes`, made valid as ToModifiedUtf8 does. The result
  // is a global reference owned by the cache (never delete it), valid while the
  // cache lives. Null when the VM could not make it (an exception may be pending).
  // Only the least recently used entry is ever replaced, so the string one
  // call returned stays valid through the next call (a message needs two).
  jstring get(JNIEnv* env, const std::string& bytes);

 private:
  struct Entry {
    std::string bytes;
    GlobalRef<jstring> string;
    uint64_t lastUse = 0;
  };
  static constexpr std::size_t kEntries = 16;
  JavaVM* vm_;
  std::array<Entry, kEntries> entries_{};
  uint64_t clock_ = 0;
  std::string scratch_;
};

}  // namespace cw::jni
