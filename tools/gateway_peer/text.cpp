#include "gateway_peer/text.h"

#include <cstdio>

namespace gateway {

std::size_t utf8SequenceLength(const unsigned char* p, std::size_t n) {
  if (n == 0) return 0;
  const unsigned char b = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  auto second = [&](unsigned char lo, unsigned char hi) { return n > 1 && p[1] >= lo && p[1] <= hi; };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return second(0xA0, 0xBF) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return second(0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return second(0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return second(0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

std::string escapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto escape = [&out](unsigned char c) {
    char e[5];
    std::snprintf(e, sizeof e, "\\x%02x", c);
    out += e;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8SequenceLength(p + i, text.size() - i);
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = len == 2 && p[i] == 0xC2 && p[i + 1] <= 0x9F;
    if (len == 0 || c1 || (len == 1 && (p[i] < 0x20 || p[i] == 0x7F))) {
      const std::size_t n = len == 0 ? 1 : len;
      for (std::size_t k = 0; k < n; ++k) escape(p[i + k]);
      i += n;
      continue;
    }
    if (p[i] == '\\') out += '\\';
    out.append(text.data() + i, len);
    i += len;
  }
  return out;
}

}  // namespace gateway
