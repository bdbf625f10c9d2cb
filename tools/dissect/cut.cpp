#include "cut.h"

#include <algorithm>
#include <utility>

#include "wire/big_endian.h"

namespace dissect {

// The size pending_ must reach before it can be cut: a whole total word, then
// the packet of a usable total. Any other total is cut (or stops the cutting)
// as it stands.
std::size_t Cutter::wanted() const {
  if (pending_.size() < 4) return 4;
  const auto total = static_cast<int32_t>(cw::wire::LoadBe32(pending_.data()));
  if (total <= 0 || total > maxTotal_) return pending_.size();
  return std::max(pending_.size(), static_cast<std::size_t>(total));
}

void Cutter::feed(std::string_view chunk, const OnPacket& onPacket) {
  if (chunk.empty()) return;
  received_ += chunk.size();
  // A packet that an earlier chunk began takes only its own bytes from this
  // one; the packets after it are cut from the chunk itself.
  while (state_ == State::kCutting && !pending_.empty() && !chunk.empty()) {
    const std::size_t want = wanted();
    const std::size_t take = std::min(want - pending_.size(), chunk.size());
    pending_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (pending_.size() < want) return;
    pending_.erase(0, cut(pending_, onPacket));
  }
  switch (state_) {
    case State::kStuck: break;  // the client takes nothing after a bad total
    case State::kDropping:
      negative_.size += chunk.size();
      if (kept_.size() < kNegativeKept) kept_.append(chunk.substr(0, kNegativeKept - kept_.size()));
      break;
    case State::kCutting: {
      if (!pending_.empty()) break;  // the chunk went into it
      const std::size_t taken = cut(chunk, onPacket);
      if (state_ == State::kCutting) pending_.assign(chunk.substr(taken));
      break;
    }
  }
  if (state_ != State::kCutting) {
    pending_.clear();
    pending_.shrink_to_fit();
  }
}

// Cuts the packets at the start of `data`, which starts at offset_; returns
// how many bytes they took.
std::size_t Cutter::cut(std::string_view data, const OnPacket& onPacket) {
  std::size_t pos = 0;
  while (data.size() - pos >= 4) {
    const std::size_t left = data.size() - pos;
    const auto total = static_cast<int32_t>(cw::wire::LoadBe32(data.data() + pos));
    if (total > maxTotal_ || total == 0) {
      state_ = State::kStuck;
      stuckTotal_ = total;
      break;
    }
    if (total < 0) {
      // The rest of the stream is this packet: only its first bytes are kept.
      state_ = State::kDropping;
      negative_ = {offset_ + pos, left, total};
      kept_.assign(data.substr(pos, std::min(left, kNegativeKept)));
      pos = data.size();
      break;
    }
    const auto size = static_cast<std::size_t>(total);
    if (size > left) break;
    ++packets_;
    onPacket({offset_ + pos, size, total}, data.substr(pos, size));
    pos += size;
  }
  if (state_ != State::kDropping) offset_ += pos;
  return pos;
}

Cut Cutter::finish(const OnPacket& onPacket) {
  Cut c;
  c.endOffset = offset_;
  c.endAvailable = received_ - offset_;
  switch (state_) {
    case State::kDropping:
      ++packets_;
      onPacket(negative_, kept_);
      c.endOffset = received_;
      c.endAvailable = 0;
      break;
    case State::kStuck:
      c.end = stuckTotal_ == 0 ? Cut::End::kZeroTotal : Cut::End::kTooLarge;
      c.endTotal = stuckTotal_;
      break;
    case State::kCutting:
      if (!pending_.empty()) {
        c.end = Cut::End::kPartial;
        c.endTotal = pending_.size() < 4 ? 0 : static_cast<int32_t>(cw::wire::LoadBe32(pending_.data()));
      }
      break;
  }
  pending_.clear();
  kept_.clear();
  return c;
}

Cut cutStream(std::string_view stream, int32_t maxTotal) {
  Cutter cutter(maxTotal);
  std::vector<Piece> packets;
  const Cutter::OnPacket keep = [&packets](const Piece& p, std::string_view) { packets.push_back(p); };
  cutter.feed(stream, keep);
  Cut c = cutter.finish(keep);
  c.packets = std::move(packets);
  return c;
}

}  // namespace dissect
