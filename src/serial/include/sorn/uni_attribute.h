// Store of named call arguments. Each argument is a codec structure encoded
// on its own and kept as bytes under its name and, in the nested layout of
// version 2, under its class name as well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brel/buffer.h"
#include "brel/kvi_stream.h"

namespace sorn {

template <class Writer, class Reader>
class UniPacket;

template <class Writer = brel::BufferWriter, class Reader = brel::BufferReader>
class UniAttribute {
 public:
  using Bytes = std::vector<char>;
  using NestedMap = std::map<std::string, std::map<std::string, Bytes>>;
  using FlatMap = std::map<std::string, Bytes>;

  UniAttribute() = default;

  // Encodes the value as a structure field with tag 0 and stores the bytes
  // under the name, replacing an earlier value of the same name (and, at
  // version 2, of the same class name).
  template <brel::KviStruct T>
  void put(const std::string& name, const T& value) {
    scratchOut.reset();
    scratchOut.write(value, 0);
    Bytes& slot = version == 2 ? nestedData[name][brel::Class__<T>::name()] : flatData[name];
    const char* p = scratchOut.getBuffer();
    slot.assign(p, p + scratchOut.getLength());
  }

  // Decodes the bytes stored under the name into the value. At version 2 an
  // entry under another class name is taken only when the first entry of the
  // name has a class name containing '?'. Nothing found: the value is unchanged.
  template <brel::KviStruct T>
  void get(const std::string& name, T& value) {
    const Bytes* entry = nullptr;
    if (version == 2) {
      const auto outer = nestedData.find(name);
      if (outer == nestedData.end()) return;
      const auto& inner = outer->second;
      const auto it = inner.find(brel::Class__<T>::name());
      if (it != inner.end()) {
        entry = &it->second;
      } else if (!inner.empty() && inner.begin()->first.find('?') != std::string::npos) {
        entry = &inner.begin()->second;
      }
    } else {
      const auto it = flatData.find(name);
      if (it != flatData.end()) entry = &it->second;
    }
    if (entry == nullptr) return;
    scratchIn.reset();
    scratchIn.setBuffer(*entry);
    scratchIn.read(value, 0, true);
  }

  std::int16_t getVersion() const noexcept { return version; }
  const NestedMap& getNestedData() const noexcept { return nestedData; }
  const FlatMap& getFlatData() const noexcept { return flatData; }

 private:
  friend class UniPacket<Writer, Reader>;

  NestedMap nestedData;
  FlatMap flatData;
  std::int16_t version = 2;
  brel::KviInputStream<Reader> scratchIn;
  brel::KviOutputStream<Writer> scratchOut;
};

}  // namespace sorn
