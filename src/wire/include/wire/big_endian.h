#pragma once

// Big-endian words, assembled from single bytes with shifts, so the result is
// the same on any host byte order; compilers turn these into one load or store
// plus a byte swap where the target has them.

#include <cstdint>

namespace cw::wire {

constexpr uint16_t LoadBe16(const unsigned char* p) {
  return static_cast<uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}

constexpr uint32_t LoadBe32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint64_t LoadBe64(const unsigned char* p) { return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4); }

constexpr void StoreBe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

constexpr void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

constexpr void StoreBe64(unsigned char* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

// The same for char buffers, as strings and the JNI hand them over.
inline uint32_t LoadBe32(const char* p) { return LoadBe32(reinterpret_cast<const unsigned char*>(p)); }
inline void StoreBe32(char* p, uint32_t v) { StoreBe32(reinterpret_cast<unsigned char*>(p), v); }

}  // namespace cw::wire
