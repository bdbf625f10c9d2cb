#include "codec/java_text.h"

#include <cstring>

namespace cw::jni {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed modified UTF-8 sequence at p (n bytes left, none
// of them zero: the text was cut at its first zero byte), or 0.
// Modified UTF-8 has 1-, 2- and 3-byte forms only (characters above U+FFFF come
// as two 3-byte surrogates) and writes U+0000 as C0 80.
std::size_t SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  if (b <= 0x7F) return 1;
  if (b >= 0xC2 && b <= 0xDF) return (n >= 2 && IsContinuation(p[1])) ? 2 : 0;
  if (b == 0xC0) return (n >= 2 && p[1] == 0x80) ? 2 : 0;
  if (b == 0xE0) return (n >= 3 && p[1] >= 0xA0 && p[1] <= 0xBF && IsContinuation(p[2])) ? 3 : 0;
  if (b >= 0xE1 && b <= 0xEF) return (n >= 3 && IsContinuation(p[1]) && IsContinuation(p[2])) ? 3 : 0;
  return 0;
}

// Writes the well-formed 4-byte UTF-8 sequence at p (n bytes left; U+10000 to
// U+10FFFF, no overlong form) as the two 3-byte sequences of its UTF-16
// surrogates into out, the form NewStringUTF reads and Java's own UTF-8 decoder
// yields (modified UTF-8 has no 4-byte form). False, out untouched, when there
// is no such sequence.
bool AsSurrogatePair(const unsigned char* p, std::size_t n, char (&out)[6]) {
  if (n < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return false;
  const unsigned c = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  if (p[0] < 0xF0 || p[0] > 0xF4 || c < 0x10000 || c > 0x10FFFF) return false;
  const unsigned v = c - 0x10000;
  // High surrogate D800 + v / 0x400 and low DC00 + v % 0x400, as ED Ax xx and ED Bx xx.
  out[0] = out[3] = static_cast<char>(0xED);
  out[1] = static_cast<char>(0xA0 | (v >> 16));
  out[2] = static_cast<char>(0x80 | ((v >> 10) & 0x3F));
  out[4] = static_cast<char>(0xB0 | ((v >> 6) & 0x0F));
  out[5] = static_cast<char>(0x80 | (v & 0x3F));
  return true;
}

}  // namespace

std::string_view ModifiedUtf8(const jchar* units, std::size_t n, std::vector<char>& out) {
  // At most three bytes per unit, and the terminating zero.
  if (out.size() < n * 3 + 1) out.resize(n * 3 + 1);
  char* at = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = units[i];
    if (c - 1u < 0x7Fu) {  // U+0001 to U+007F; U+0000 takes the 2-byte form
      *at++ = static_cast<char>(c);
    } else if (c < 0x800u) {
      at[0] = static_cast<char>(0xC0u | (c >> 6));
      at[1] = static_cast<char>(0x80u | (c & 0x3Fu));
      at += 2;
    } else {  // surrogates too, each on its own
      at[0] = static_cast<char>(0xE0u | (c >> 12));
      at[1] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
      at[2] = static_cast<char>(0x80u | (c & 0x3Fu));
      at += 3;
    }
  }
  *at = '\0';
  return {out.data(), static_cast<std::size_t>(at - out.data())};
}

const char* ToModifiedUtf8(const std::string& in, std::string& scratch) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = ::strnlen(in.data(), in.size());  // cut at the first zero byte
  std::size_t i = 0;
  while (i < n && p[i] <= 0x7F) ++i;  // plain ASCII runs (no zero byte before n)
  if (i == n && n == in.size()) return in.c_str();

  bool changed = n != in.size();
  std::size_t pos = i;
  while (pos < n) {
    const std::size_t len = SequenceLength(p + pos, n - pos);
    if (len == 0) {
      changed = true;
      break;
    }
    pos += len;
  }
  if (!changed) return in.c_str();

  scratch.assign(in.data(), i);
  pos = i;
  while (pos < n) {
    const std::size_t len = SequenceLength(p + pos, n - pos);
    if (len != 0) {
      scratch.append(in.data() + pos, len);
      pos += len;
    } else if (char pair[6]; AsSurrogatePair(p + pos, n - pos, pair)) {
      scratch.append(pair, sizeof pair);
      pos += 4;
    } else {
      scratch.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return scratch.c_str();
}

}  // namespace cw::jni
