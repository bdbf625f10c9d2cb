#include "peer_mode.h"

#include <cstdlib>
#include <cstring>

#include CW_BENCH_PEER_HEADER

struct PeerMode::Impl {
  CryptoPP::TEA::Encryption enc;
  CryptoPP::TEA::Decryption dec;
  Impl(const unsigned char* key) : enc(key, 16, 16), dec(key, 16, 16) {}
};

PeerMode::PeerMode(const unsigned char* key) : impl_(std::make_unique<Impl>(key)) {}
PeerMode::~PeerMode() = default;

namespace {
unsigned char RandomByte() { return static_cast<unsigned char>(lrand48() % 65534); }

constexpr int kBlock = 8;

// Byte `pos` of the plain frame: head (header, filler, salt), payload, zero tail.
unsigned char FrameByte(const unsigned char* head, int headLen, const unsigned char* in, int32_t n, int64_t pos) {
  if (pos < headLen) return head[pos];
  return pos - headLen < n ? in[pos - headLen] : 0;
}
}  // namespace

// Block by block, as Crypto++ drives a block cipher: whole payload blocks are
// read where they lie, only the first and last blocks are assembled.
void PeerMode::Encrypt(const unsigned char* in, int32_t n, unsigned char* out, int32_t& outLen) const {
  const int pad = (8 - ((n + 10) % 8)) % 8;
  const int headLen = 3 + pad;
  const int64_t total = int64_t{n} + 10 + pad;
  unsigned char head[10];
  head[0] = static_cast<unsigned char>((RandomByte() & 0xF8) | pad);
  for (int i = 1; i < headLen; ++i) head[i] = RandomByte();

  unsigned char x[kBlock], prevX[kBlock] = {}, edge[kBlock];
  const unsigned char* prevC = prevX;  // C(0) and X(0) are zero
  for (int64_t pos = 0; pos < total; pos += kBlock) {
    const unsigned char* plain;
    if (pos >= headLen && pos + kBlock <= headLen + int64_t{n}) {
      plain = in + (pos - headLen);
    } else {
      for (int j = 0; j < kBlock; ++j) edge[j] = FrameByte(head, headLen, in, n, pos + j);
      plain = edge;
    }
    for (int j = 0; j < kBlock; ++j) x[j] = static_cast<unsigned char>(plain[j] ^ prevC[j]);
    impl_->enc.ProcessAndXorBlock(x, prevX, out + pos);  // C = E(X) ^ previous X
    std::memcpy(prevX, x, kBlock);
    prevC = out + pos;
  }
  outLen = static_cast<int32_t>(total);
}

bool PeerMode::Decrypt(const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen) const {
  if (len < 16 || len % 8 != 0) return false;
  unsigned char x[kBlock], t[kBlock], plain[kBlock];
  impl_->dec.ProcessBlock(in, x);
  const int pad = x[0] & 7;
  const int headLen = 3 + pad;
  const int32_t n = len - pad - 10;
  if (n < 0 || n > outLen) return false;
  outLen = n;
  bool tailZero = true;
  // P(i) = D(C(i) ^ X(i-1)) ^ C(i-1), with P(0) = X(0).
  for (int32_t pos = 0; pos < len; pos += kBlock) {
    if (pos != 0) {
      for (int j = 0; j < kBlock; ++j) t[j] = static_cast<unsigned char>(in[pos + j] ^ x[j]);
      impl_->dec.ProcessBlock(t, x);
    }
    const unsigned char* prevC = pos == 0 ? nullptr : in + pos - kBlock;
    if (pos >= headLen && pos + kBlock <= headLen + n) {
      unsigned char* dst = out + (pos - headLen);
      for (int j = 0; j < kBlock; ++j) dst[j] = static_cast<unsigned char>(x[j] ^ prevC[j]);
      continue;
    }
    for (int j = 0; j < kBlock; ++j) plain[j] = static_cast<unsigned char>(prevC == nullptr ? x[j] : x[j] ^ prevC[j]);
    for (int j = 0; j < kBlock; ++j) {
      const int32_t at = pos + j - headLen;
      if (at < 0) continue;
      if (at < n) {
        out[at] = plain[j];
      } else if (plain[j] != 0) {
        tailZero = false;
      }
    }
  }
  return tailZero;
}
