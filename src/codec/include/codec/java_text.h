#pragma once

#include <jni.h>

#include <string>
#include <string_view>
#include <vector>

// Text between Java strings and the wire's byte strings.
namespace cw::jni {

// The modified UTF-8 form of `n` UTF-16 units, the same bytes as the VM's
// GetStringUTFRegion: U+0001 to U+007F as one byte, U+0000 and up to U+07FF
// as two, the rest as three, every unit on its own (so a character above
// U+FFFF is two 3-byte surrogates). Written into `out`, zero-terminated;
// `out` only ever grows.
std::string_view ModifiedUtf8(const jchar* units, std::size_t n, std::vector<char>& out);

// Bytes from the wire as NewStringUTF accepts them: cut at the first zero byte;
// well-formed modified UTF-8 sequences (C0 80 for U+0000, surrogates as 3-byte
// sequences each) kept as they are; a well-formed 4-byte UTF-8 sequence turned
// into the two 3-byte sequences of its surrogate pair, as Java's own UTF-8
// decoder would read it; every other byte replaced by U+FFFD. Returns a pointer
// to `in`'s own characters when they are already valid (the common case), else
// to `scratch`.
const char* ToModifiedUtf8(const std::string& in, std::string& scratch);

}  // namespace cw::jni
