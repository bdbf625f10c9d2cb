#pragma once

// Writes a byte layout into a std::string from its start, field by field. The
// string keeps its storage from use to use: bytes are written over what it
// held, and it grows (zero-filling only the growth) when a layout is longer
// than any before. finish() cuts it to what was written.
//
// A builder carries the largest layout it may write. An append that would
// pass it writes nothing, and from then on the builder has failed: every
// later append writes nothing either and ok() is false, so a writer checks
// once, at the end, instead of sizing every field in advance. The test is
// made only where the string must grow, in sizes that cannot wrap.

#include <algorithm>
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
  explicit Builder(std::string& out, std::size_t limit = SIZE_MAX)
      : out_(out), limit_(limit), at_(out.data()), end_(out.data() + std::min(out.size(), limit)) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(at_ - out_.data()); }
  // False once an append would have passed the limit.
  bool ok() const { return !failed_; }

  // n bytes for the caller to fill, valid until the next append; null, with
  // the builder failed, when they would pass the limit.
  char* space(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) return grow(n);
    char* at = at_;
    at_ += n;
    return at;
  }

  // Gives back the last n bytes taken (space() asked for more than was used).
  void unwrite(std::size_t n) { at_ -= n < size() ? n : size(); }

  void u8(uint8_t v) {
    if (char* at = space(1)) *at = static_cast<char>(v);
  }
  void be32(uint32_t v) {
    if (char* at = space(4)) StoreBe32(at, v);
  }
  void bytes(const void* p, std::size_t n) {
    if (char* at = space(n)) CopyBytes(at, static_cast<const char*>(p), n);
  }
  // A field length fits its 32-bit word whenever the limit is below 2^32.
  void lv(std::string_view value) {
    if (value.size() > SIZE_MAX - kLvHeader) return fail();
    if (char* at = space(kLvHeader + value.size())) {
      StoreBe32(at, static_cast<uint32_t>(value.size() + kLvHeader));
      CopyBytes(at + kLvHeader, value.data(), value.size());
    }
  }
  void emptyLv() { be32(static_cast<uint32_t>(kLvHeader)); }

  // A length word that counts itself and what follows it up to closeLength().
  std::size_t openLength() {
    const std::size_t at = size();
    space(4);
    return at;
  }
  void closeLength(std::size_t at) {
    if (ok()) StoreBe32(out_.data() + at, static_cast<uint32_t>(size() - at));
  }

  // Cuts the string to what was written.
  void finish() { out_.resize(size()); }

 private:
  // Out of line: once the string has served a layout this long, it is not reached.
  [[gnu::noinline]] char* grow(std::size_t n) {
    const std::size_t used = size();
    if (failed_ || n > limit_ - used) {
      fail();
      return nullptr;
    }
    out_.resize(used + n);
    at_ = out_.data() + used + n;
    end_ = at_;
    return out_.data() + used;
  }
  // Every later append finds no room and comes to grow(), which refuses it.
  void fail() {
    failed_ = true;
    end_ = at_;
  }

  std::string& out_;
  std::size_t limit_;
  char* at_;
  char* end_;
  bool failed_ = false;
};

}  // namespace cw::wire
