#pragma once

#include <cstdint>
#include <memory>

// The padded chained mode over Crypto++'s TEA at 16 cycles, driven block by
// block as Crypto++ documents for a block cipher (ProcessAndXorBlock on each
// 8-byte block; payload blocks read and written where they lie, only the
// blocks holding the head or the tail assembled byte by byte). Gives the same
// cipher text as OrlCrypt for the same lrand48 state.
class PeerMode {
 public:
  explicit PeerMode(const unsigned char* key);
  ~PeerMode();
  PeerMode(const PeerMode&) = delete;
  PeerMode& operator=(const PeerMode&) = delete;

  void Encrypt(const unsigned char* in, int32_t n, unsigned char* out, int32_t& outLen) const;
  bool Decrypt(const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
