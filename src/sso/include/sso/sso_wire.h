#pragma once

// Byte-wise big-endian helpers for the SSO wire format. Everything is written
// and read one byte at a time, so the host byte order never matters.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Writers into a buffer the caller has sized: each returns the end of what it
// wrote. The callers keep every packet below 2^31 bytes, so a field length
// always fits its 32-bit word.
inline char* PutBe32(char* dst, uint32_t v) {
  StoreBe32(dst, v);
  return dst + 4;
}

inline char* PutBytes(char* dst, const char* src, std::size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
  return dst + n;
}

inline char* PutLv(char* dst, const std::string& value) {
  dst = PutBe32(dst, static_cast<uint32_t>(value.size() + kLvHeader));
  return PutBytes(dst, value.data(), value.size());
}

inline char* PutEmptyLv(char* dst) { return PutBe32(dst, static_cast<uint32_t>(kLvHeader)); }

// Bytes a parser may still read: a negative length offers none.
inline std::size_t Remaining(int len, int pos) {
  return len > pos ? static_cast<std::size_t>(static_cast<int64_t>(len) - pos) : 0;
}

}  // namespace cw::sso
