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

std::string_view ReadModifiedUtf8(JNIEnv* env, jstring s, std::vector<char>& out) {
  const jsize n = env->GetStringLength(s);
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  // At most three bytes per unit, and the terminating zero.
  if (out.size() < count * 3 + 1) out.resize(count * 3 + 1);
  char* const begin = out.data();
  // Plain ASCII, the usual case, is one byte per unit: then the VM's
  // conversion leaves the byte after the units' count as it was, zero (it
  // need not write a terminator). Any other unit makes the text longer, and
  // no byte of modified UTF-8 is zero.
  begin[count] = '\0';
  if (count != 0) env->GetStringUTFRegion(s, 0, n, begin);
  if (begin[count] == '\0') return {begin, count};

  // Not plain ASCII: the VM has written the whole text; its length is the
  // VM's to say.
  const jsize utf = env->GetStringUTFLength(s);
  const std::size_t length =
      utf > 0 && static_cast<std::size_t>(utf) <= count * 3 ? static_cast<std::size_t>(utf) : count * 3;
  begin[length] = '\0';
  return {begin, length};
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
