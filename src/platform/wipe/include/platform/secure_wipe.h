#pragma once

// Wiping secrets (session keys, tokens) before their memory is given back or
// goes out of scope. A plain memset of memory that is about to die is a dead
// store the compiler may drop; the empty asm statement that takes the pointer
// and clobbers memory makes the zeroes observable, so they are written.

#include <cstddef>
#include <cstring>
#include <string>

namespace cw {

inline void SecureWipe(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Wipes every byte the string's buffer holds, not only its current size, so a
// value that was shortened earlier leaves nothing behind either, and leaves
// the string empty. Growing to the capacity never reallocates. Not inlined:
// one copy serves every caller of the library.
[[gnu::noinline]] inline void SecureWipe(std::string& s) noexcept {
  s.resize(s.capacity());
  SecureWipe(s.data(), s.size());
  s.clear();
}

// A scratch string that grew past `keep` bytes is wiped and given back, so one
// large packet does not pin its memory for good; a smaller one stays for reuse.
inline void TrimSecretScratch(std::string& s, std::size_t keep = std::size_t{4} << 20) noexcept {
  if (s.capacity() <= keep) return;
  SecureWipe(s);
  std::string().swap(s);
}

}  // namespace cw
