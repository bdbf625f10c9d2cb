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
}  // namespace

void PeerMode::Encrypt(const unsigned char* in, int32_t n, unsigned char* out,
                       int32_t& outLen) const {
  const int pad = (8 - ((n + 10) % 8)) % 8;
  unsigned char work[8], x[8], prevX[8] = {}, prevC[8] = {};
  int pos = 0;
  outLen = 0;
  auto push = [&](unsigned char b) {
    work[pos++] = b;
    if (pos < 8) return;
    for (int i = 0; i < 8; ++i) x[i] = static_cast<unsigned char>(work[i] ^ prevC[i]);
    impl_->enc.ProcessAndXorBlock(x, prevX, out + outLen);  // C = E(X) ^ previous X
    std::memcpy(prevC, out + outLen, 8);
    std::memcpy(prevX, x, 8);
    outLen += 8;
    pos = 0;
  };
  push(static_cast<unsigned char>((RandomByte() & 0xF8) | pad));
  for (int i = 0; i < pad + 2; ++i) push(RandomByte());
  for (int32_t i = 0; i < n; ++i) push(in[i]);
  for (int i = 0; i < 7; ++i) push(0);
}

bool PeerMode::Decrypt(const unsigned char* in, int32_t len, unsigned char* out,
                       int32_t& outLen) const {
  if (len < 16 || len % 8 != 0) return false;
  unsigned char x[8], t[8], prevC[8] = {};
  impl_->dec.ProcessBlock(in, x);
  const int pad = x[0] & 7;
  const int32_t n = len - pad - 10;
  if (n < 0 || n > outLen) return false;
  outLen = n;
  int32_t next = 8;  // offset of the next cipher block
  int pos = 1 + pad;
  auto pull = [&]() -> unsigned char {
    if (pos == 8) {
      for (int i = 0; i < 8; ++i) t[i] = static_cast<unsigned char>(in[next + i] ^ x[i]);
      std::memcpy(prevC, in + next - 8, 8);
      impl_->dec.ProcessBlock(t, x);
      next += 8;
      pos = 0;
    }
    const auto b = static_cast<unsigned char>(x[pos] ^ prevC[pos]);
    ++pos;
    return b;
  };
  pull();
  pull();  // salt
  for (int32_t i = 0; i < n; ++i) out[i] = pull();
  for (int i = 0; i < 7; ++i) {
    if (pull() != 0) return false;
  }
  return true;
}
