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
//
// Cutter does it as the bytes come, holding no more than the packet being
// cut (and the chunk just fed), so a stream of any length takes the memory of
// its largest packet; cutStream cuts a whole stream held in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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

class Cutter {
 public:
  // Called with each packet and its bytes (valid during the call only). For a
  // negative total, which takes the rest of the stream, it comes at finish()
  // and `bytes` holds only its first kNegativeKept bytes.
  using OnPacket = std::function<void(const Piece&, std::string_view bytes)>;
  static constexpr std::size_t kNegativeKept = 64;

  explicit Cutter(int32_t maxTotal = kDefaultMaxTotal) : maxTotal_(maxTotal) {}

  // The next bytes of the stream.
  void feed(std::string_view chunk, const OnPacket& onPacket);
  // The end of the stream: reports a pending negative-total packet and says
  // how the stream ends (Cut's end fields; `packets` stays empty).
  Cut finish(const OnPacket& onPacket);

  std::size_t packets() const { return packets_; }

 private:
  enum class State { kCutting, kDropping, kStuck };
  std::size_t cut(std::string_view data, const OnPacket& onPacket);
  std::size_t wanted() const;

  int32_t maxTotal_;
  State state_ = State::kCutting;
  std::string pending_;       // the start of a packet that an earlier chunk began
  std::string kept_;          // the first bytes of a negative total's packet
  std::size_t offset_ = 0;    // stream offset of pending_'s first byte
  std::size_t received_ = 0;  // bytes fed so far
  std::size_t packets_ = 0;
  Piece negative_;  // the packet of a negative total, while its bytes are dropped
  int32_t stuckTotal_ = 0;
};

Cut cutStream(std::string_view stream, int32_t maxTotal = kDefaultMaxTotal);

}  // namespace dissect
