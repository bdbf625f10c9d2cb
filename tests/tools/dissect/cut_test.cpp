// The dissector cuts a stream where the client's receive session cuts it.
#include "cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "counting_sink.h"
#include "receive/session.h"

namespace {

std::string Be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFFu),
                     static_cast<char>((v >> 8) & 0xFFu), static_cast<char>(v & 0xFFu)};
  return std::string(b, 4);
}

// A packet of `total` bytes whose body is filler: the loop cuts it all the same.
std::string Packet(uint32_t total) { return Be32(total) + std::string(total - 4, '\x11'); }

TEST(DissectCut, AgreesWithTheReceiveLoop) {
  constexpr int32_t kMax = 1000;
  struct Case {
    const char* name;
    std::string stream;
    dissect::Cut::End end;
  };
  const std::vector<Case> cases = {
      {"empty", "", dissect::Cut::End::kClean},
      {"packets", Packet(30) + Packet(4) + Packet(kMax), dissect::Cut::End::kClean},
      {"partial total", Packet(30) + std::string("\0\0", 2), dissect::Cut::End::kPartial},
      {"partial packet", Packet(30) + Packet(30).substr(0, 29), dissect::Cut::End::kPartial},
      {"above the maximum", Packet(30) + Be32(kMax + 1) + "abc", dissect::Cut::End::kTooLarge},
      {"zero", Packet(30) + Be32(0) + Packet(30), dissect::Cut::End::kZeroTotal},
      // A total of 1 takes one byte; the next total starts inside the word.
      {"total 1", Be32(1) + "\x04" + std::string(256, '\x22'), dissect::Cut::End::kClean},
      {"total 2", Be32(2) + "zz", dissect::Cut::End::kTooLarge},
      {"negative", Packet(8) + Be32(0xFFFFFFFEu) + Packet(30), dissect::Cut::End::kClean},
      {"negative, long", Packet(8) + Be32(0xFFFFFFF0u) + std::string(300, '\x33'), dissect::Cut::End::kClean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dissect::Cut cut = dissect::cutStream(c.stream, kMax);
    EXPECT_EQ(cut.end, c.end);

    cw::receive::Session session;
    session.setMaxPackageSize(kMax);
    CountingSink sink;
    session.receive(c.stream.data(), c.stream.size(), sink);
    EXPECT_EQ(cut.packets.size(), sink.delivered);
    EXPECT_EQ(cut.endAvailable, session.buffered());  // what the client still holds
    const bool stuck = c.end == dissect::Cut::End::kTooLarge || c.end == dissect::Cut::End::kZeroTotal;
    ASSERT_EQ(sink.invalidTotals.size(), stuck ? 1u : 0u);
    if (stuck) {
      EXPECT_EQ(sink.invalidTotals[0], cut.endTotal);
    }
    std::size_t covered = 0;
    for (const dissect::Piece& p : cut.packets) {
      EXPECT_EQ(p.offset, covered);
      covered += p.size;
    }
    EXPECT_EQ(covered, cut.endOffset);

    // Fed in chunks of every size from 1 to 9 bytes, the stream is cut the same.
    for (std::size_t step = 1; step <= 9; ++step) {
      SCOPED_TRACE(step);
      dissect::Cutter cutter(kMax);
      std::vector<dissect::Piece> pieces;
      std::vector<std::string> bytes;
      const dissect::Cutter::OnPacket keep = [&](const dissect::Piece& p, std::string_view b) {
        pieces.push_back(p);
        bytes.emplace_back(b);
      };
      for (std::size_t at = 0; at < c.stream.size(); at += step) cutter.feed(c.stream.substr(at, step), keep);
      const dissect::Cut end = cutter.finish(keep);
      ASSERT_EQ(pieces.size(), cut.packets.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].offset, cut.packets[i].offset);
        EXPECT_EQ(pieces[i].size, cut.packets[i].size);
        EXPECT_EQ(pieces[i].total, cut.packets[i].total);
        // A negative total's bytes are its start only.
        const std::size_t held =
            pieces[i].total < 0 ? std::min(pieces[i].size, dissect::Cutter::kNegativeKept) : pieces[i].size;
        EXPECT_EQ(bytes[i], c.stream.substr(pieces[i].offset, held));
      }
      EXPECT_EQ(end.end, cut.end);
      EXPECT_EQ(end.endOffset, cut.endOffset);
      EXPECT_EQ(end.endTotal, cut.endTotal);
      EXPECT_EQ(end.endAvailable, cut.endAvailable);
    }
  }
}

}  // namespace
