#pragma once

#include <jni.h>

#include <string>
#include <string_view>
#include <vector>

// Text between Java strings and the wire's byte strings.
namespace cw::jni {

// Reads the modified UTF-8 form of `s` (the bytes GetStringUTFChars would give:
// U+0000 as C0 80, every UTF-16 unit on its own, surrogates included) into
// `out`, through GetStringLength and GetStringUTFRegion (and GetStringUTFLength
// for a text that is not plain ASCII): nothing is pinned, so nothing needs
// releasing, and `out` only ever grows.
// Returns the text (zero-terminated in `out`) with its length. `s` must not be null.
std::string_view ReadModifiedUtf8(JNIEnv* env, jstring s, std::vector<char>& out);

// Bytes from the wire as NewStringUTF accepts them: cut at the first zero byte;
// well-formed modified UTF-8 sequences (C0 80 for U+0000, surrogates as 3-byte
// sequences each) kept as they are; a well-formed 4-byte UTF-8 sequence turned
// into the two 3-byte sequences of its surrogate pair, as Java's own UTF-8
// decoder would read it; every other byte replaced by U+FFFD. Returns a pointer
// to `in`'s own characters when they are already valid (the common case), else
// to `scratch`.
const char* ToModifiedUtf8(const std::string& in, std::string& scratch);

}  // namespace cw::jni
