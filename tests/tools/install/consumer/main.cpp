// Links libcodecwrapper.so from the installed package and reaches its exported
// data symbols through the installed header, as native code that loads the
// library next to the JVM would.
#include <codecwrapper/codecwrapper.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "brel/kvi_stream.h"

extern "C" int consumer_c_sees_no_codec(void);

int main() {
  if (gIsDebug != 0) {
    std::fputs("package_consumer: gIsDebug is not 0 at load\n", stderr);
    return 1;
  }
  // No JVM loaded the library here, so JNI_OnLoad never ran: no codec, no key
  // store, no short-head list.
  if (gCodecWarpper != nullptr || gAuthData != nullptr || g_SimpleUinArray != nullptr ||
      consumer_c_sees_no_codec() != 1) {
    std::fputs("package_consumer: the library's objects exist without JNI_OnLoad\n", stderr);
    return 1;
  }
  gIsDebug = 1;  // what a host does to turn the library's log on
  brel::KviOutputStream<brel::BufferWriter> os;
  os.write(std::int32_t{7}, 0);
  std::printf("package_consumer: linked libcodecwrapper.so, debug switch at %p, %u codec bytes\n",
              static_cast<void*>(&gIsDebug), static_cast<unsigned>(os.getLength()));
  return 0;
}
