#pragma once

// Byte-wise big-endian helpers for the SSO wire format. Everything is written
// and read one byte at a time, so the host byte order never matters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cw::sso {

// LV fields: a 4-byte length that counts itself, then the value.
inline constexpr std::size_t kLvHeader = 4;

inline void StoreBe32(char* dst, uint32_t v) {
  dst[0] = static_cast<char>(static_cast<unsigned char>(v >> 24));
  dst[1] = static_cast<char>(static_cast<unsigned char>(v >> 16));
  dst[2] = static_cast<char>(static_cast<unsigned char>(v >> 8));
  dst[3] = static_cast<char>(static_cast<unsigned char>(v));
}

inline uint32_t LoadBe32(const char* src) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline int32_t LoadBe32Signed(const char* src) { return static_cast<int32_t>(LoadBe32(src)); }

inline void AppendBe32(std::string& out, uint32_t v) {
  char b[4];
  StoreBe32(b, v);
  out.append(b, sizeof b);
}

// The callers keep every packet below 2^31 bytes before writing, so a field
// length always fits the 32-bit word.
inline void AppendLv(std::string& out, const std::string& value) {
  AppendBe32(out, static_cast<uint32_t>(value.size() + kLvHeader));
  out.append(value);
}

inline void AppendEmptyLv(std::string& out) { AppendBe32(out, static_cast<uint32_t>(kLvHeader)); }

// Bytes a parser may still read: a negative length offers none.
inline std::size_t Remaining(int len, int pos) {
  return len > pos ? static_cast<std::size_t>(static_cast<int64_t>(len) - pos) : 0;
}

}  // namespace cw::sso
