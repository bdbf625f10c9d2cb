// The receive stream through the receive session the app runs
// (cw::receive::Session), driven by a script of operations:
//
//   op % 8 in 0..4  chunk: 2-byte big-endian length, then that many bytes
//   op % 8 == 5     connection closed: buffer and short-head list cleared
//   op % 8 == 6     maximum packet size: 4-byte big-endian signed value
//   op % 8 == 7     1 byte: bits 0, 1 and 3 set the callback behaviour for
//                   the next delivery (bit 0 = it throws, so deliver returns
//                   false; bit 1 = it closes the connection; bit 3 = it sets
//                   or removes the account's key); bit 2 turns debug logging
//                   on (lines are formatted and dropped) or off
//
// Every chunk is one receive call. A model of the stream predicts each
// delivery: the packet at the model's front, out of the buffer before it is
// delivered, parsed as a packet alone parses under the key store as it is
// then; the pass goes on while the front holds a packet it may deliver, and a
// total it cannot take is reported once. Every byte received is delivered,
// dropped by a close, or still buffered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/auth_data.h"
#include "fuzz_check.h"
#include "platform/log.h"
#include "receive/session.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace {

const char kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const char kUin[] = "10001";

void SetKey(bool on) {
  if (on) {
    auto record = std::make_unique<CAuthData>();
    record->slot(kAuthKey).assign(kKey, sizeof kKey);
    InsertAuthData(kUin, std::move(record));
  } else {
    RemoveAuthData(kUin);
  }
}

uint32_t Be(const uint8_t* p, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

struct Stream {
  cw::receive::Session session;
  std::string model;  // what the buffer must hold
  uint64_t received = 0, delivered = 0, dropped = 0;
  bool keyOn = true;

  void checkConserved() const {
    FUZZ_CHECK(session.buffered() == model.size());
    FUZZ_CHECK(received == delivered + dropped + model.size());
  }
  void close() {
    dropped += model.size();
    model.clear();
    session.clear();
    cw::simple_uin::Clear();
  }
  // What a pass does with the model's front.
  enum Front { kWait, kReport, kDeliver };
  Front front(int32_t& total) const {
    if (model.size() < 4) return kWait;
    total = static_cast<int32_t>(Be(reinterpret_cast<const uint8_t*>(model.data()), 4));
    if (total > session.maxPackageSize() || total == 0) return kReport;
    if (total > 0 && static_cast<std::size_t>(total) > model.size()) return kWait;
    return kDeliver;
  }
};

bool SameFrame(const CSSOData& a, const CSSOData& b) {
  return a.ssoHead.encryptType == b.ssoHead.encryptType && a.ssoHead.callerFlag == b.ssoHead.callerFlag &&
         a.ssoHead.uin == b.ssoHead.uin && a.reqHead.seq == b.reqHead.seq && a.reqHead.retCode == b.reqHead.retCode &&
         a.reqHead.serviceCmd == b.reqHead.serviceCmd && a.payload == b.payload;
}

class CheckingSink final : public cw::receive::Sink {
 public:
  CheckingSink(Stream& s, uint8_t& behaviour) : s_(s), behaviour_(behaviour) {}

  bool deliver(const CSSOData& frame, bool parsed) override {
    int32_t total = 0;
    FUZZ_CHECK(s_.front(total) == Stream::kDeliver);
    // The packet, or everything for a negative total, is out of the buffer.
    const std::size_t cut = total < 0 ? s_.model.size() : static_cast<std::size_t>(total);
    CSSOData alone;
    FUZZ_CHECK(alone.deSerialize(s_.model.data(), total) == parsed);
    FUZZ_CHECK(SameFrame(frame, alone));
    s_.delivered += cut;
    s_.model.erase(0, cut);
    s_.checkConserved();

    const uint8_t b = behaviour_;
    behaviour_ = 0;  // the behaviour applies to one delivery
    if ((b & 8) != 0) {
      s_.keyOn = !s_.keyOn;
      SetKey(s_.keyOn);
    }
    if ((b & 2) != 0) s_.close();
    stopped = (b & 1) != 0;
    return !stopped;
  }
  void invalid(int32_t declaredTotal) override {
    ++reports;
    int32_t total = 0;
    FUZZ_CHECK(s_.front(total) == Stream::kReport && declaredTotal == total);
  }

  bool stopped = false;
  int reports = 0;

 private:
  Stream& s_;
  uint8_t& behaviour_;
};

// One receive call with `n` bytes, checked against the model.
void Receive(Stream& s, const uint8_t* bytes, std::size_t n, uint8_t& behaviour) {
  if (n != 0) s.model.append(reinterpret_cast<const char*>(bytes), n);
  s.received += n;
  CheckingSink sink(s, behaviour);
  s.session.receive(reinterpret_cast<const char*>(bytes), n, sink);
  s.checkConserved();
  if (sink.stopped) {
    FUZZ_CHECK(sink.reports == 0);
    return;
  }
  // The pass went on until the front held nothing it could deliver.
  int32_t total = 0;
  const Stream::Front front = s.front(total);
  FUZZ_CHECK(front != Stream::kDeliver);
  FUZZ_CHECK(sink.reports == (front == Stream::kReport ? 1 : 0));
}

}  // namespace

// Log lines of hostile packets are formatted in full, then dropped.
void DropLine(int /*priority*/, const char* tag, const char* text) { FUZZ_CHECK(tag != nullptr && text != nullptr); }

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  cw::log::SetSink(&DropLine);
  CreateAuthStore();
  cw::simple_uin::Create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Stream s;
  SetKey(true);
  uint8_t behaviour = 0;
  gIsDebug = 0;
  std::size_t i = 0;
  while (i < size) {
    const uint8_t op = data[i++] % 8;
    if (op <= 4) {
      if (size - i < 2) break;
      std::size_t n = Be(data + i, 2);
      i += 2;
      n = std::min(n, size - i);
      Receive(s, data + i, n, behaviour);
      i += n;
    } else if (op == 5) {
      s.close();
      s.checkConserved();
    } else if (op == 6) {
      if (size - i < 4) break;
      s.session.setMaxPackageSize(static_cast<int32_t>(Be(data + i, 4)));
      i += 4;
    } else {
      if (i >= size) break;
      behaviour = data[i] & 0x0B;
      gIsDebug = (data[i] & 4) != 0 ? 1 : 0;
      ++i;
    }
  }
  // A null chunk at the end delivers what the last settings let through.
  Receive(s, nullptr, 0, behaviour);
  return 0;
}
