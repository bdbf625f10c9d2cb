#pragma once

// Cuts a captured byte stream into packets the way the client's receive loop
// does, so that what the dissector shows is what the client would deliver:
//   - fewer than 4 bytes left: a trailing partial packet;
//   - a total above the maximum, or 0: the client reports it as invalid data
//     and the stream is stuck there;
//   - a negative total: the client delivers one undecodable message and drops
//     everything buffered, here everything to the end;
//   - a total larger than what is left: a trailing partial packet;
//   - otherwise a packet of `total` bytes, also for totals 1 to 3, which the
//     client delivers as undecodable.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dissect {

inline constexpr int32_t kDefaultMaxTotal = 0x100000;  // the client's default maximum

struct Piece {
  std::size_t offset = 0;
  std::size_t size = 0;
  int32_t total = 0;  // the total word; differs from size only when negative
};

struct Cut {
  enum class End {
    kClean,      // every byte belongs to a packet
    kPartial,    // the bytes from `endOffset` on are the start of a packet
    kTooLarge,   // the total at `endOffset` exceeds the maximum: stuck
    kZeroTotal,  // the total at `endOffset` is 0: stuck
  };
  std::vector<Piece> packets;
  End end = End::kClean;
  std::size_t endOffset = 0;
  int32_t endTotal = 0;          // the total word at endOffset (0 when fewer than 4 bytes)
  std::size_t endAvailable = 0;  // bytes from endOffset to the end
};

Cut cutStream(std::string_view stream, int32_t maxTotal = kDefaultMaxTotal);

}  // namespace dissect
