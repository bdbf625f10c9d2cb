/*
 * Defines structures that write themselves to a tagged output stream and read themselves back from
 * the matching input stream. Everything nests Inner both directly and in a vector, while Probe
 * stands alone as a named attribute. The seed writer fills them with chosen values, and the
 * fuzzers fill them from arbitrary bytes. Each writeTo and readFrom pair must agree on tags and
 * order, since the stream holds tags but no field names.
 */
#pragma once

// Codec structures for the serial fuzzers and their seeds: one with a field
// of every kind the tagged streams read, and an attribute type.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "brel/kvi_stream.h"

namespace fuzz {

struct Inner : brel::KviStructBase {
  std::int32_t number = 0;
  std::string text;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(number, 0);
    os.write(text, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(number, 0, true);
    is.read(text, 1, true);
  }
  // Equality goes through tie, so a field left out here would escape the round-trip comparison.
  auto tie() const { return std::tie(number, text); }
  bool operator==(const Inner& o) const { return tie() == o.tie(); }
};

struct Everything : brel::KviStructBase {
  char byte = 0;
  std::int16_t shortInt = 0;
  std::int32_t intValue = 0;
  std::string text;
  std::vector<char> bytes;
  std::vector<std::int32_t> ints;
  std::map<std::string, std::string> names;
  std::map<std::int32_t, std::vector<char>> blobs;
  Inner inner;
  std::vector<Inner> inners;
  std::map<std::string, std::map<std::string, std::vector<char>>> nested;
  std::int32_t tag15 = 0;  // first tag with a two-byte head
  std::string tag200;      // a high tag

  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(byte, 0);
    os.write(shortInt, 1);
    os.write(intValue, 2);
    os.write(text, 3);
    os.write(bytes, 4);
    os.write(ints, 5);
    os.write(names, 6);
    os.write(blobs, 7);
    os.write(inner, 8);
    os.write(inners, 9);
    os.write(nested, 10);
    // A head byte has four bits for the tag. 15 in those bits announces a second byte, so 14 is
    // the last tag with a one-byte head.
    os.write(tag15, 15);
    os.write(tag200, 200);
  }
  // Asks for the tags in the rising order writeTo uses. A new field needs the same tag in both
  // methods and an entry in tie.
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(byte, 0, true);
    is.read(shortInt, 1, true);
    is.read(intValue, 2, true);
    is.read(text, 3, true);
    is.read(bytes, 4, true);
    is.read(ints, 5, true);
    is.read(names, 6, true);
    is.read(blobs, 7, true);
    is.read(inner, 8, true);
    is.read(inners, 9, true);
    is.read(nested, 10, true);
    is.read(tag15, 15, true);
    is.read(tag200, 200, true);
  }
  auto tie() const {
    return std::tie(byte, shortInt, intValue, text, bytes, ints, names, blobs, inner, inners, nested, tag15, tag200);
  }
  bool operator==(const Everything& o) const { return tie() == o.tie(); }
};

// An attribute type for the envelope.
struct Probe : brel::KviStructBase {
  std::int32_t id = 0;
  std::string name;
  static const char* className() { return "fuzz.Probe"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(id, 0);
    os.write(name, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(id, 0, true);
    is.read(name, 1, true);
  }
};

}  // namespace fuzz
