// The C library's arc4random_buf (glibc 2.36 and later, Android's bionic):
// seeded by the system, safe across fork, never fails.
#include <cstdlib>

#include "system_random.h"

namespace cw::crypt::detail {

void FillFromSystem(unsigned char* dst, std::size_t count) { arc4random_buf(dst, count); }

}  // namespace cw::crypt::detail
