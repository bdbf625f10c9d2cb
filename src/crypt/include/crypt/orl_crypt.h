#pragma once

#include <cstdint>

// 16-cycle big-endian TEA and the padded chained mode built on it.
//
// Cipher text of an n-byte payload: one chained pass over the frame
//   header (1) | filler (p) | salt (2) | payload (n) | zero tail (7)
// where p = pad length 0..7 (kept in the header's low 3 bits) makes the frame
// a multiple of 8 bytes. Decryption checks the zero tail, so a wrong key or a
// changed cipher text fails.
class OrlCrypt {
 public:
  // Methods start as encryptArith = 1 (sized, but encrypts nothing) and
  // decryptArith = 0; the key starts as sixteen zero bytes.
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

  // Copies the key when len is exactly 16; any other length keeps the old key.
  void SetKey(const unsigned char* key, int32_t len);
  void SetArith(unsigned char encryptArith, unsigned char decryptArith);

  // Cipher text size for an n-byte payload with method 0 or 1, else 0.
  // Also 0 when n is negative or the cipher text would not fit in int32_t.
  int32_t FindEncryptSize(int32_t n) const;

  // Method 0: writes FindEncryptSize(n) bytes to out and sets outLen to that
  // size (0 and nothing written for a length FindEncryptSize refuses).
  // Any other method: writes nothing and leaves outLen alone.
  // out must not overlap in.
  void Encrypt(const unsigned char* in, int32_t n, unsigned char* out, int32_t& outLen) const;

  // outLen is the capacity of out on entry. On success writes the payload,
  // sets outLen to its length and returns true. Fails with out and outLen
  // untouched for a method other than 0, a malformed length, a bad pad length
  // or too little room; fails after writing the payload and setting outLen
  // when the zero tail does not check. Never reads outside [in, in + len) nor
  // writes outside [out, out + capacity). out must not overlap in.
  bool Decrypt(const unsigned char* in, int32_t len, unsigned char* out, int32_t& outLen) const;

 private:
  unsigned char cipherKey[16];
  unsigned char encryptArith;
  unsigned char decryptArith;
};
