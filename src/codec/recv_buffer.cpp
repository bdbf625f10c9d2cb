#include "codec/recv_buffer.h"

#include <cstring>

namespace cw {
namespace {
// Arrays up to this size are kept across clear() for the next connection.
constexpr std::size_t kKeepAcrossClear = std::size_t{64} * 1024;
constexpr std::size_t kMinCapacity = 4096;
}  // namespace

void RecvBuffer::append(const char* bytes, std::size_t n) {
  if (n == 0) return;
  std::memcpy(appendSpace(n), bytes, n);
  appended(n);
}

char* RecvBuffer::appendSpace(std::size_t n) {
  const std::size_t live = size();
  if (n > capacity_ - end_) {
    const std::size_t needed = live + n;
    if (needed <= capacity_ / 2) {
      // At least half the array is free once the live bytes move to the front,
      // so each byte is moved a bounded number of times on average.
      std::memmove(storage_.get(), data(), live);
    } else {
      std::size_t capacity = capacity_ < kMinCapacity ? kMinCapacity : capacity_;
      while (capacity < needed * 2) capacity *= 2;
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (live != 0) std::memcpy(grown.get(), data(), live);
      storage_ = std::move(grown);
      capacity_ = capacity;
    }
    begin_ = 0;
    end_ = live;
  }
  return storage_.get() + end_;
}

void RecvBuffer::consume(std::size_t n) {
  if (n >= size()) {
    begin_ = end_ = 0;
  } else {
    begin_ += n;
  }
}

void RecvBuffer::clear() {
  begin_ = end_ = 0;
  if (capacity_ > kKeepAcrossClear) {
    storage_.reset();
    capacity_ = 0;
  }
}

}  // namespace cw
