// Encodes a request with one attribute through the installed headers and
// decodes it back; exits non-zero on any difference.
#include <cstdint>
#include <cstdio>
#include <string>

#include "brel/kvi_stream.h"
#include "sorn/uni_packet.h"

namespace {

struct Greeting : brel::KviStructBase {
  std::int32_t count = 0;
  std::string text;

  static const char* className() { return "demo.Greeting"; }

  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    // Tags 0 and 1 must match those in readFrom, because a read finds its field by tag and not by
    // place.
    os.write(count, 0);
    os.write(text, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(count, 0, true);
    is.read(text, 1, true);
  }
};

}  // namespace

int main() {
  sorn::UniPacket<> out;
  out.setServantName("demo");
  out.setFuncName("hello");
  out.setRequestId(7);
  Greeting g;
  g.count = 3;
  g.text = "hi";
  out.attributes.put("greeting", g);
  std::string wire;
  out.encode(wire);

  sorn::UniPacket<> in;
  // The size is passed explicitly because the wire data is binary and holds zero bytes.
  in.decode(wire.data(), wire.size());
  Greeting back;
  in.attributes.get("greeting", back);
  // The first two checks cover the envelope, the last two the attribute. A get that found nothing
  // would leave back at 0 and an empty text, so it fails here too.
  if (in.packet.requestId != 7 || in.packet.funcName != "hello" || back.count != 3 || back.text != "hi") {
    std::fputs("consumer: round trip differs\n", stderr);
    return 1;
  }
  std::printf("consumer: %zu bytes round-tripped\n", wire.size());
  return 0;
}
