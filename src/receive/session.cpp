#include "receive/session.h"

#include <climits>
#include <cstring>

#include "platform/log.h"
#include "platform/secure_wipe.h"
#include "wire/reader.h"

namespace cw::receive {
namespace {

// The bytes of the packets decoded ahead at once, the first one aside: what
// another thread's append may wait for while the lock is held.
constexpr std::size_t kBatchBytes = std::size_t{64} * 1024;

int32_t TotalAt(const char* p) {
  int32_t total = 0;
  cw::wire::Reader(p, 4).be32(total);
  return total;
}

}  // namespace

Session::Session() = default;

// The lanes' scratch held decrypted bodies.
Session::~Session() {
  for (Lane& lane : lanes_) cw::SecureWipe(lane.plain);
}

void Session::receive(const char* bytes, std::size_t n, Sink& sink) {
  receive(
      n, [bytes](char* dst, std::size_t k) { std::memcpy(dst, bytes, k); }, sink);
}

void Session::clear() {
  std::lock_guard<std::mutex> held(mutex_);
  recvBuffer.clear();
  aheadNext_ = aheadCount_ = 0;
}

void Session::endPass() {
  std::lock_guard<std::mutex> held(mutex_);
  passRunning_ = false;
  aheadNext_ = aheadCount_ = 0;
}

void Session::run(std::size_t n, WriteFn write, void* context, Sink& sink) {
  // Ends the pass this call runs also when a failed allocation unwinds it, so
  // that the next call starts one. Until the pass starts there is nothing to end.
  struct PassGuard {
    Session& self;
    bool running = false;
    ~PassGuard() {
      if (running) self.endPass();
    }
  } pass{*this};

  Step step;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (n != 0) {
      // Written once, straight into the buffer's tail.
      write(context, recvBuffer.appendSpace(n), n);
      recvBuffer.appended(n);
    }
    if (passRunning_) {
      // The running pass delivers these bytes, on its own thread.
      CW_LOGI("ParseRecvData already running, data queued");
      return;
    }
    passRunning_ = true;
    pass.running = true;
    sink.passStarts();
    CW_LOGI("ParseRecvData begin");
    step = ParseRecvData();
    pass.running = step.kind == Step::kPacket;
  }
  while (step.kind == Step::kPacket) {
    if (!sink.deliver(*step.frame, step.parsed)) {
      // What is still buffered waits for the next receive call.
      pass.running = false;
      endPass();
      break;
    }
    std::lock_guard<std::mutex> held(mutex_);
    step = ParseRecvData();
    pass.running = step.kind == Step::kPacket;
  }
  if (step.kind == Step::kInvalid) {
    sink.invalid(step.total);
    CW_LOGI("call OnInvalidData");
  }
  CW_LOGI("ParseRecvData end");
}

