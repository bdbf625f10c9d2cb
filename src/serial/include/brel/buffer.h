// Byte buffers under the tagged codec: a growable writer that owns its bytes
// and a bounded reader that only views somebody else's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace brel {

// Marks a type as a codec structure. Structures derive from it publicly; the
// streams pick their structure overloads from that relation at compile time.
class KviStructBase {
 public:
  KviStructBase() = default;
  ~KviStructBase() = default;
};

namespace detail {

// Stops the process with a message. Used where carrying on would mean writing
// past an array (the writer's size limit) or working without memory; the codec
// raises no exceptions, so there is no error value to hand back from an append.
[[noreturn]] inline void fatal(const char* what) noexcept {
  std::fputs("brel: fatal: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace detail

// Growable byte array that the encoder appends to. Growth allocates exactly
// twice the size asked for, so appending is amortised constant time per byte.
// The array never shrinks; reset() keeps it for reuse.
class BufferWriter {
 public:
  // Largest number of bytes a writer holds: twice it must fit in 32 bits.
  static constexpr std::uint32_t kMaxLength = 0x7FFFFFFFu;

  BufferWriter() noexcept = default;
  ~BufferWriter() { delete[] storage_; }

  // A copy would share the array; moving hands it over.
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;
  BufferWriter(BufferWriter&& other) noexcept
      : storage_(other.storage_), length_(other.length_), capacity_(other.capacity_) {
    other.storage_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
  }
  BufferWriter& operator=(BufferWriter&& other) noexcept {
    if (this != &other) {
      delete[] storage_;
      storage_ = other.storage_;
      length_ = other.length_;
      capacity_ = other.capacity_;
      other.storage_ = nullptr;
      other.length_ = 0;
      other.capacity_ = 0;
    }
    return *this;
  }

  // Makes the capacity at least n bytes. Asking for more than kMaxLength
  // stops the process with a message.
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }

  // Appends n bytes.
  void writeBuf(const void* src, std::size_t n) {
    if (n == 0) return;
    if (n > capacity_ - length_) {
      if (n > kMaxLength - length_) tooLarge();
      grow(length_ + n);
    }
    std::memcpy(storage_ + length_, src, n);
    length_ += static_cast<std::uint32_t>(n);
  }

  void reset() noexcept { length_ = 0; }

  // Null until the first growth. Valid until the next growth or destruction.
  const char* getBuffer() const noexcept { return storage_; }
  std::uint32_t getLength() const noexcept { return length_; }
  std::uint32_t getCapacity() const noexcept { return capacity_; }

 protected:
  // Appends one byte; the streams' most frequent operation.
  void writeByte(unsigned char b) {
    if (length_ == capacity_) {
      if (length_ == kMaxLength) tooLarge();
      grow(std::size_t{length_} + 1);
    }
    storage_[length_++] = static_cast<char>(b);
  }

  // Makes room for n more bytes (growing by the same rule as writeBuf) and
  // returns where they go. The caller stores up to n bytes there and then
  // counts the ones it stored with commit().
  char* room(std::size_t n) {
    if (n > capacity_ - length_) {
      if (n > kMaxLength - length_) tooLarge();
      grow(length_ + n);
    }
    return storage_ + length_;
  }
  void commit(std::uint32_t n) noexcept { length_ += n; }

 private:
  [[noreturn]] static void tooLarge() noexcept { detail::fatal("BufferWriter would exceed 2147483647 bytes"); }

  // Cold path: a new array of exactly 2 * n bytes, keeping the written bytes.
  [[gnu::noinline]] void grow(std::size_t n) {
    if (n > kMaxLength) tooLarge();
    const std::size_t cap = 2 * n;
    char* fresh = new (std::nothrow) char[cap];
    if (fresh == nullptr) detail::fatal("BufferWriter out of memory");
    if (length_ != 0) std::memcpy(fresh, storage_, length_);
    delete[] storage_;
    storage_ = fresh;
    capacity_ = static_cast<std::uint32_t>(cap);
  }

  char* storage_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

// Cursor over a byte range owned by the caller. It never reads outside the
// range; running past the end shows only through the position, which may pass
// the size (it saturates instead of wrapping, so a huge skip can never bring
// already-read bytes back into view).
class BufferReader {
 public:
  BufferReader() noexcept = default;

  void setBuffer(const void* data, std::uint32_t length) noexcept {
    data_ = static_cast<const char*>(data);
    size_ = length;
    position_ = 0;
  }
  // The vector must stay alive and unchanged while it is read. A vector
  // longer than 2^32 - 1 bytes is seen through its first 2^32 - 1 bytes.
  void setBuffer(const std::vector<char>& v) noexcept {
    setBuffer(v.data(), v.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v.size()));
  }

  void reset() noexcept { position_ = 0; }

  // Copies len bytes from position + offset when they all lie in the range;
  // otherwise copies nothing. Never moves the position.
  void peekBuf(void* dst, std::uint32_t len, std::uint32_t offset = 0) const noexcept {
    if (inRange(len, offset) && len != 0) std::memcpy(dst, data_ + position_ + offset, len);
  }

  // peekBuf at offset 0, then advances by len whether or not anything was copied.
  void readBuf(void* dst, std::uint32_t len) noexcept {
    peekBuf(dst, len, 0);
    skip(len);
  }

  // Advances by n with no check against the size (saturating at 2^32 - 1).
  void skip(std::uint32_t n) noexcept {
    const std::uint32_t room = UINT32_MAX - position_;
    position_ = n > room ? UINT32_MAX : position_ + n;
  }

  bool hasEnd() const noexcept { return position_ >= size_; }

  std::uint32_t getPosition() const noexcept { return position_; }
  std::uint32_t getSize() const noexcept { return size_; }
  // Bytes left before the end; 0 once the position reached or passed it.
  std::uint32_t remaining() const noexcept { return position_ < size_ ? size_ - position_ : 0; }
  // True when len bytes starting offset bytes ahead all lie in the range.
  // Computed in 64 bits so that no operand can wrap around.
  bool inRange(std::uint32_t len, std::uint32_t offset = 0) const noexcept {
    return std::uint64_t{position_} + offset + len <= size_;
  }

 protected:
  // Start of the unread bytes; only meaningful after inRange() said yes.
  const char* cursor() const noexcept { return data_ + position_; }

 private:
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t position_ = 0;
};

}  // namespace brel
