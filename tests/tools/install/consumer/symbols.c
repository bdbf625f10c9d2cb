/* The installed header read by a C compiler: the same symbols link from C. */
#include <codecwrapper/codecwrapper.h>

int consumer_c_sees_no_codec(void) {
  return gCodecWarpper == 0 && gAuthData == 0 && g_SimpleUinArray == 0 && gUinSimple == 0;
}
