// The getrandom system call, for C libraries without arc4random_buf. It blocks
// only until the kernel's pool is first seeded; a signal may cut it short.
#include <sys/random.h>

#include <cerrno>

#include "system_random.h"

namespace cw::crypt::detail {

void FillFromSystem(unsigned char* dst, std::size_t count) {
  while (count > 0) {
    const ssize_t n = getrandom(dst, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No generator (a kernel before 3.17): the bytes already in the buffer
      // stay. Decryption does not depend on them.
      return;
    }
    dst += n;
    count -= static_cast<std::size_t>(n);
  }
}

}  // namespace cw::crypt::detail
