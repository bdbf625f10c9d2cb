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
  void bytes(const void* p, std::size_t n) { Copy(space(n), static_cast<const char*>(p), n); }
  // The callers keep every packet below 2^31 bytes, so a field length always
  // fits its 32-bit word.
  void lv(std::string_view value) {
    char* at = space(kLvHeader + value.size());
    StoreBe32(at, static_cast<uint32_t>(value.size() + kLvHeader));
    Copy(at + kLvHeader, value.data(), value.size());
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
  // Most fields are a few bytes (uins, commands, short tokens): those are two
  // overlapping fixed-size moves, plain loads and stores, instead of a call.
  static void Copy(char* dst, const char* src, std::size_t n) {
    if (n > 16) {
      std::memcpy(dst, src, n);
    } else if (n >= 8) {
      CopyTwo<uint64_t>(dst, src, n);
    } else if (n >= 4) {
      CopyTwo<uint32_t>(dst, src, n);
    } else if (n != 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  }
  template <class Word>
  static void CopyTwo(char* dst, const char* src, std::size_t n) {
    Word a;
    Word b;
    std::memcpy(&a, src, sizeof a);
    std::memcpy(&b, src + n - sizeof b, sizeof b);
    std::memcpy(dst, &a, sizeof a);
    std::memcpy(dst + n - sizeof b, &b, sizeof b);
  }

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
