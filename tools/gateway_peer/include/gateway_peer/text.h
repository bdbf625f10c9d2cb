#pragma once

// Wire text as the tools print it. Every tool that shows a command, a uin or
// any other text taken from the wire shows it through escapedText, so that no
// packet can move the cursor, clear a terminal or forge a line of a log.

#include <cstddef>
#include <string>
#include <string_view>

namespace gateway {

// Length of the well-formed UTF-8 sequence at the start of [p, p + n) (1 to 4),
// or 0 when it is not one (overlong forms, surrogates and code points above
// U+10FFFF are not well formed).
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t n);

// The text with every byte that could steer a terminal or break a line written
// as \xNN: the C0 controls and DEL, the C1 controls (U+0080 to U+009F, which
// UTF-8 terminals obey too) byte by byte, and every byte that is not part of a
// well-formed UTF-8 sequence. A backslash is written as \\ so the escaping can
// be undone without doubt; everything else, printable ASCII and other UTF-8,
// stays as it is.
std::string escapedText(std::string_view text);

}  // namespace gateway
