#include "cut.h"

#include "wire/big_endian.h"

namespace dissect {

Cut cutStream(std::string_view stream, int32_t maxTotal) {
  Cut c;
  std::size_t pos = 0;
  const auto stop = [&](Cut::End end, int32_t total) {
    c.end = end;
    c.endOffset = pos;
    c.endTotal = total;
    c.endAvailable = stream.size() - pos;
    return c;
  };
  while (pos < stream.size()) {
    const std::size_t left = stream.size() - pos;
    if (left < 4) return stop(Cut::End::kPartial, 0);
    const auto total = static_cast<int32_t>(cw::wire::LoadBe32(stream.data() + pos));
    if (total > maxTotal) return stop(Cut::End::kTooLarge, total);
    if (total == 0) return stop(Cut::End::kZeroTotal, total);
    if (total < 0) {
      c.packets.push_back({pos, left, total});
      pos = stream.size();
      break;
    }
    const auto size = static_cast<std::size_t>(total);
    if (size > left) return stop(Cut::End::kPartial, total);
    c.packets.push_back({pos, size, total});
    pos += size;
  }
  c.end = Cut::End::kClean;
  c.endOffset = pos;
  return c;
}

}  // namespace dissect
