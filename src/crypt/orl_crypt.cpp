#include "crypt/orl_crypt.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr std::size_t kCycles = 16;
constexpr std::size_t kBlock = 8;
constexpr std::size_t kTail = 7;
// Header byte plus the two salt bytes; the filler comes on top.
constexpr std::size_t kFixedHead = 3;
// Largest multiple of 8 an int32_t can hold: no frame may be longer.
constexpr int64_t kMaxFrame = INT32_MAX - (INT32_MAX % 8);

// Words are always assembled from single bytes with shifts, so the result is
// the same on any host byte order; compilers turn these into one load or
// store plus a byte swap where the target has them.
constexpr uint32_t load_be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

struct KeyWords {
  uint32_t k0, k1, k2, k3;
};

constexpr KeyWords load_key(const unsigned char* key) {
  return {load_be32(key), load_be32(key + 4), load_be32(key + 8), load_be32(key + 12)};
}

// One cycle = two word updates. The running sum of cycle I is a compile-time
// constant, so a fully unrolled block has no sum register on its chain.
template <std::size_t I>
inline void encrypt_cycle(uint32_t& y, uint32_t& z, const KeyWords& k) {
  constexpr uint32_t sum = kDelta * static_cast<uint32_t>(I + 1);
  y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
  z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
}

template <std::size_t I>
inline void decrypt_cycle(uint32_t& y, uint32_t& z, const KeyWords& k) {
  constexpr uint32_t sum = kDelta * static_cast<uint32_t>(kCycles - I);
  z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
}

template <std::size_t... I>
inline void encrypt_words(uint32_t& y, uint32_t& z, const KeyWords& k, std::index_sequence<I...>) {
  (encrypt_cycle<I>(y, z, k), ...);
}

template <std::size_t... I>
inline void decrypt_words(uint32_t& y, uint32_t& z, const KeyWords& k, std::index_sequence<I...>) {
  (decrypt_cycle<I>(y, z, k), ...);
}

inline void encrypt_words(uint32_t& y, uint32_t& z, const KeyWords& k) {
  encrypt_words(y, z, k, std::make_index_sequence<kCycles>{});
}

inline void decrypt_words(uint32_t& y, uint32_t& z, const KeyWords& k) {
  decrypt_words(y, z, k, std::make_index_sequence<kCycles>{});
}

static_assert(kDelta * static_cast<uint32_t>(kCycles) == 0xE3779B90u,
              "decryption starts from the sum after the last encryption cycle");

// Pad length of an n-byte payload: brings n + 10 up to a multiple of 8.
constexpr uint32_t pad_length(int32_t n) { return (6u - static_cast<uint32_t>(n)) & 7u; }

// Frame length for an n-byte payload, or 0 when n is negative or the frame
// would not fit in int32_t.
constexpr int32_t frame_size(int32_t n) {
  if (n < 0) return 0;
  const int64_t total = int64_t{n} + static_cast<int64_t>(kFixedHead + kTail) + pad_length(n);
  return total > kMaxFrame ? 0 : static_cast<int32_t>(total);
}

static_assert(frame_size(0) == 16 && frame_size(6) == 16 && frame_size(7) == 24 &&
              frame_size(100) == 112 && frame_size(-1) == 0 && frame_size(INT32_MAX) == 0 &&
              frame_size(static_cast<int32_t>(kMaxFrame - 10)) == kMaxFrame &&
              frame_size(static_cast<int32_t>(kMaxFrame - 9)) == 0);

// lrand48 shares one process-wide state; encryptions on several threads
// take their draws one after another so that state is never raced on.
std::mutex g_draw_mutex;

void draw_random_bytes(unsigned char* dst, std::size_t count) {
  const std::lock_guard<std::mutex> lock(g_draw_mutex);
  for (std::size_t i = 0; i < count; ++i) {
    dst[i] = static_cast<unsigned char>(do_lrand48() % 65534);
  }
}

struct Words {
  uint32_t y, z;
};

constexpr Words load_block(const unsigned char* p) { return {load_be32(p), load_be32(p + 4)}; }

constexpr void store_block(unsigned char* p, Words w) {
  store_be32(p, w.y);
  store_be32(p + 4, w.z);
}

// The plain frame as a sequence of blocks, read straight from the caller's
// payload: head bytes (header, filler, salt), then the payload, then zeros.
struct FrameSource {
  const unsigned char* head;
  std::size_t headLen;
  const unsigned char* payload;
  std::size_t payloadLen;

  unsigned char byte(std::size_t pos) const {
    if (pos < headLen) return head[pos];
    pos -= headLen;
    return pos < payloadLen ? payload[pos] : 0;
  }

  Words block(std::size_t index) const {
    const std::size_t pos = index * kBlock;
    if (pos >= headLen && pos - headLen + kBlock <= payloadLen) {
      return load_block(payload + (pos - headLen));
    }
    unsigned char b[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) b[j] = byte(pos + j);
    return load_block(b);
  }
};

// Where decrypted blocks go: only the payload part of each block is written.
struct PayloadSink {
  unsigned char* out;
  std::size_t headLen;
  std::size_t payloadLen;

  void put(std::size_t index, Words w) const {
    const std::size_t pos = index * kBlock;
    if (pos >= headLen && pos - headLen + kBlock <= payloadLen) {
      store_block(out + (pos - headLen), w);
      return;
    }
    unsigned char b[kBlock];
    store_block(b, w);
    for (std::size_t j = 0; j < kBlock; ++j) {
      const std::size_t at = pos + j;
      if (at >= headLen && at - headLen < payloadLen) out[at - headLen] = b[j];
    }
  }
};

}  // namespace

