// Links libcodecwrapper.so from the installed package and reaches its exported
// debug switch, as native code that loads the library next to the JVM would.
#include <cstdint>
#include <cstdio>
#include <string>

#include "brel/kvi_stream.h"

extern "C" uint8_t gIsDebug;

int main() {
  if (gIsDebug != 0) {
    std::fputs("package_consumer: gIsDebug is not 0 at load\n", stderr);
    return 1;
  }
  gIsDebug = 1;  // what a host does to turn the library's log on
  brel::KviOutputStream<brel::BufferWriter> os;
  os.write(std::int32_t{7}, 0);
  std::printf("package_consumer: linked libcodecwrapper.so, debug switch at %p, %u codec bytes\n",
              static_cast<void*>(&gIsDebug), static_cast<unsigned>(os.getLength()));
  return 0;
}
