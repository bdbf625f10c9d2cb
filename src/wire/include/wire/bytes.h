#pragma once

// Copying and comparing byte runs. Most fields are a few bytes (uins,
// commands, short tokens): up to 16 bytes these are two overlapping
// fixed-size loads or stores, plain instructions instead of a library call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cw::wire {

namespace detail {
template <class Word>
inline Word LoadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
}  // namespace detail

inline void CopyBytes(char* dst, const char* src, std::size_t n) {
  using detail::LoadWord;
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    const auto a = LoadWord<uint64_t>(src);
    const auto b = LoadWord<uint64_t>(src + n - 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    const auto a = LoadWord<uint32_t>(src);
    const auto b = LoadWord<uint32_t>(src + n - 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

inline bool SameBytes(std::string_view a, std::string_view b) {
  using detail::LoadWord;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) {
    return ((LoadWord<uint64_t>(p) ^ LoadWord<uint64_t>(q)) |
            (LoadWord<uint64_t>(p + n - 8) ^ LoadWord<uint64_t>(q + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((LoadWord<uint32_t>(p) ^ LoadWord<uint32_t>(q)) |
            (LoadWord<uint32_t>(p + n - 4) ^ LoadWord<uint32_t>(q + n - 4))) == 0;
  }
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

}  // namespace cw::wire
