#pragma once

// The parts of the chained mode that the one-frame cipher (orl_crypt.cpp) and
// the batch of decryptions (decrypt_batch.cpp) share: the block as two words,
// the frame's layout and the rules of its first and last blocks. Private to
// src/crypt.

#include <cstddef>
#include <cstdint>

#include "wire/big_endian.h"

namespace cw::crypt::detail {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr std::size_t kCycles = 16;
constexpr std::size_t kBlock = 8;
constexpr std::size_t kTail = 7;
// Header byte plus the two salt bytes; the filler comes on top.
constexpr std::size_t kFixedHead = 3;

struct KeyWords {
  uint32_t k0, k1, k2, k3;
};

struct Words {
  uint32_t y, z;
};

constexpr KeyWords load_key(const unsigned char* key) {
  return {wire::LoadBe32(key), wire::LoadBe32(key + 4), wire::LoadBe32(key + 8), wire::LoadBe32(key + 12)};
}

// A block as one big-endian 64-bit word, so that compilers see a single
// load or store (plus byte swap) rather than two halves to merge.
constexpr Words load_block(const unsigned char* p) {
  const uint64_t w = wire::LoadBe64(p);
  return {static_cast<uint32_t>(w >> 32), static_cast<uint32_t>(w)};
}

constexpr void store_block(unsigned char* p, Words v) { wire::StoreBe64(p, (uint64_t{v.y} << 32) | v.z); }

constexpr Words xor_words(Words a, Words b) { return {a.y ^ b.y, a.z ^ b.z}; }

// Frame layout shared by both directions: head (header, filler, salt), then
// the payload, then the zero tail, blocks = frame length / 8. The head lies
// in block 0 (and block 1 when it is longer than 8 bytes), the tail in bytes
// 1..7 of the last block; the blocks between hold payload only and take the
// fast path.
struct Layout {
  std::size_t headLen;
  std::size_t payloadLen;
  std::size_t blocks;

  // Block i holds payload bytes only.
  bool inner(std::size_t i) const { return i >= (headLen + kBlock - 1) / kBlock && i + 1 < blocks; }

  // Index into the payload of frame byte pos, for pos >= headLen.
  std::size_t payload_index(std::size_t pos) const { return pos - headLen; }
};

// A cipher text the mode can take at all: at least two blocks, whole blocks.
inline bool framed(const unsigned char* in, int32_t len) { return in != nullptr && len >= 16 && len % 8 == 0; }

// Reads the layout from the plain text of block 0 (`plainY`: its first word)
// for a len-byte cipher text and an output of `capacity` bytes at `out`.
// Returns the payload length, or -1 when the pad length leaves no payload or
// the payload does not fit (a null `out` fits only an empty payload). On
// success f describes exactly the len input bytes: blocks 0 .. len/8 - 1 are
// read and exactly the payload's bytes written, and a null `out` is pointed
// at the caller's byte `noPayload`: nothing is written for an empty payload,
// and so no path writes through null.
inline int32_t first_block_layout(uint32_t plainY, int32_t len, unsigned char*& out, int32_t capacity,
                                  unsigned char& noPayload, Layout& f) {
  const uint32_t pad = (plainY >> 24) & 7u;
  const int32_t payloadLen = len - static_cast<int32_t>(pad + kFixedHead + kTail);
  if (payloadLen < 0 || payloadLen > capacity) return -1;
  if (out == nullptr) {
    if (payloadLen > 0) return -1;
    out = &noPayload;
  }
  f.headLen = kFixedHead + pad;
  f.payloadLen = static_cast<std::size_t>(payloadLen);
  return payloadLen;
}

// The zero tail is bytes 1..7 of the last block.
constexpr bool zero_tail(Words lastPlain) { return (lastPlain.y & 0x00FFFFFFu) == 0 && lastPlain.z == 0; }

// Writes the payload bytes of a decrypted block that overlaps the head or the
// tail. Kept out of line: it runs for at most three blocks of a message.
[[gnu::noinline]] void put_edge_block(const Layout& f, unsigned char* out, std::size_t index, Words plain);

// OrlCrypt::Decrypt under a 16-byte key, method 0: its contract, its code.
bool DecryptFrame(const unsigned char* key, const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen);

}  // namespace cw::crypt::detail
