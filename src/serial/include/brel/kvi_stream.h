// Tagged field streams: every value is one field, a head carrying a tag and a
// 4-bit type code followed by a payload whose form the type code fixes.
// Integers take the fewest bytes that hold them, zero takes none, and every
// field can be skipped without knowing its meaning.
//
// Writer requirements: reserve, writeBuf, getLength, getBuffer, reset, and
// writeByte, room and commit reachable from a derived class (BufferWriter).
// Reader requirements: the BufferReader operations plus remaining(),
// inRange() and a cursor() reachable from a derived class.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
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
         (std::uint32_t{static_cast<unsigned char>(p[2])} << 8) | std::uint32_t{static_cast<unsigned char>(p[3])};
}
inline char byteOf(std::uint32_t v, unsigned shift) noexcept {
  return static_cast<char>(static_cast<unsigned char>((v >> shift) & 0xFFu));
}
// Stores v big-endian in the four bytes at p, whatever the host byte order.
inline void storeBE32(char* p, std::uint32_t v) noexcept {
  p[0] = byteOf(v, 24);
  p[1] = byteOf(v, 16);
  p[2] = byteOf(v, 8);
  p[3] = byteOf(v, 0);
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping
// fixed-size moves that compile to plain loads and stores.
template <class Word>
inline void copyTwoWords(char* dst, const char* src, std::size_t n) noexcept {
  Word a;
  Word b;
  std::memcpy(&a, src, sizeof a);
  std::memcpy(&b, src + n - sizeof b, sizeof b);
  std::memcpy(dst, &a, sizeof a);
  std::memcpy(dst + n - sizeof b, &b, sizeof b);
}

// Copies n bytes. Short copies, the common case for names and map entries,
// are done as two overlapping moves; longer ones go to memcpy.
inline void copyBytes(char* dst, const char* src, std::size_t n) noexcept {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    copyTwoWords<std::uint64_t>(dst, src, n);
  } else if (n >= 4) {
    copyTwoWords<std::uint32_t>(dst, src, n);
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Types read as raw bytes by readByType.
template <class T>
concept TriviallyCopyable = std::is_trivially_copyable_v<T>;

}  // namespace detail

// ---------------------------------------------------------------------------
// Output stream
// ---------------------------------------------------------------------------

template <class Writer>
class KviOutputStream : public Writer {
 public:
  KviOutputStream() = default;

  // 0 is the head alone (code 12); anything else is code 0 and the byte.
  void write(char v, std::uint8_t tag) { putInt(static_cast<std::int8_t>(v), tag); }
  // Integers take the smallest of the 8-, 16- and 32-bit forms that holds
  // the value, whatever the declared width.
  void write(std::int16_t v, std::uint8_t tag) { putInt(v, tag); }
  void write(std::int32_t v, std::uint8_t tag) { putInt(v, tag); }

  // Up to 255 bytes: short form; up to kMaxStringLength: long form; longer:
  // nothing is written at all.
  void write(const std::string& s, std::uint8_t tag) { writeString(s.data(), s.size(), tag); }

  // A byte vector is written raw: code 13, an inner head 0x00, the count, the bytes.
  void write(const std::vector<char>& v, std::uint8_t tag) {
    const std::size_t n = v.size();
    checkCount(n);
    char* p = this->room(kMaxHead + 1 + kMaxInt + n);
    std::size_t k = putHead(p, kSimpleList, tag);
    p[k++] = 0x00;
    k += putIntAt(p + k, static_cast<std::int32_t>(n), 0);
    detail::copyBytes(p + k, v.data(), n);
    this->commit(static_cast<std::uint32_t>(k + n));
  }

  // Any other vector is a list: code 9, the count, each element with tag 0.
  template <class T, class A>
  void write(const std::vector<T, A>& v, std::uint8_t tag) {
    checkCount(v.size());
    writeHead(kList, tag);
    putInt(static_cast<std::int32_t>(v.size()), 0);
    for (const auto& e : v) write(e, 0);
  }

  // Maps: code 8, the count, then in ascending key order key (tag 0) and value (tag 1).
  template <class K, class V, class C, class A>
  void write(const std::map<K, V, C, A>& m, std::uint8_t tag) {
    checkCount(m.size());
    writeHead(kMap, tag);
    putInt(static_cast<std::int32_t>(m.size()), 0);
    for (const auto& [k, val] : m) {
      write(k, 0);
      write(val, 1);
    }
  }

  // Structures: code 10, the structure's own fields, the end byte 0x0B.
  template <KviStruct T>
  void write(const T& s, std::uint8_t tag) {
    writeHead(kStructBegin, tag);
    s.writeTo(*this);
    this->writeByte(0x0B);
  }

  // Field head alone; the payload is the caller's.
  void writeHead(std::uint8_t type, std::uint8_t tag) {
    this->commit(static_cast<std::uint32_t>(putHead(this->room(kMaxHead), type, tag)));
  }

 private:
  static constexpr std::size_t kMaxHead = 2;  // head bytes
  static constexpr std::size_t kMaxInt = 6;   // head and payload of an integer field

  static std::size_t putHead(char* p, std::uint8_t type, std::uint8_t tag) noexcept {
    if (tag < 15) {
      p[0] = static_cast<char>((tag << 4) | type);
      return 1;
    }
    p[0] = static_cast<char>(0xF0 | type);
    p[1] = static_cast<char>(tag);
    return 2;
  }

  // Stores an integer field at p; returns its length.
  static std::size_t putIntAt(char* p, std::int32_t v, std::uint8_t tag) noexcept {
    const auto u = static_cast<std::uint32_t>(v);
    if (v == 0) return putHead(p, kZero, tag);
    if (v >= -128 && v <= 127) {
      const std::size_t n = putHead(p, kInt8, tag);
      p[n] = detail::byteOf(u, 0);
      return n + 1;
    }
    if (v >= -32768 && v <= 32767) {
      const std::size_t n = putHead(p, kInt16, tag);
      p[n] = detail::byteOf(u, 8);
      p[n + 1] = detail::byteOf(u, 0);
      return n + 2;
    }
    const std::size_t n = putHead(p, kInt32, tag);
    detail::storeBE32(p + n, u);
    return n + 4;
  }

  void putInt(std::int32_t v, std::uint8_t tag) {
    this->commit(static_cast<std::uint32_t>(putIntAt(this->room(kMaxInt), v, tag)));
  }

  // A container count is written as a signed 32-bit integer; one that does not
  // fit could never be written within the writer's limit anyway.
  static void checkCount(std::size_t n) noexcept {
    if (n > BufferWriter::kMaxLength) detail::fatal("container too large to encode");
  }

  void writeString(const char* s, std::size_t len, std::uint8_t tag) {
    if (len > kMaxStringLength) return;
    char* p = this->room(kMaxHead + 4 + len);
    std::size_t n;
    if (len <= 255) {
      n = putHead(p, kString1, tag);
      p[n++] = static_cast<char>(static_cast<unsigned char>(len));
    } else {
      const auto u = static_cast<std::uint32_t>(len);
      n = putHead(p, kString4, tag);
      detail::storeBE32(p + n, u);
      n += 4;
    }
    detail::copyBytes(p + n, s, len);
    this->commit(static_cast<std::uint32_t>(n + len));
  }
};

// ---------------------------------------------------------------------------
// Input stream
// ---------------------------------------------------------------------------

// Every read takes the target, the tag and a `required` flag. The flag has no
// effect: a missing field leaves the target unchanged and is not reported
// either way. A field of another type than the target takes also leaves it
// unchanged, and the whole field is skipped so that later fields are found.
template <class Reader>
class KviInputStream : public Reader {
 public:
  KviInputStream() = default;

  // -- integers -------------------------------------------------------------

  // A wire integer narrower than the target widens with its sign; a wider one
  // is a type mismatch.
  void read(char& v, std::uint8_t tag, bool /*required*/ = false) { readInteger(v, tag); }
  void read(std::int16_t& v, std::uint8_t tag, bool /*required*/ = false) { readInteger(v, tag); }
  void read(std::int32_t& v, std::uint8_t tag, bool /*required*/ = false) { readInteger(v, tag); }

  // -- strings --------------------------------------------------------------

  // A refused long length (above kMaxStringLength) or a mismatched type leaves
  // the target unchanged and skips the rest of the field.
  void read(std::string& s, std::uint8_t tag, bool /*required*/ = false) {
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
    if (this->inRange(len)) {
      s.resize(len);
      detail::copyBytes(s.data(), this->cursor(), len);
    }
    this->skip(len);
  }

  // -- byte vectors ---------------------------------------------------------

  // Raw form (code 13) or list of bytes (code 9). A count that the remaining
  // data cannot hold ends the read with the vector unchanged and the reader at
  // its end; a list of bytes cut short keeps the elements read completely.
  void read(std::vector<char>& v, std::uint8_t tag, bool /*required*/ = false) {
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type == kSimpleList) {
      HeadRecord inner;
      if (!readHead(inner)) return;
      // Same stopping point as skipField for this case: nothing more is taken.
      if (inner.type != kInt8) return;
      const std::int32_t count = readCount();
      if (count < 0) return;
      const auto n = static_cast<std::uint32_t>(count);
      if (!this->inRange(n)) return toEnd();
      v.assign(this->cursor(), this->cursor() + n);
      this->skip(n);
    } else if (h.type == kList) {
      DepthGuard guard(*this);
      std::uint32_t n = 0;
      if (!guard.ok() || !readListCount(n)) return;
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
  void read(std::vector<T, A>& v, std::uint8_t tag, bool /*required*/ = false) {
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type != kList) return skipField(h.type);
    DepthGuard guard(*this);
    std::uint32_t n = 0;
    if (!guard.ok() || !readListCount(n)) return;
    v.clear();
    // Reserve no more memory than the remaining bytes; a list that really is
    // longer grows as its elements arrive, each of which takes wire bytes.
    v.reserve(std::min<std::size_t>(n, this->remaining() / sizeof(T) + 1));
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
  void read(std::map<K, V, C, A>& m, std::uint8_t tag, bool /*required*/ = false) {
    HeadRecord h;
    if (!takeField(tag, h)) return;
    if (h.type != kMap) return skipField(h.type);
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    const std::int32_t count = readCount();
    if (count < 0) return;
    // The result is as if the map were cleared and every entry inserted in
    // turn. While the keys read match the old keys in order, which is what
    // decoding the same kind of data again gives, the old entries are
    // overwritten in place, with no tree operations and no allocation.
    // [begin, keep) then holds the new entries and [keep, end) what is left of
    // the old ones; the first key that does not match drops the rest of the
    // old entries and the read goes on with plain inserts.
    auto keep = m.begin();
    bool inPlace = true;
    K k{};
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t before = this->getPosition();
      resetValue(k);
      read(k, 0, true);
      if (inPlace && (keep == m.end() || !sameKey(m.key_comp(), keep->first, k))) {
        keep = m.erase(keep, m.end());
        inPlace = false;
      }
      if (inPlace) {
        resetValue(keep->second);
        read(keep->second, 1, true);
        if (overran()) break;  // the entry cut short goes with the rest below
        ++keep;
      } else {
        V val{};
        read(val, 1, true);
        if (overran()) break;
        m.emplace_hint(m.end(), std::move(k), std::move(val));  // a key already there keeps its first value
      }
      // An entry that consumed nothing would repeat, and be dropped as a
      // duplicate, for every remaining count.
      if (this->getPosition() == before) break;
    }
    if (inPlace) m.erase(keep, m.end());
  }

  // -- structures -----------------------------------------------------------

  // Code 10 only: the structure's readFrom, then everything up to its end.
  template <KviStruct T>
  void read(T& s, std::uint8_t tag, bool /*required*/ = false) {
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
      case kInt8: return this->skip(1);
      case kInt16: return this->skip(2);
      case kInt32:
      case kFixed4: return this->skip(4);
      case kFixed8a:
      case kFixed8b: return this->skip(8);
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
      case kStructBegin: return skipToStructEnd();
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
  template <detail::TriviallyCopyable T>
  T readByType() noexcept {
    T value{};
    this->readBuf(&value, sizeof(T));
    return value;
  }

  // -- outcome --------------------------------------------------------------

  // True once a read ran into the end of the data: a field cut short, or a
  // field looked for after the last one the data holds. Later reads then find
  // nothing. setBuffer() and reset() clear it.
  bool overran() const noexcept { return this->getPosition() > this->getSize(); }
  // No read so far ran into the end of the data: every field asked for was
  // found whole, or was passed over by a higher tag or a structure end.
  bool ok() const noexcept { return !overran(); }

 private:
  template <typename T>
  void readInteger(T& v, std::uint8_t tag) {
    HeadRecord h;
    if (!takeField(tag, h)) return;
    switch (h.type) {
      case kZero: v = 0; return;
      case kInt8: readWireInteger<std::int8_t>(v); return;
      case kInt16:
        if (readWireInteger<std::int16_t>(v)) return;
        break;
      case kInt32:
        if (readWireInteger<std::int32_t>(v)) return;
        break;
      default: break;
    }
    skipField(h.type);
  }

  // The payload of an integer field `Wire` wide, into a target at least as
  // wide (false, nothing read, for a narrower one). A payload cut short
  // leaves the target and still moves past the end.
  template <typename Wire, typename T>
  bool readWireInteger(T& v) {
    if constexpr (sizeof(T) < sizeof(Wire)) {
      return false;
    } else {
      if (this->inRange(sizeof(Wire))) {
        const char* p = this->cursor();
        if constexpr (sizeof(Wire) == 1) {
          v = static_cast<T>(static_cast<Wire>(p[0]));
        } else if constexpr (sizeof(Wire) == 2) {
          v = static_cast<T>(static_cast<Wire>(detail::loadBE16(p)));
        } else {
          v = static_cast<T>(static_cast<Wire>(detail::loadBE32(p)));
        }
      }
      this->skip(sizeof(Wire));
      return true;
    }
  }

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
  [[gnu::always_inline]] bool takeField(std::uint8_t tag, HeadRecord& h) {
    // Fast path: the next head is one byte and carries exactly this tag.
    if (tag < 15 && this->inRange(1)) {
      const auto b = static_cast<unsigned char>(this->cursor()[0]);
      if ((b >> 4) == tag && (b & 0x0Fu) != kStructEnd) {
        h.type = static_cast<std::uint8_t>(b & 0x0Fu);
        h.tag = tag;
        this->skip(1);
        return true;
      }
    }
    return takeFieldSlow(tag, h);
  }

  [[gnu::noinline]] bool takeFieldSlow(std::uint8_t tag, HeadRecord& h) {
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

  // A list's element count. Every element takes at least its head byte, so a
  // count above the bytes left means the data is cut off. False ends the read.
  bool readListCount(std::uint32_t& n) {
    const std::int32_t count = readCount();
    if (count < 0) return false;
    n = static_cast<std::uint32_t>(count);
    if (n > this->remaining()) {
      toEnd();
      return false;
    }
    return true;
  }

  // Treats the rest of the data as cut off: later reads find nothing, and the
  // container reads in progress see the overrun and stop.
  void toEnd() noexcept {
    this->skip(this->remaining());
    this->skip(1);
  }

  // Key equivalence as the map sees it; plain equality for the usual ordering.
  template <class C, class K>
  static bool sameKey(const C& comp, const K& a, const K& b) {
    if constexpr (std::is_same_v<C, std::less<K>> || std::is_same_v<C, std::less<>>) {
      return a == b;
    } else {
      return !comp(a, b) && !comp(b, a);
    }
  }

  template <class T>
  static void resetValue(T& v) {
    if constexpr (std::is_same_v<T, std::string> || detail::IsStdVector<T>::value || detail::IsStdMap<T>::value) {
      v.clear();
    } else {
      v = T{};
    }
  }

  std::uint32_t depth_ = 0;
};

}  // namespace brel
