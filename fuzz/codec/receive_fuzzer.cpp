// The receive stream through the real receive code (cw::ReceivePass over a
// cw::RecvBuffer), driven by a script of operations:
//
//   op % 8 in 0..4  chunk: 2-byte big-endian length, then that many bytes
//   op % 8 == 5     connection closed: buffer and short-head list cleared
//   op % 8 == 6     maximum packet size: 4-byte big-endian signed value
//   op % 8 == 7     1 byte: bits 0 and 1 set the callback behaviour for the
//                   next delivery (bit 0 = it throws, so deliver returns false;
//                   bit 1 = it closes the connection); bit 2 turns debug
//                   logging on (lines are formatted and dropped) or off
//
// After every chunk the loop runs the way onReceData runs it. A model of the
// stream predicts each pass; the buffer must match it byte for byte, and every
// byte received must be delivered, dropped by a close, or still buffered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "auth/auth_data.h"
#include "codec/receive_loop.h"
#include "codec/recv_buffer.h"
#include "fuzz_check.h"
#include "platform/log.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace {

struct Stream {
  cw::RecvBuffer buffer;
  std::string model;  // what the buffer must hold
  int32_t maxSize = 0x100000;
  uint64_t received = 0, delivered = 0, dropped = 0;

  void checkConserved() const {
    FUZZ_CHECK(buffer.size() == model.size());
    FUZZ_CHECK(model.empty() || std::memcmp(buffer.data(), model.data(), model.size()) == 0);
    FUZZ_CHECK(received == delivered + dropped + model.size());
  }
  void close() {
    dropped += model.size();
    model.clear();
    buffer.clear();
    cw::simple_uin::Clear();
  }
};

class CountingSink final : public cw::PacketSink {
 public:
  explicit CountingSink(Stream& s) : s_(s) {}

  bool deliver(const CSSOData& frame, bool parsed) override {
    ++deliveries;
    // The packet is still at the front of the buffer while it is delivered.
    FUZZ_CHECK(s_.buffer.size() == s_.model.size());
    FUZZ_CHECK(std::memcmp(s_.buffer.data(), s_.model.data(), s_.model.size()) == 0);
    CSSOData again;
    FUZZ_CHECK(again.deSerialize(s_.model.data(), total) == parsed);
    FUZZ_CHECK(frame.ssoHead.uin == again.ssoHead.uin && frame.payload == again.payload);
    if (closeInCallback) s_.close();
    return !throwInCallback;
  }
  void invalid(int32_t declaredTotal) override {
    ++reports;
    FUZZ_CHECK(declaredTotal == total);
  }

  Stream& s_;
  int32_t total = 0;  // the total the model expects the pass to act on
  int deliveries = 0;
  int reports = 0;
  bool throwInCallback = false;
  bool closeInCallback = false;
};

uint32_t Be(const uint8_t* p, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// One onReceData: passes until the loop stops, each checked against the model.
void Drain(Stream& s, uint8_t& behaviour) {
  for (int passes = 0;; ++passes) {
    // Each pass that returns 1 removes at least one byte, so the loop ends.
    FUZZ_CHECK(passes <= static_cast<int>(s.received) + 1);
    CountingSink sink(s);
    sink.throwInCallback = (behaviour & 1) != 0;
    sink.closeInCallback = (behaviour & 2) != 0;
    const std::size_t n = s.model.size();
    enum { kNothing, kReport, kWait, kDeliver } expect = kNothing;
    if (n >= 4) {
      sink.total = static_cast<int32_t>(Be(reinterpret_cast<const uint8_t*>(s.model.data()), 4));
      if (sink.total > s.maxSize || sink.total == 0) {
        expect = kReport;
      } else if (sink.total > 0 && static_cast<std::size_t>(sink.total) > n) {
        expect = kWait;
      } else {
        expect = kDeliver;
      }
    }
    const int more = cw::ReceivePass(s.buffer, s.maxSize, sink);
    FUZZ_CHECK(sink.reports == (expect == kReport ? 1 : 0));
    FUZZ_CHECK(sink.deliveries == (expect == kDeliver ? 1 : 0));
    if (expect != kDeliver) {
      FUZZ_CHECK(more == 0);
      s.checkConserved();
      return;
    }
    behaviour = 0;  // the behaviour applies to one delivery
    // Removed after the callback: the packet, or everything for a negative
    // total, or what is left after the callback closed the connection.
    const std::size_t cut =
        sink.total < 0 ? s.model.size() : std::min(s.model.size(), static_cast<std::size_t>(sink.total));
    s.delivered += cut;
    s.model.erase(0, cut);
    FUZZ_CHECK(more == (sink.throwInCallback ? 0 : 1));
    s.checkConserved();
    if (more == 0) return;
  }
}

}  // namespace

// Log lines of hostile packets are formatted in full, then dropped.
void DropLine(int /*priority*/, const char* tag, const char* text) { FUZZ_CHECK(tag != nullptr && text != nullptr); }

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  cw::log::SetSink(&DropLine);
  CreateAuthStore();
  auto* record = new CAuthData();
  static const char kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  record->slot(kAuthKey).assign(kKey, sizeof kKey);
  InsertAuthData("10001", record);
  cw::simple_uin::Create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Stream s;
  uint8_t behaviour = 0;
  gIsDebug = 0;
  std::size_t i = 0;
  while (i < size) {
    const uint8_t op = data[i++] % 8;
    if (op <= 4) {
      if (size - i < 2) break;
      std::size_t n = Be(data + i, 2);
      i += 2;
      if (n > size - i) n = size - i;
      s.buffer.append(reinterpret_cast<const char*>(data + i), n);
      s.model.append(reinterpret_cast<const char*>(data + i), n);
      s.received += n;
      i += n;
      s.checkConserved();
      Drain(s, behaviour);
    } else if (op == 5) {
      s.close();
      s.checkConserved();
    } else if (op == 6) {
      if (size - i < 4) break;
      s.maxSize = static_cast<int32_t>(Be(data + i, 4));
      i += 4;
    } else {
      if (i >= size) break;
      behaviour = data[i] & 3;
      gIsDebug = (data[i] & 4) != 0 ? 1 : 0;
      ++i;
    }
  }
  // A null chunk at the end delivers what the last settings let through.
  Drain(s, behaviour);
  return 0;
}