Session::Step Session::ParseRecvData() {
  Step step;
  // Nothing more to deliver, decided with the whole buffer in view: a chunk
  // appended after this finds no pass running and runs its own.
  auto end = [&](Step::Kind kind) {
    passRunning_ = false;
    aheadNext_ = aheadCount_ = 0;
    step.kind = kind;
    return step;
  };
  const std::size_t n = recvBuffer.size();
  if (n == 0) {
    CW_LOGI("buffer size is 0, end!");
    return end(Step::kEnd);
  }
  if (n < 4) {
    CW_LOGE("buffer size < 4");
    return end(Step::kEnd);
  }
  const int32_t total = TotalAt(recvBuffer.data());
  step.total = total;
  CW_LOGI("totalsize = %d", total);
  const int32_t max = maxPackageSize();
  if (total > max) {
    CW_LOGE("totalsize %d > MaxPackagSize %d", total, max);
    return end(Step::kInvalid);
  }
  if (total == 0) {
    // Removing 0 bytes would repeat this pass for ever: reported like an
    // oversized total, and the stream stays stuck.
    CW_LOGE("totalsize %d is not a packet length", total);
    return end(Step::kInvalid);
  }
  if (total > 0 && static_cast<std::size_t>(total) > n) {
    CW_LOGE("totalsize %d > buffer size %d", total, n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
    return end(Step::kEnd);
  }

  const Lane& lane = decodeFront(total);
  CW_LOGI("ssoData deserialize done");
  CW_LOGI("uin = %s, cmd = %s", lane.frame.ssoHead.uin.c_str(), lane.frame.reqHead.serviceCmd.c_str());
  // The lane owns what it parsed: the packet leaves the buffer before it is
  // delivered. A negative total takes everything buffered.
  recvBuffer.consume(total < 0 ? n : static_cast<std::size_t>(total));
  step.kind = Step::kPacket;
  step.frame = &lane.frame;
  step.parsed = lane.parsed;
  return step;
}

Session::Lane& Session::decodeFront(int32_t total) {
  if (aheadNext_ == aheadCount_) decodeAhead();
  Lane* lane = lanes_.data();
  if (aheadNext_ < aheadCount_) {
    lane = &lanes_[aheadNext_++];
    if (lane->frame.responseKeyCurrent()) return *lane;
    // A key set or removed since (in a callback, or on another thread): the
    // packet is decoded again under what the store holds now.
  }
  // The packet is parsed where it lies; the frame copies what it keeps. A
  // negative total fails the parse.
  lane->frame.reset();
  lane->parsed = lane->frame.deSerialize(recvBuffer.data(), total);
  return *lane;
}

void Session::decodeAhead() {
  aheadNext_ = aheadCount_ = 0;
  const char* front = recvBuffer.data();
  const std::size_t n = recvBuffer.size();
  const int32_t max = maxPackageSize();
  // The complete packets at the front, as the passes will cut them while
  // nothing changes; each pass checks its own total again. Up to kBatchBytes
  // in all (or the one packet), which bounds what the lock waits for.
  std::array<int32_t, kLanes> totals{};
  std::size_t count = 0;
  for (std::size_t at = 0; count < kLanes && n - at >= 4;) {
    const int32_t total = TotalAt(front + at);
    if (total <= 0 || total > max || static_cast<std::size_t>(total) > n - at) break;
    if (count > 0 && (at > kBatchBytes || static_cast<std::size_t>(total) > kBatchBytes - at)) break;
    totals[count++] = total;
    at += static_cast<std::size_t>(total);
  }
  if (count < 2) return;

  // Heads and keys first, then every body that needs it decrypted in one
  // batch, then the plain bodies.
  std::array<std::size_t, kLanes> jobOf{};
  std::size_t jobs = 0;
  const char* packet = front;
  for (std::size_t i = 0; i < count; ++i) {
    Lane& lane = lanes_[i];
    lane.frame.reset();
    const ResponseBody body = lane.frame.openResponse(packet, totals[i]);
    packet += totals[i];
    jobOf[i] = kLanes;
    lane.parsed = false;
    if (body.kind == ResponseBody::kClear) {
      lane.parsed = lane.frame.readResponseBody(body.data, body.length);
    } else if (body.kind == ResponseBody::kEncrypted) {
      const auto size = static_cast<std::size_t>(body.length);
      // Grown, never shrunk while in use: only the first `size` bytes matter.
      if (lane.plain.size() < size) lane.plain.resize(size);
      jobOf[i] = jobs;
      jobs_[jobs++] = body.job(reinterpret_cast<unsigned char*>(lane.plain.data()));
    }
  }
  cw::crypt::DecryptBatch(jobs_.data(), jobs);
  for (std::size_t i = 0; i < count; ++i) {
    if (jobOf[i] == kLanes) continue;
    Lane& lane = lanes_[i];
    lane.parsed = lane.frame.readDecryptedBody(jobs_[jobOf[i]]);
    // A scratch that grew large is wiped and given back.
    cw::TrimSecretScratch(lane.plain);
  }
  aheadCount_ = count;
}

}  // namespace cw::receive
