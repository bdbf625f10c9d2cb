#pragma once

#include <cstdint>

// One draw of the C library's lrand48, the source of the cipher's random bytes.
long do_lrand48();

// 16-cycle big-endian TEA and the padded chained mode built on it.
class OrlCrypt {
 public:
  OrlCrypt();
  OrlCrypt(const unsigned char* key, unsigned char encryptArith, unsigned char decryptArith);
  virtual ~OrlCrypt();

  // Block transform: 8-byte block, 16-byte key. In and out may be the same bytes.
  static void TeaEncryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out);
  static void TeaDecryptECB(const unsigned char* in, const unsigned char* key, unsigned char* out);

  // Big-endian stores and loads, independent of the host byte order.
  static void SetLong(unsigned char* dst, int32_t value);
  static void GetLong(int32_t& value, const unsigned char* src);
  static void SetShort(unsigned char* dst, int16_t value);
  static void GetShort(int16_t& value, const unsigned char* src);

  void SetKey(const unsigned char* key, int32_t len);
  void SetArith(unsigned char encryptArith, unsigned char decryptArith);

  int32_t FindEncryptSize(int32_t n) const;
  void Encrypt(const unsigned char* in, int32_t n, unsigned char* out, int32_t& outLen) const;
  bool Decrypt(const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen) const;

 private:
  unsigned char cipherKey[16];
  unsigned char encryptArith;
  unsigned char decryptArith;
};
