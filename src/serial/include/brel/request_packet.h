// The request envelope: ten tagged fields naming a service object, one of its
// functions and the call's encoded arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brel/kvi_stream.h"

namespace brel {

struct RequestPacket : public KviStructBase {
  std::int16_t version = 0;  // 2 selects the nested attribute layout
  char byteField = 0;
  std::int32_t intField = 0;
  std::int32_t requestId = 0;
  std::string servantName;
  std::string funcName;
  std::vector<char> buffer;  // the encoded attribute store
  std::int32_t secondIntField = 0;
  std::map<std::string, std::string> firstStringMap;
  std::map<std::string, std::string> secondStringMap;

  template <class W>
  void writeTo(KviOutputStream<W>& os) const {
    os.write(version, 1);
    os.write(byteField, 2);
    os.write(intField, 3);
    os.write(requestId, 4);
    os.write(servantName, 5);
    os.write(funcName, 6);
    os.write(buffer, 7);
    os.write(secondIntField, 8);
    os.write(firstStringMap, 9);
    os.write(secondStringMap, 10);
  }

  // A field missing from the data keeps its current value.
  template <class R>
  void readFrom(KviInputStream<R>& is) {
    is.read(version, 1, true);
    is.read(byteField, 2, true);
    is.read(intField, 3, true);
    is.read(requestId, 4, true);
    is.read(servantName, 5, true);
    is.read(funcName, 6, true);
    is.read(buffer, 7, true);
    is.read(secondIntField, 8, true);
    is.read(firstStringMap, 9, true);
    is.read(secondStringMap, 10, true);
  }
};

}  // namespace brel
