#include "crypt/orl_crypt.h"

#include <cstddef>
#include <cstring>

#include "crypt/random_bytes.h"
#include "frame_layout.h"
#include "platform/secure_wipe.h"
#include "wire/big_endian.h"

namespace {

using cw::crypt::detail::kBlock;
using cw::crypt::detail::kCycles;
using cw::crypt::detail::kDelta;
using cw::crypt::detail::KeyWords;
using cw::crypt::detail::kFixedHead;
using cw::crypt::detail::kTail;
using cw::crypt::detail::Layout;
using cw::crypt::detail::load_block;
using cw::crypt::detail::load_key;
using cw::crypt::detail::store_block;
using cw::crypt::detail::Words;

// Largest multiple of 8 an int32_t can hold: no frame may be longer.
constexpr int64_t kMaxFrame = INT32_MAX - (INT32_MAX % 8);

using cw::wire::LoadBe16;
using cw::wire::LoadBe32;
using cw::wire::StoreBe16;
using cw::wire::StoreBe32;

// The block transform runs as one chain of 32 dependent word updates, so its
// speed is the depth of one update. Written plainly, a freshly updated word
// v = u + d (u: its value before, d: what was just added) goes through
// shift, add, xor, xor, add: five steps to the next delta. Here the left-shift
// term is split, (v << 4) + Ka = ((u << 4) + Ka) + (d << 4), so its u part is
// ready early and the term is done one step after d, together with v + sum.
// Those two are xored first, and (v >> 5) + Kb, the only term that still
// needs v, joins last: four steps. The result is bit-identical to the plain
// formula, both being exact modulo 2^32. Decryption is the same with
// subtraction.
struct Chain {
  uint32_t y, z;
  // The word updated last, as before + delta (decryption: before - delta).
  uint32_t before, delta;
};

// Returns v through an empty asm statement, so the optimiser cannot see
// through it: it stops the compiler from re-associating the xors into an
// order that puts the late term first. No instruction is emitted.
[[gnu::always_inline]] inline uint32_t keep_order(uint32_t v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

// ((v << 4) + ka) ^ (v + sum) ^ ((v >> 5) + kb) for v = u + d, given u, d and v.
[[gnu::always_inline]] inline uint32_t mix_after_add(uint32_t u, uint32_t d, uint32_t v, uint32_t sum, uint32_t ka,
                                                     uint32_t kb) {
  const uint32_t early = keep_order((keep_order((u << 4) + ka) + (d << 4)) ^ (v + sum));
  return early ^ ((v >> 5) + kb);
}

// The same for v = u - d.
[[gnu::always_inline]] inline uint32_t mix_after_sub(uint32_t u, uint32_t d, uint32_t v, uint32_t sum, uint32_t ka,
                                                     uint32_t kb) {
  const uint32_t early = keep_order((keep_order((u << 4) + ka) - (d << 4)) ^ (v + sum));
  return early ^ ((v >> 5) + kb);
}

// The 16 cycles run as a loop, one cycle (two word updates) a step: the
// running sum and the loop counter are off the chain of dependent updates, so
// the rolled loop is as fast as a fully unrolled one (measured within 2 %)
// and a fifth of its size.
[[gnu::always_inline]] inline Words encrypt_words(Words w, const KeyWords& k) {
  Chain c{w.y, w.z, w.z, 0};  // z as z + 0
  uint32_t sum = 0;
  for (std::size_t i = 0; i < kCycles; ++i) {
    sum += kDelta;
    const uint32_t dy = mix_after_add(c.before, c.delta, c.z, sum, k.k0, k.k1);
    const uint32_t y0 = c.y;
    c.y = y0 + dy;
    const uint32_t dz = mix_after_add(y0, dy, c.y, sum, k.k2, k.k3);
    c.before = c.z;
    c.delta = dz;
    c.z += dz;
  }
  return {c.y, c.z};
}

[[gnu::always_inline]] inline Words decrypt_words(Words w, const KeyWords& k) {
  // Decryption undoes the updates in reverse: z first, then y from the new z.
  Chain c{w.y, w.z, w.y, 0};  // y as y - 0
  uint32_t sum = kDelta * static_cast<uint32_t>(kCycles);
  for (std::size_t i = 0; i < kCycles; ++i) {
    const uint32_t dz = mix_after_sub(c.before, c.delta, c.y, sum, k.k2, k.k3);
    const uint32_t z0 = c.z;
    c.z = z0 - dz;
    const uint32_t dy = mix_after_sub(z0, dz, c.z, sum, k.k0, k.k1);
    c.before = c.y;
    c.delta = dy;
    c.y -= dy;
    sum -= kDelta;
  }
  return {c.y, c.z};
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

static_assert(frame_size(0) == 16 && frame_size(6) == 16 && frame_size(7) == 24 && frame_size(100) == 112 &&
              frame_size(-1) == 0 && frame_size(INT32_MAX) == 0 &&
              frame_size(static_cast<int32_t>(kMaxFrame - 10)) == kMaxFrame &&
              frame_size(static_cast<int32_t>(kMaxFrame - 9)) == 0);

// Plain frame block that overlaps the head or the tail, byte by byte. Kept
// out of line: it runs for at most three blocks of a message.
[[gnu::noinline]] Words edge_block(const Layout& f, const unsigned char* head, const unsigned char* payload,
                                   std::size_t index) {
  unsigned char b[kBlock];
  for (std::size_t j = 0; j < kBlock; ++j) {
    const std::size_t pos = index * kBlock + j;
    if (pos < f.headLen) {
      b[j] = head[pos];
    } else {
      const std::size_t at = f.payload_index(pos);
      b[j] = at < f.payloadLen ? payload[at] : 0;
    }
  }
  return load_block(b);
}

}  // namespace

namespace cw::crypt::detail {

void put_edge_block(const Layout& f, unsigned char* out, std::size_t index, Words plain) {
  unsigned char b[kBlock];
  store_block(b, plain);
  for (std::size_t j = 0; j < kBlock; ++j) {
    const std::size_t pos = index * kBlock + j;
    if (pos < f.headLen) continue;
    const std::size_t at = f.payload_index(pos);
    if (at < f.payloadLen) out[at] = b[j];
  }
}

}  // namespace cw::crypt::detail

OrlCrypt::OrlCrypt() : cipherKey{}, encryptArith(1), decryptArith(0) {}

OrlCrypt::OrlCrypt(const unsigned char* key, unsigned char encrypt, unsigned char decrypt)
    : cipherKey{}, encryptArith(encrypt), decryptArith(decrypt) {
  if (key != nullptr) std::memcpy(cipherKey, key, sizeof cipherKey);
}

// The key dies with the object: wiped where a plain store could be dropped.
OrlCrypt::~OrlCrypt() { cw::SecureWipe(cipherKey, sizeof cipherKey); }

void OrlCrypt::TeaEncryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = load_key(key);
  store_block(out, encrypt_words(load_block(in), k));
}

void OrlCrypt::TeaDecryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  const KeyWords k = load_key(key);
  store_block(out, decrypt_words(load_block(in), k));
}

