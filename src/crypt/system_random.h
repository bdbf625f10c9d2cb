#pragma once

#include <cstddef>

namespace cw::crypt::detail {

// Fills dst with `count` bytes from the operating system's generator. Defined
// in the source file CMake picks for the C library (system_random_*.cpp).
void FillFromSystem(unsigned char* dst, std::size_t count);

}  // namespace cw::crypt::detail
