#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/builder.h"

class AccountSnapshot;

// How a body is protected: the outer head's encryptType.
enum : uint8_t {
  ENCRYPT_NONE = 0,
  ENCRYPT_ACCOUNT_KEY = 1,
  ENCRYPT_FALLBACK_KEY = 2,
  ENCRYPT_NONE_ALT = 3,  // received only: body in clear
};

// Outer, never-encrypted head of an SSO packet. Requests carry
//   00 00 00 03 | encryptType | d2 (LV) | callerFlag | uin (LV)
// and responses
//   leadWord | encryptType | callerFlag | uin (LV)
// where an LV is a big-endian 32-bit length that counts itself, then the bytes.
class CSSOHead {
 public:
  CSSOHead();
  // Virtual, its only virtual operation, as the class's layout has it.
  virtual ~CSSOHead();

  // Back to the defaults of a new head; the strings keep their storage.
  void reset();

  // Sets callerFlag and uin; copies d2 and the key presence from the store
  // (encryptType 1 when the account has a usable 16-byte key, else 2). Without
  // a record d2 and encryptType stay as they are.
  void init(char callerFlag, const std::string& account);
  // encryptType as a found account gives it before the command is known: 1
  // with a usable key, else 2. Without a record it stays as it is.
  void typeFor(const AccountSnapshot& account);
  // Replaces `out` with the request layout.
  void serialize(std::string& out) const;
  // Writes the request layout.
  void writeTo(cw::wire::Builder& out) const { writeTo(out, d2); }
  // The same with another d2 (the frame's, straight from its account copy).
  void writeTo(cw::wire::Builder& out, std::string_view d2Value) const;
  // Size of the request layout: 14 + d2 + uin.
  std::size_t Length() const;
  // Parses the response layout from the `len` bytes at `src`; on success `pos`
  // is the offset of the body. On failure the fields read so far keep their
  // values and `pos` shows how far the parse came. Never reads past `len`.
  bool deSerialize(const char* src, int len, int& pos);

  uint8_t encryptType;
  int32_t leadWord;  // written as 3 whatever it holds; a parse stores what it read
  std::string d2;
  char callerFlag;
  std::string uin;
};
