#pragma once

// A bounded view of received bytes. Every getter checks that what it takes
// lies inside the view, advances only when it does, and returns whether it
// did; nothing ever reads past the end the view was given.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/big_endian.h"

namespace cw::wire {

// LV fields: a 4-byte big-endian length that counts itself, then the value.
inline constexpr std::size_t kLvHeader = 4;

// The value length an LV field's length word gives. A word of 4 or less (the
// gateway writes 4 for an empty value) gives an empty value.
constexpr std::size_t LvValueLength(int32_t word) {
  return word > static_cast<int32_t>(kLvHeader) ? static_cast<std::size_t>(word) - kLvHeader : 0;
}

class Reader {
 public:
  Reader() = default;
  // A null `data` or a negative length gives an empty view.
  Reader(const char* data, std::size_t len) : start_(data), cur_(data), end_(data == nullptr ? data : data + len) {}
  Reader(const char* data, int len) : Reader(data, len > 0 ? static_cast<std::size_t>(len) : 0) {}

  const char* data() const { return cur_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - cur_); }
  bool empty() const { return cur_ == end_; }
  // Bytes taken since the view was made.
  std::size_t consumed() const { return static_cast<std::size_t>(cur_ - start_); }
  std::string_view view() const { return {cur_, size()}; }

  bool u8(uint8_t& v) {
    if (size() < 1) return false;
    v = static_cast<uint8_t>(*cur_++);
    return true;
  }

  bool be32(uint32_t& v) {
    if (size() < 4) return false;
    v = LoadBe32(cur_);
    cur_ += 4;
    return true;
  }

  bool be32(int32_t& v) {
    uint32_t u = 0;
    if (!be32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }

  // The next n bytes as a view of their own.
  bool bytes(std::size_t n, Reader& out) {
    if (size() < n) return false;
    out = Reader(cur_, n);
    cur_ += n;
    return true;
  }

  bool skip(std::size_t n) {
    if (size() < n) return false;
    cur_ += n;
    return true;
  }

  // One LV field; `value` views its bytes (LvValueLength of its word: an
  // empty value takes only the word).
  bool lv(Reader& value) {
    Reader at = *this;
    int32_t word = 0;
    if (!at.be32(word) || !at.bytes(LvValueLength(word), value)) return false;
    *this = at;
    return true;
  }

 private:
  const char* start_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace cw::wire
