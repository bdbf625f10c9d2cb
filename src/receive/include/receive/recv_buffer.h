#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cw {

// Received bytes not yet consumed. Packets are cut off the front by moving a
// read offset; the live bytes move to the front only when the tail runs out of
// room, so consuming a chunk of many packets costs time linear in its size.
class RecvBuffer {
 public:
  RecvBuffer() = default;
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;

  const char* data() const { return storage_.get() + begin_; }
  std::size_t size() const { return end_ - begin_; }

  // Both throw std::bad_alloc when the bytes cannot be held; the buffer is
  // then unchanged.
  void append(const char* bytes, std::size_t n);
  // Room for n more bytes at the end, to be filled in place and then counted
  // with appended(n). The pointer is valid until the next change of the buffer.
  char* appendSpace(std::size_t n);
  void appended(std::size_t n) { end_ += n; }
  // Removes min(n, size()) bytes from the front.
  void consume(std::size_t n) {
    if (n >= size()) {
      begin_ = end_ = 0;
    } else {
      begin_ += n;
    }
  }
  // Drops everything; a large array is given back to the heap.
  void clear();

  // The largest array the buffer ever asks for.
  static constexpr std::size_t kMaxCapacity = PTRDIFF_MAX;
  // The capacity of the array that holds `live` bytes and `n` more, when the
  // current one (`capacity`) does not: at least 4096 and, room permitting,
  // twice what is needed, doubling the current capacity so that appending
  // costs amortised constant time per byte. Never wraps, on any width of
  // size_t; 0 when live + n exceeds kMaxCapacity.
  static std::size_t GrownCapacity(std::size_t capacity, std::size_t live, std::size_t n) noexcept;

 private:
  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace cw