void OrlCrypt::SetLong(unsigned char* dst, int32_t value) { StoreBe32(dst, static_cast<uint32_t>(value)); }

void OrlCrypt::GetLong(int32_t& value, const unsigned char* src) { value = static_cast<int32_t>(LoadBe32(src)); }

void OrlCrypt::SetShort(unsigned char* dst, int16_t value) { StoreBe16(dst, static_cast<uint16_t>(value)); }

void OrlCrypt::GetShort(int16_t& value, const unsigned char* src) { value = static_cast<int16_t>(LoadBe16(src)); }

void OrlCrypt::SetKey(const unsigned char* key, int32_t len) {
  if (key != nullptr && len == static_cast<int32_t>(sizeof cipherKey)) {
    std::memcpy(cipherKey, key, sizeof cipherKey);
  }
}

void OrlCrypt::SetArith(unsigned char encrypt, unsigned char decrypt) {
  encryptArith = encrypt;
  decryptArith = decrypt;
}

int32_t OrlCrypt::FindEncryptSize(int32_t n) const { return encryptArith <= 1 ? frame_size(n) : 0; }

void OrlCrypt::Encrypt(const unsigned char* in, int32_t n, unsigned char* out, int32_t& outLen) const {
  if (encryptArith != 0) return;
  const int32_t total = frame_size(n);
  if (total == 0) {
    // No cipher text exists for this length; report an empty one rather
    // than leave the caller with whatever outLen held.
    outLen = 0;
    return;
  }

  const uint32_t pad = pad_length(n);
  const Layout f{kFixedHead + pad, static_cast<std::size_t>(n), static_cast<std::size_t>(total) / kBlock};
  unsigned char head[kFixedHead + 7];
  cw::crypt::DrawRandomBytes(head, f.headLen);
  head[0] = static_cast<unsigned char>((head[0] & 0xF8u) | pad);

  const KeyWords key = load_key(cipherKey);
  // C(i) = E(X(i)) ^ X(i-1) with X(i) = P(i) ^ C(i-1); C(0) and X(0) are zero.
  Words prevCipher{0, 0};
  Words prevX{0, 0};
  for (std::size_t i = 0; i < f.blocks; ++i) {
    const Words plain = f.inner(i) ? load_block(in + f.payload_index(i * kBlock)) : edge_block(f, head, in, i);
    const Words x{plain.y ^ prevCipher.y, plain.z ^ prevCipher.z};
    const Words e = encrypt_words(x, key);
    prevCipher = {e.y ^ prevX.y, e.z ^ prevX.z};
    prevX = x;
    store_block(out + i * kBlock, prevCipher);
  }
  outLen = total;
}

bool OrlCrypt::Decrypt(const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen) const {
  if (decryptArith != 0) return false;
  return cw::crypt::detail::DecryptFrame(cipherKey, in, len, out, outLen);
}

bool cw::crypt::detail::DecryptFrame(const unsigned char* keyBytes, const unsigned char* in, int32_t len,
                                     unsigned char* out, int32_t& outLen) {
  if (!framed(in, len)) return false;

  const KeyWords key = load_key(keyBytes);
  // X(i) = D(C(i) ^ X(i-1)) and P(i) = X(i) ^ C(i-1), with X(-1) and C(-1)
  // zero, so block 0 runs through the same loop as every other block (one
  // copy of the rounds' loop inlined here). Its plain text gives the pad length, hence the layout; until
  // then the head is taken as its shortest, which keeps block 0 off the fast
  // path.
  Layout f{kFixedHead, 0, static_cast<std::size_t>(len) / kBlock};
  unsigned char noPayload = 0;
  Words prevCipher{0, 0};
  Words x{0, 0};
  Words plain{0, 0};
  for (std::size_t i = 0; i < f.blocks; ++i) {
    const Words cipher = load_block(in + i * kBlock);
    x = decrypt_words(xor_words(cipher, x), key);
    plain = xor_words(x, prevCipher);
    prevCipher = cipher;
    if (f.inner(i)) {
      store_block(out + f.payload_index(i * kBlock), plain);
      continue;
    }
    if (i == 0) {
      const int32_t payloadLen = first_block_layout(plain.y, len, out, outLen, noPayload, f);
      if (payloadLen < 0) return false;
      outLen = payloadLen;
    }
    put_edge_block(f, out, i, plain);
  }
  return zero_tail(plain);
}
