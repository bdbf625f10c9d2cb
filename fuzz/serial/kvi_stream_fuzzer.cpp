// The tagged input stream reading a structure that has a field of every kind
// the codec reads, from arbitrary bytes. Whatever it reads must write out and
// read back to the same values, and writing those again must give the same
// bytes (the written form is canonical).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brel/buffer.h"
#include "brel/kvi_stream.h"
#include "fuzz_check.h"
#include "serial/everything.h"

namespace {

using Out = brel::KviOutputStream<brel::BufferWriter>;
using In = brel::KviInputStream<brel::BufferReader>;
using fuzz::Everything;

std::vector<char> Encode(const Everything& e) {
  Out os;
  os.write(e, 0);
  const char* p = os.getBuffer();
  return std::vector<char>(p, p + os.getLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  // The bytes as the body of a structure (fields up to an end marker) ...
  Everything first;
  In is;
  is.setBuffer(data, static_cast<std::uint32_t>(size));
  first.readFrom(is);
  is.skipToStructEnd();
  // ... and as one whole field: tag 0, structure begin, body, end.
  Everything asField;
  is.setBuffer(data, static_cast<std::uint32_t>(size));
  is.read(asField, 0, true);
  // Skipping must also terminate on every input.
  is.setBuffer(data, static_cast<std::uint32_t>(size));
  while (!is.hasEnd()) is.skipField();

  for (const Everything* value : {&first, &asField}) {
    const std::vector<char> bytes = Encode(*value);
    Everything back;
    In again;
    again.setBuffer(bytes);
    again.read(back, 0, true);
    FUZZ_CHECK(again.getPosition() == bytes.size() && again.ok());
    FUZZ_CHECK(back == *value);
    FUZZ_CHECK(Encode(back) == bytes);
  }
  return 0;
}
