// Tagged field streams: every value is one field, a head carrying a tag and a
// 4-bit type code followed by a payload whose form the type code fixes.
// Integers take the fewest bytes that hold them, zero takes none, and every
// field can be skipped without knowing its meaning.
//
// Writer requirements: reserve, writeBuf, getLength, getBuffer, reset and a
// writeByte(unsigned char) reachable from a derived class (BufferWriter).
// Reader requirements: the BufferReader operations plus remaining(),
// inRange() and a cursor() reachable from a derived class.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "brel/buffer.h"

namespace brel {

// Type codes of the field head.
enum KviType : std::uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kFixed8a = 3,  // 8-byte value, only skipped
  kFixed4 = 4,   // 4-byte value, only skipped
  kFixed8b = 5,  // 8-byte value, only skipped
  kString1 = 6,
  kString4 = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kSimpleList = 13,
};

// Strings longer than this are neither written nor read.
inline constexpr std::uint32_t kMaxStringLength = 104857600u;

// Nesting of structures, lists and maps that a read or a skip follows. A level
// beyond this counts as the end of the data, so hostile input cannot exhaust
// the stack.
inline constexpr std::uint32_t kMaxNestingDepth = 100;

// A decoded field head.
struct HeadRecord {
  std::uint8_t type = 0;
  std::uint8_t tag = 0;
};

// Gives the attribute store the class name of a structure type: the module
// name, a full stop, and the type name, as the type's static className()
// returns it.
template <class T>
struct Class__ {
  static std::string name() { return std::string(T::className()); }
};

template <class T>
concept KviStruct = std::derived_from<T, KviStructBase>;

