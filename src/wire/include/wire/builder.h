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
#include "wire/bytes.h"
#include "wire/reader.h"

namespace cw::wire {

class Builder {
 public:
  explicit Builder(std::string& out) : out_(out), at_(out.data()), end_(out.data() + out.size()) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(at_ - out_.data()); }

  // n bytes for the caller to fill; valid until the next append.
  char* space(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    char* at = at_;
    at_ += n;
    return at;
  }

  // Gives back the last n bytes taken (space() asked for more than was used).
  void unwrite(std::size_t n) { at_ -= n < size() ? n : size(); }

  void u8(uint8_t v) { *space(1) = static_cast<char>(v); }
  void be32(uint32_t v) { StoreBe32(space(4), v); }
  void bytes(const void* p, std::size_t n) { CopyBytes(space(n), static_cast<const char*>(p), n); }
  // The callers keep every packet below 2^31 bytes, so a field length always
  // fits its 32-bit word.
  void lv(std::string_view value) {
    char* at = space(kLvHeader + value.size());
    StoreBe32(at, static_cast<uint32_t>(value.size() + kLvHeader));
    CopyBytes(at + kLvHeader, value.data(), value.size());
  }
  void emptyLv() { be32(static_cast<uint32_t>(kLvHeader)); }

  // A length word that counts itself and what follows it up to closeLength().
  std::size_t openLength() {
    const std::size_t at = size();
    space(4);
    return at;
  }
  void closeLength(std::size_t at) { StoreBe32(out_.data() + at, static_cast<uint32_t>(size() - at)); }

  // Cuts the string to what was written.
  void finish() { out_.resize(size()); }

 private:
  // Out of line: once the string has served a layout this long, it is not reached.
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = size();
    out_.resize(used + n);
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_;
  char* end_;
};

}  // namespace cw::wire