long do_lrand48() { return lrand48(); }

OrlCrypt::OrlCrypt() : cipherKey{}, encryptArith(1), decryptArith(0) {}

OrlCrypt::OrlCrypt(const unsigned char* key, unsigned char encrypt, unsigned char decrypt)
    : cipherKey{}, encryptArith(encrypt), decryptArith(decrypt) {
  if (key != nullptr) std::memcpy(cipherKey, key, sizeof cipherKey);
}

OrlCrypt::~OrlCrypt() = default;

void OrlCrypt::TeaEncryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = load_key(key);
  Words w = load_block(in);
  encrypt_words(w.y, w.z, k);
  store_block(out, w);
}

void OrlCrypt::TeaDecryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = load_key(key);
  Words w = load_block(in);
  decrypt_words(w.y, w.z, k);
  store_block(out, w);
}

void OrlCrypt::SetLong(unsigned char* dst, int32_t value) {
  store_be32(dst, static_cast<uint32_t>(value));
}

void OrlCrypt::GetLong(int32_t& value, const unsigned char* src) {
  value = static_cast<int32_t>(load_be32(src));
}

void OrlCrypt::SetShort(unsigned char* dst, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  dst[0] = static_cast<unsigned char>(bits >> 8);
  dst[1] = static_cast<unsigned char>(bits);
}

void OrlCrypt::GetShort(int16_t& value, const unsigned char* src) {
  value = static_cast<int16_t>(static_cast<uint16_t>((src[0] << 8) | src[1]));
}

void OrlCrypt::SetKey(const unsigned char* key, int32_t len) {
  if (key != nullptr && len == static_cast<int32_t>(sizeof cipherKey)) {
    std::memcpy(cipherKey, key, sizeof cipherKey);
  }
}

void OrlCrypt::SetArith(unsigned char encrypt, unsigned char decrypt) {
  encryptArith = encrypt;
  decryptArith = decrypt;
}

int32_t OrlCrypt::FindEncryptSize(int32_t n) const {
  return encryptArith <= 1 ? frame_size(n) : 0;
}

void OrlCrypt::Encrypt(const unsigned char* in, int32_t n, unsigned char* out,
                       int32_t& outLen) const {
  if (encryptArith != 0) return;
  const int32_t total = frame_size(n);
  if (total == 0) {
    // No cipher text exists for this length; report an empty one rather
    // than leave the caller with whatever outLen held.
    outLen = 0;
    return;
  }

  const uint32_t pad = pad_length(n);
  unsigned char head[kFixedHead + 7];
  const std::size_t headLen = kFixedHead + pad;
  draw_random_bytes(head, headLen);
  head[0] = static_cast<unsigned char>((head[0] & 0xF8u) | pad);

  const FrameSource frame{head, headLen, in, static_cast<std::size_t>(n)};
  const KeyWords key = load_key(cipherKey);
  const std::size_t blocks = static_cast<std::size_t>(total) / kBlock;

  // C(i) = E(P(i) ^ C(i-1)) ^ X(i-1), with X(i) = P(i) ^ C(i-1); both start at zero.
  Words prevCipher{0, 0};
  Words prevX{0, 0};
  for (std::size_t i = 0; i < blocks; ++i) {
    const Words plain = frame.block(i);
    const Words x{plain.y ^ prevCipher.y, plain.z ^ prevCipher.z};
    Words e = x;
    encrypt_words(e.y, e.z, key);
    prevCipher = {e.y ^ prevX.y, e.z ^ prevX.z};
    prevX = x;
    store_block(out + i * kBlock, prevCipher);
  }
  outLen = total;
}

bool OrlCrypt::Decrypt(const unsigned char* in, int32_t len, unsigned char* out,
                       int32_t& outLen) const {
  if (decryptArith != 0) return false;
  if (in == nullptr || len < 16 || len % 8 != 0) return false;

  const KeyWords key = load_key(cipherKey);
  Words prevCipher = load_block(in);
  Words x = prevCipher;
  decrypt_words(x.y, x.z, key);

  const uint32_t pad = (x.y >> 24) & 7u;
  const int32_t payloadLen = len - static_cast<int32_t>(pad + kFixedHead + kTail);
  if (payloadLen < 0 || payloadLen > outLen) return false;
  if (out == nullptr && payloadLen > 0) return false;
  outLen = payloadLen;

  // The frame is exactly len bytes long now, so the blocks below are exactly
  // the len input bytes and the sink writes exactly payloadLen bytes.
  const PayloadSink sink{out, kFixedHead + pad, static_cast<std::size_t>(payloadLen)};
  const std::size_t blocks = static_cast<std::size_t>(len) / kBlock;
  Words plain = x;  // P(1) = X(1) ^ C(0), and C(0) is zero.
  sink.put(0, plain);
  for (std::size_t i = 1; i < blocks; ++i) {
    const Words cipher = load_block(in + i * kBlock);
    x = {cipher.y ^ x.y, cipher.z ^ x.z};
    decrypt_words(x.y, x.z, key);
    plain = {x.y ^ prevCipher.y, x.z ^ prevCipher.z};
    prevCipher = cipher;
    sink.put(i, plain);
  }

  // The zero tail is bytes 1..7 of the last block.
  return (plain.y & 0x00FFFFFFu) == 0 && plain.z == 0;
}
