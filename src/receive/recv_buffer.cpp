#include "receive/recv_buffer.h"

#include <cstring>
#include <new>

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

std::size_t RecvBuffer::GrownCapacity(std::size_t capacity, std::size_t live, std::size_t n) noexcept {
  if (live > kMaxCapacity || n > kMaxCapacity - live) return 0;
  const std::size_t needed = live + n;
  const std::size_t wanted = needed <= kMaxCapacity / 2 ? needed * 2 : kMaxCapacity;
  std::size_t grown = capacity < kMinCapacity ? kMinCapacity : capacity;
  while (grown < wanted) grown = grown <= kMaxCapacity / 2 ? grown * 2 : kMaxCapacity;
  return grown;
}

char* RecvBuffer::appendSpace(std::size_t n) {
  const std::size_t live = size();
  if (n > capacity_ - end_) {
    if (n <= capacity_ / 2 && live <= capacity_ / 2 - n) {
      // At least half the array is free once the live bytes move to the front,
      // so each byte is moved a bounded number of times on average.
      std::memmove(storage_.get(), data(), live);
    } else {
      const std::size_t capacity = GrownCapacity(capacity_, live, n);
      if (capacity == 0) throw std::bad_alloc();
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

void RecvBuffer::clear() {
  begin_ = end_ = 0;
  if (capacity_ > kKeepAcrossClear) {
    storage_.reset();
    capacity_ = 0;
  }
}

}  // namespace cw
