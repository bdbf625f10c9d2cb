// Helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "brel/buffer.h"
#include "brel/kvi_stream.h"

namespace serial_test {

using Out = brel::KviOutputStream<brel::BufferWriter>;
using In = brel::KviInputStream<brel::BufferReader>;
using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const brel::BufferWriter& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(w.getBuffer());
  return p == nullptr ? Bytes{} : Bytes(p, p + w.getLength());
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes bytesOf(const std::vector<char>& v) { return Bytes(v.begin(), v.end()); }

inline std::vector<char> chars(std::initializer_list<int> list) {
  std::vector<char> v;
  for (const int b : list) v.push_back(static_cast<char>(static_cast<unsigned char>(b)));
  return v;
}

// Encodes one field with the given tag.
template <class T>
Bytes encodeField(const T& value, std::uint8_t tag) {
  Out os;
  os.write(value, tag);
  return bytesOf(os);
}

}  // namespace serial_test
