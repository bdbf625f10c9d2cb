#pragma once

#include <cstddef>

// The random bytes of an encrypted frame (the header's high bits, the filler
// and the salt). Decryption ignores them; they keep equal requests from
// giving equal cipher texts.
namespace cw::crypt {

// Writes `count` random bytes to `dst`.
using RandomBytesSource = void (*)(unsigned char* dst, std::size_t count);

// The default source: the operating system's generator (arc4random_buf where
// the C library has it, getrandom otherwise), drawn in bulk into a buffer of
// the calling thread, so that a frame takes its bytes from memory and
// threads never wait for each other. Seeded by the system in every process.
void SystemRandomBytes(unsigned char* dst, std::size_t count);

// The bytes the cipher puts in a frame, from the installed source.
void DrawRandomBytes(unsigned char* dst, std::size_t count);

// Installs the source every cipher of the process draws from and returns the
// one it replaces; null restores SystemRandomBytes. For tests and tools that
// need reproducible frames; install it before other threads encrypt.
RandomBytesSource SetRandomBytesSource(RandomBytesSource source);

}  // namespace cw::crypt