namespace detail {

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

inline std::uint16_t loadBE16(const char* p) noexcept {
  return static_cast<std::uint16_t>((static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8) |
                                    static_cast<unsigned char>(p[1]));
}
inline std::uint32_t loadBE32(const char* p) noexcept {
  return (std::uint32_t{static_cast<unsigned char>(p[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(p[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(p[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(p[3])};
}
inline char byteOf(std::uint32_t v, unsigned shift) noexcept {
  return static_cast<char>(static_cast<unsigned char>((v >> shift) & 0xFFu));
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Output stream
// ---------------------------------------------------------------------------

template <class Writer>
class KviOutputStream : public Writer {
 public:
  KviOutputStream() = default;

  void write(char v, std::uint8_t tag) {
    if (v == 0) {
      writeHead(kZero, tag);
    } else {
      char buf[3];
      const std::size_t n = putHead(buf, kInt8, tag);
      buf[n] = v;
      this->writeBuf(buf, n + 1);
    }
  }

  void write(std::int16_t v, std::uint8_t tag) {
    if (v >= -128 && v <= 127) {
      write(static_cast<char>(static_cast<std::int8_t>(v)), tag);
    } else {
      char buf[4];
      const std::size_t n = putHead(buf, kInt16, tag);
      const auto u = static_cast<std::uint16_t>(v);
      buf[n] = detail::byteOf(u, 8);
      buf[n + 1] = detail::byteOf(u, 0);
      this->writeBuf(buf, n + 2);
    }
  }

  void write(std::int32_t v, std::uint8_t tag) {
    if (v >= -32768 && v <= 32767) {
      write(static_cast<std::int16_t>(v), tag);
    } else {
      char buf[6];
      const std::size_t n = putHead(buf, kInt32, tag);
      const auto u = static_cast<std::uint32_t>(v);
      buf[n] = detail::byteOf(u, 24);
      buf[n + 1] = detail::byteOf(u, 16);
      buf[n + 2] = detail::byteOf(u, 8);
      buf[n + 3] = detail::byteOf(u, 0);
      this->writeBuf(buf, n + 4);
    }
  }

  // Up to 255 bytes: short form; up to kMaxStringLength: long form; longer:
  // nothing is written at all.
  void write(const std::string& s, std::uint8_t tag) { writeString(s.data(), s.size(), tag); }

  // A byte vector is written raw: code 13, an inner head 0x00, the count, the bytes.
  void write(const std::vector<char>& v, std::uint8_t tag) {
    const std::size_t n = v.size();
    checkCount(n);
    this->reserve(std::size_t{this->getLength()} + n + 8);
    writeHead(kSimpleList, tag);
    this->writeByte(0x00);
    write(static_cast<std::int32_t>(n), 0);
    this->writeBuf(v.data(), n);
  }

  // Any other vector is a list: code 9, the count, each element with tag 0.
  template <class T, class A>
  void write(const std::vector<T, A>& v, std::uint8_t tag) {
    checkCount(v.size());
    writeHead(kList, tag);
    write(static_cast<std::int32_t>(v.size()), 0);
    for (const auto& e : v) write(e, 0);
  }

  // Maps: code 8, the count, then in ascending key order key (tag 0) and value (tag 1).
  template <class K, class V, class C, class A>
  void write(const std::map<K, V, C, A>& m, std::uint8_t tag) {
    checkCount(m.size());
    writeHead(kMap, tag);
    write(static_cast<std::int32_t>(m.size()), 0);
    for (const auto& [k, val] : m) {
      write(k, 0);
      write(val, 1);
    }
  }

  template <KviStruct T>
  void write(const T& s, std::uint8_t tag) {
    writeHead(kStructBegin, tag);
    s.writeTo(*this);
    this->writeByte(0x0B);
  }

  // Field head alone; the payload is the caller's.
  void writeHead(std::uint8_t type, std::uint8_t tag) {
    if (tag < 15) {
      this->writeByte(static_cast<unsigned char>((tag << 4) | type));
    } else {
      const char buf[2] = {static_cast<char>(0xF0 | type), static_cast<char>(tag)};
      this->writeBuf(buf, 2);
    }
  }

 private:
  static std::size_t putHead(char* buf, std::uint8_t type, std::uint8_t tag) noexcept {
    if (tag < 15) {
      buf[0] = static_cast<char>((tag << 4) | type);
      return 1;
    }
    buf[0] = static_cast<char>(0xF0 | type);
    buf[1] = static_cast<char>(tag);
    return 2;
  }

  // A container count is written as a signed 32-bit integer; one that does not
  // fit could never be written within the writer's limit anyway.
  static void checkCount(std::size_t n) noexcept {
    if (n > BufferWriter::kMaxLength) detail::fatal("container too large to encode");
  }

  void writeString(const char* p, std::size_t len, std::uint8_t tag) {
    if (len <= 255) {
      char buf[3];
      const std::size_t n = putHead(buf, kString1, tag);
      buf[n] = static_cast<char>(static_cast<unsigned char>(len));
      this->reserve(std::size_t{this->getLength()} + n + 1 + len);
      this->writeBuf(buf, n + 1);
      this->writeBuf(p, len);
    } else if (len <= kMaxStringLength) {
      char buf[6];
      const std::size_t n = putHead(buf, kString4, tag);
      const auto u = static_cast<std::uint32_t>(len);
      buf[n] = detail::byteOf(u, 24);
      buf[n + 1] = detail::byteOf(u, 16);
      buf[n + 2] = detail::byteOf(u, 8);
      buf[n + 3] = detail::byteOf(u, 0);
      this->reserve(std::size_t{this->getLength()} + n + 4 + len);
      this->writeBuf(buf, n + 4);
      this->writeBuf(p, len);
    }
  }
};

// ---------------------------------------------------------------------------
// Input stream
// ---------------------------------------------------------------------------

template <class Reader>
class KviInputStream : public Reader {
 public:
  KviInputStream() = default;

  // -- integers -------------------------------------------------------------

  void read(char& v, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    switch (h.type) {
      case kZero:
        v = 0;
        return;
      case kInt8:
        if (this->inRange(1)) v = this->cursor()[0];
        this->skip(1);
        return;
      default:
        skipField(h.type);
    }
  }

  void read(std::int16_t& v, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    switch (h.type) {
      case kZero:
        v = 0;
        return;
      case kInt8:
        if (this->inRange(1)) v = static_cast<std::int8_t>(this->cursor()[0]);
        this->skip(1);
        return;
      case kInt16:
        if (this->inRange(2)) v = static_cast<std::int16_t>(detail::loadBE16(this->cursor()));
        this->skip(2);
        return;
      default:
        skipField(h.type);
    }
  }

  void read(std::int32_t& v, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    switch (h.type) {
      case kZero:
        v = 0;
        return;
      case kInt8:
        if (this->inRange(1)) v = static_cast<std::int8_t>(this->cursor()[0]);
        this->skip(1);
        return;
      case kInt16:
        if (this->inRange(2)) v = static_cast<std::int16_t>(detail::loadBE16(this->cursor()));
        this->skip(2);
        return;
      case kInt32:
        if (this->inRange(4)) v = static_cast<std::int32_t>(detail::loadBE32(this->cursor()));
        this->skip(4);
        return;
      default:
        skipField(h.type);
    }
  }

  // -- strings --------------------------------------------------------------

  // A refused long length (above kMaxStringLength) or a mismatched type leaves
  // the target unchanged and skips the rest of the field.
  void read(std::string& s, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    std::uint32_t len;
    if (h.type == kString1) {
      if (!this->inRange(1)) return toEnd();
      len = static_cast<unsigned char>(this->cursor()[0]);
      this->skip(1);
    } else if (h.type == kString4) {
      if (!this->inRange(4)) return toEnd();
      len = detail::loadBE32(this->cursor());
      this->skip(4);
      if (len > kMaxStringLength) return this->skip(len);
    } else {
      return skipField(h.type);
    }
    // Only bytes that are there are taken, straight from the range into the
    // target: no temporary buffer, no allocation beyond the data.
    if (this->inRange(len)) s.assign(this->cursor(), len);
    this->skip(len);
  }

  // -- byte vectors ---------------------------------------------------------

  // Raw form (code 13) or list of bytes (code 9). A count that the remaining
  // data cannot hold ends the read with the vector unchanged and the reader at
  // its end; a list of bytes cut short keeps the elements read completely.
  void read(std::vector<char>& v, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type == kSimpleList) {
      HeadRecord inner;
      if (!readHead(inner)) return;
      if (inner.type != kInt8) return skipField(inner.type);
      const std::int32_t count = readCount();
      if (count < 0) return;
      const auto n = static_cast<std::uint32_t>(count);
      if (!this->inRange(n)) return toEnd();
      v.assign(this->cursor(), this->cursor() + n);
      this->skip(n);
    } else if (h.type == kList) {
      DepthGuard guard(*this);
      if (!guard.ok()) return;
      const std::int32_t count = readCount();
      if (count < 0) return;
      const auto n = static_cast<std::uint32_t>(count);
      // Every element takes at least its head byte.
      if (n > this->remaining()) return toEnd();
      v.assign(n, 0);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t before = this->getPosition();
        read(v[i], 0, true);
        if (overran()) {
          v.resize(i);
          return;
        }
        if (this->getPosition() == before) break;  // the rest would stay 0 just the same
      }
    } else {
      skipField(h.type);
    }
  }

  // -- other lists ----------------------------------------------------------

  // Lists of any other element type (code 9). Elements are read into fresh
  // default values; a list cut short keeps the elements read completely.
  template <class T, class A>
  void read(std::vector<T, A>& v, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type != kList) return skipField(h.type);
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    const std::int32_t count = readCount();
    if (count < 0) return;
    const auto n = static_cast<std::uint32_t>(count);
    if (n > this->remaining()) return toEnd();
    v.clear();
    v.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t before = this->getPosition();
      T e{};
      read(e, 0, true);
      if (overran()) return;
      v.push_back(std::move(e));
      // An element that consumed nothing would repeat for every later one.
      if (this->getPosition() == before) break;
    }
  }

  // -- maps -----------------------------------------------------------------

  // The map is cleared once a valid count has been read. Entries come in with
  // fresh default keys and values; a key already present keeps its first
  // value. An entry cut short by the end of the data is not inserted.
  template <class K, class V, class C, class A>
  void read(std::map<K, V, C, A>& m, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type != kMap) return skipField(h.type);
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    const std::int32_t count = readCount();
    if (count < 0) return;
    // The old entries move aside in one swap; their nodes (and the capacity
    // of their strings) are reused for the new entries instead of being freed
    // and allocated again. Whatever is not reused goes when `old` does.
    std::map<K, V, C, A> old;
    old.swap(m);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t before = this->getPosition();
      if (!old.empty()) {
        auto node = old.extract(old.begin());
        resetValue(node.key());
        resetValue(node.mapped());
        read(node.key(), 0, true);
        read(node.mapped(), 1, true);
        if (overran()) break;
        m.insert(m.end(), std::move(node));
      } else {
        K k{};
        V val{};
        read(k, 0, true);
        read(val, 1, true);
        if (overran()) break;
        m.emplace_hint(m.end(), std::move(k), std::move(val));
      }
      // An entry that consumed nothing would repeat, and be dropped as a
      // duplicate, for every remaining count.
      if (this->getPosition() == before) break;
    }
  }

  // -- structures -----------------------------------------------------------

  // Code 10 only: the structure's readFrom, then everything up to its end.
  template <KviStruct T>
  void read(T& s, std::uint8_t tag, bool required = false) {
    (void)required;
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type != kStructBegin) return skipField(h.type);
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    s.readFrom(*this);
    skipToStructEndAt();
  }

  // -- positioning ----------------------------------------------------------

  // Peeks the head at the position without consuming it. Returns its length
  // in bytes, or 0 when the data ends inside it.
  std::uint32_t peekHead(HeadRecord& h) const noexcept {
    if (!this->inRange(1)) return 0;
    const auto b = static_cast<unsigned char>(this->cursor()[0]);
    h.type = static_cast<std::uint8_t>(b & 0x0Fu);
    if ((b >> 4) != 15) {
      h.tag = static_cast<std::uint8_t>(b >> 4);
      return 1;
    }
    if (!this->inRange(2)) return 0;
    h.tag = static_cast<std::uint8_t>(this->cursor()[1]);
    return 2;
  }

  // Consumes a head. An incomplete one moves the reader to its end.
  bool readHead(HeadRecord& h) noexcept {
    const std::uint32_t n = peekHead(h);
    if (n == 0) {
      toEnd();
      return false;
    }
    this->skip(n);
    return true;
  }

  // Moves to the head of the field with this tag, skipping lower-tagged
  // fields; stops at a higher tag or at the structure end. The head found is
  // not consumed.
  bool skipToTag(std::uint8_t tag) {
    HeadRecord h;
    return findTag(tag, h) != 0;
  }

  // Consumes fields up to and including the structure end of this level.
  void skipToStructEnd() {
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    skipToStructEndAt();
  }

  // Consumes one whole field, head and payload.
  void skipField() {
    HeadRecord h;
    if (readHead(h)) skipField(h.type);
  }

  // Consumes the payload of a field whose head was already consumed.
  void skipField(std::uint8_t type) {
    switch (type) {
      case kInt8:
        return this->skip(1);
      case kInt16:
        return this->skip(2);
      case kInt32:
      case kFixed4:
        return this->skip(4);
      case kFixed8a:
      case kFixed8b:
        return this->skip(8);
      case kString1: {
        if (!this->inRange(1)) return toEnd();
        const auto len = static_cast<unsigned char>(this->cursor()[0]);
        return this->skip(1u + len);
      }
      case kString4: {
        if (!this->inRange(4)) return toEnd();
        const std::uint32_t len = detail::loadBE32(this->cursor());
        this->skip(4);
        return this->skip(len);
      }
      case kMap:
      case kList: {
        DepthGuard guard(*this);
        if (!guard.ok()) return;
        const std::int32_t count = readCount();
        if (count <= 0) return;
        std::uint64_t fields = static_cast<std::uint64_t>(count) * (type == kMap ? 2u : 1u);
        while (fields-- != 0 && !this->hasEnd()) skipField();
        return;
      }
      case kStructBegin:
        return skipToStructEnd();
      case kSimpleList: {
        HeadRecord inner;
        if (!readHead(inner) || inner.type != kInt8) return;
        const std::int32_t count = readCount();
        if (count > 0) this->skip(static_cast<std::uint32_t>(count));
        return;
      }
      default:  // 11, 12 and the unused 14, 15 carry no payload
        return;
    }
  }

  // Reads sizeof(T) raw bytes at the position, in the order they lie; no head
  // and no byte-order change. Bytes that are not there read as zero.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  T readByType() noexcept {
    T value{};
    this->readBuf(&value, sizeof(T));
    return value;
  }

 private:
  // Counts levels of nesting for the life of one container or structure.
  class DepthGuard {
   public:
    explicit DepthGuard(KviInputStream& s) noexcept : s_(s), ok_(++s.depth_ <= kMaxNestingDepth) {
      if (!ok_) s_.toEnd();
    }
    ~DepthGuard() { --s_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const noexcept { return ok_; }

   private:
    KviInputStream& s_;
    bool ok_;
  };

  // skipToTag that also hands back the head found and its length (0 when
  // the field is missing).
  std::uint32_t findTag(std::uint8_t tag, HeadRecord& h) {
    for (;;) {
      const std::uint32_t n = peekHead(h);
      if (n == 0) return 0;
      if (h.tag >= tag || h.type == kStructEnd) return (h.type != kStructEnd && h.tag == tag) ? n : 0;
      this->skip(n);
      skipField(h.type);
    }
  }

  // skipToTag, and on success consumes the head. A field that is missing
  // because the data ended (rather than because a higher tag or the structure
  // end came first) also marks the data as cut off, so that a container or
  // structure being read around it never takes the untouched target for data.
  bool takeField(std::uint8_t tag, HeadRecord& h) {
    const std::uint32_t n = findTag(tag, h);
    if (n != 0) {
      this->skip(n);
      return true;
    }
    if (peekHead(h) == 0) toEnd();
    return false;
  }

  void skipToStructEndAt() {
    HeadRecord h;
    while (readHead(h)) {
      if (h.type == kStructEnd) return;
      skipField(h.type);
    }
  }

  // A container count: a 32-bit integer field with tag 0. -1 when it is
  // missing or unreadable, which ends the container.
  std::int32_t readCount() {
    std::int32_t count = -1;
    read(count, 0, true);
    return overran() ? -1 : count;
  }

  // The data ended inside a field: the reader was moved beyond its size.
  bool overran() const noexcept { return this->getPosition() > this->getSize(); }

  // Treats the rest of the data as cut off: later reads find nothing, and the
  // container reads in progress see the overrun and stop.
  void toEnd() noexcept { this->skip(this->remaining() + 1); }

  template <class T>
  static void resetValue(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      v.clear();
    } else if constexpr (detail::IsStdVector<T>::value || detail::IsStdMap<T>::value) {
      v.clear();
    } else {
      v = T{};
    }
  }

  std::uint32_t depth_ = 0;
};

}  // namespace brel
