#include "codec/java_text.h"

#include <cstring>

namespace cw::jni {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed modified UTF-8 sequence at p (n bytes left), or 0.
// Modified UTF-8 has 1-, 2- and 3-byte forms only (characters above U+FFFF come
// as two 3-byte surrogates) and writes U+0000 as C0 80.
std::size_t SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  if (b >= 0x01 && b <= 0x7F) return 1;
  if (b >= 0xC2 && b <= 0xDF) return (n >= 2 && IsContinuation(p[1])) ? 2 : 0;
  if (b == 0xC0) return (n >= 2 && p[1] == 0x80) ? 2 : 0;
  if (b == 0xE0) return (n >= 3 && p[1] >= 0xA0 && p[1] <= 0xBF && IsContinuation(p[2])) ? 3 : 0;
  if (b >= 0xE1 && b <= 0xEF) return (n >= 3 && IsContinuation(p[1]) && IsContinuation(p[2])) ? 3 : 0;
  return 0;
}

// The code point of the well-formed 4-byte UTF-8 sequence at p (n bytes left),
// U+10000 to U+10FFFF, or 0 when there is none: no overlong form, nothing
// above U+10FFFF. Modified UTF-8 has no 4-byte form; Java writes such a
// character as its two surrogates.
char32_t FourByteCodePoint(const unsigned char* p, std::size_t n) {
  if (n < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
  const unsigned char b = p[0];
  if (b == 0xF0 && p[1] < 0x90) return 0;
  if (b == 0xF4 && p[1] > 0x8F) return 0;
  if (b < 0xF0 || b > 0xF4) return 0;
  const auto bits = [&](int k, unsigned mask, int shift) { return static_cast<char32_t>(p[k] & mask) << shift; };
  return bits(0, 0x07, 18) | bits(1, 0x3F, 12) | bits(2, 0x3F, 6) | bits(3, 0x3F, 0);
}

// Appends U+10000 to U+10FFFF as the two 3-byte sequences of its UTF-16
// surrogates, the form NewStringUTF reads and Java's UTF-8 decoder yields.
void AppendSurrogatePair(char32_t c, std::string& out) {
  const char32_t v = c - 0x10000;
  for (const char32_t unit : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

}  // namespace

const char* ReadModifiedUtf8(JNIEnv* env, jstring s, std::vector<jchar>& units, std::vector<char>& out) {
  const jsize n = env->GetStringLength(s);
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  if (units.size() < count) units.resize(count);
  if (count != 0) env->GetStringRegion(s, 0, n, units.data());
  // At most three bytes per unit, and the terminating zero.
  if (out.size() < count * 3 + 1) out.resize(count * 3 + 1);
  char* dst = out.data();
  std::size_t i = 0;
  for (; i < count && units[i] - 1u < 0x7Fu; ++i) dst[i] = static_cast<char>(units[i]);  // plain ASCII
  dst += i;
  for (; i < count; ++i) {
    const unsigned u = units[i];
    if (u != 0 && u < 0x80) {
      *dst++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *dst++ = static_cast<char>(0xC0 | (u >> 6));
      *dst++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *dst++ = static_cast<char>(0xE0 | (u >> 12));
      *dst++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  *dst = '\0';
  return out.data();
}

const char* ToModifiedUtf8(const std::string& in, std::string& scratch) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = ::strnlen(in.data(), in.size());  // cut at the first zero byte
  std::size_t i = 0;
  while (i < n && p[i] >= 0x01 && p[i] <= 0x7F) ++i;  // plain ASCII runs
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
    } else if (const char32_t c = FourByteCodePoint(p + pos, n - pos); c != 0) {
      AppendSurrogatePair(c, scratch);
      pos += 4;
    } else {
      scratch.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return scratch.c_str();
}

}  // namespace cw::jni
