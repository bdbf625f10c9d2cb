#pragma once

// Writes a byte layout into a std::string from its start, field by field. The
// string keeps its storage from use to use: bytes are written over what it
// held, and it grows (zero-filling only the growth) when a layout is longer
// than any before. finish() cuts it to what was written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "wire/big_endian.h"
#include "wire/reader.h"

namespace cw::wire {

class Builder {
 public:
  explicit Builder(std::string& out) : out_(out) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::size_t size() const { return pos_; }

  // n bytes for the caller to fill; valid until the next append.
  char* space(std::size_t n) {
    if (out_.size() - pos_ < n) out_.resize(pos_ + n);
    char* at = out_.data() + pos_;
    pos_ += n;
    return at;
  }

  // Gives back the last n bytes taken (space() asked for more than was used).
  void unwrite(std::size_t n) { pos_ -= n < pos_ ? n : pos_; }

  void u8(uint8_t v) { *space(1) = static_cast<char>(v); }
  void be32(uint32_t v) { StoreBe32(space(4), v); }
  void bytes(const void* p, std::size_t n) {
    if (n != 0) std::memcpy(space(n), p, n);
  }
  // The callers keep every packet below 2^31 bytes, so a field length always
  // fits its 32-bit word.
  void lv(std::string_view value) {
    be32(static_cast<uint32_t>(value.size() + kLvHeader));
    bytes(value.data(), value.size());
  }
  void emptyLv() { be32(static_cast<uint32_t>(kLvHeader)); }

  // A length word that counts itself and what follows it up to closeLength().
  std::size_t openLength() {
    const std::size_t at = pos_;
    space(4);
    return at;
  }
  void closeLength(std::size_t at) { StoreBe32(out_.data() + at, static_cast<uint32_t>(pos_ - at)); }

  // Cuts the string to what was written.
  void finish() { out_.resize(pos_); }

 private:
  std::string& out_;
  std::size_t pos_ = 0;
};

}  // namespace cw::wire
