#pragma once

#include <cstdint>
#include <string>

// Outer, never-encrypted head of an SSO packet.
class CSSOHead {
 public:
  CSSOHead();
  virtual ~CSSOHead();

  // Sets callerFlag and uin; copies d2 and the key presence from the store.
  void init(char callerFlag, const std::string& uin);
  // Clears `out` and writes the request layout.
  void serialize(std::string& out) const;
  // Appends the request layout to `out`.
  void appendTo(std::string& out) const;
  // Size of the request layout.
  std::size_t Length() const;
  // Parses the response layout; on success `pos` is the offset of the body.
  bool deSerialize(const char* src, int len, int& pos);

  uint8_t encryptType;
  int32_t leadWord;
  std::string d2;
  char callerFlag;
  std::string uin;
};
