#include "receive/session.h"

#include <climits>
#include <cstring>

#include "platform/log.h"
#include "wire/big_endian.h"

namespace cw::receive {

void Session::receive(const char* bytes, std::size_t n, Sink& sink) {
  receive(
      n, [bytes](char* dst, std::size_t k) { std::memcpy(dst, bytes, k); }, sink);
}

void Session::clear() {
  std::lock_guard<std::mutex> held(mutex_);
  recvBuffer.clear();
  batch_.drop();
  pass_.touch();
}

void Session::run(std::size_t n, WriteFn write, void* context, Sink& sink) {
  std::unique_lock<std::mutex> held(mutex_);
  if (n != 0) {
    // Written once, straight into the buffer's tail.
    write(context, recvBuffer.appendSpace(n), n);
    recvBuffer.appended(n);
  }
  if (!pass_.start()) {
    // The running pass delivers these bytes, on its own thread.
    CW_LOGI("ParseRecvData already running, data queued");
    return;
  }
  Look last;
  bool ended = false;
  try {
    sink.passStarts();
    CW_LOGI("ParseRecvData begin");
    ended = runPass(held, sink, last);
  } catch (...) {
    // A failed allocation ends the pass too, so that the next call starts one.
    pass_.stop();
    throw;
  }
  if (ended) Report(last, sink);
  CW_LOGI("ParseRecvData end");
}

bool Session::runPass(std::unique_lock<std::mutex>& held, Sink& sink, Look& last) {
  Step step = ParseRecvData();
  held.unlock();
  for (;;) {
    if (step.look.kind == Look::kPacket) {
      if (!sink.deliver(step.lane->frame, step.lane->parsed)) {
        // What is still buffered waits for the next receive call.
        pass_.stop();
        return false;
      }
      // What the pass found behind the packet stands while no call changed
      // the buffer and the maximum is the same: no second look.
      if (step.rest.kind != Look::kPacket && step.rest.max == maxPackageSize()) {
        step.look = step.rest;
        continue;
      }
    } else if (pass_.end()) {
      last = step.look;
      return true;
    }
    held.lock();
    step = ParseRecvData();
    held.unlock();
  }
}

Session::Step Session::ParseRecvData() {
  pass_.look();
  Step step;
  step.look = LookAt(recvBuffer.data(), recvBuffer.size(), maxPackageSize());
  const Look& look = step.look;
  // Nothing to deliver: the look's lines are logged once the pass ends on it.
  if (look.kind != Look::kPacket) return step;
  if (gIsDebug != 0) LogLook(look);
  const Batch::Lane& lane = batch_.take(recvBuffer.data(), look.size, look.total, look.max);
  CW_LOGI("ssoData deserialize done");
  CW_LOGI("uin = %s, cmd = %s", lane.frame.ssoHead.uin.c_str(), lane.frame.reqHead.serviceCmd.c_str());
  // The lane owns what it parsed: the packet leaves the buffer before it is
  // delivered. A negative total takes everything buffered.
  recvBuffer.consume(look.total < 0 ? look.size : static_cast<std::size_t>(look.total));
  step.lane = &lane;
  // Behind a packet of a batch comes the batch's next one.
  step.rest = batch_.ahead() ? Look{Look::kPacket} : LookAt(recvBuffer.data(), recvBuffer.size(), look.max);
  return step;
}

Session::Look Session::LookAt(const char* front, std::size_t size, int32_t max) {
  Look look;
  look.size = size;
  look.max = max;
  if (size == 0) return look;
  if (size < 4) {
    look.kind = Look::kShort;
    return look;
  }
  look.total = static_cast<int32_t>(cw::wire::LoadBe32(front));
  if (look.total > max) {
    look.kind = Look::kTooLarge;
  } else if (look.total == 0) {
    look.kind = Look::kZero;
  } else if (look.total > 0 && static_cast<std::size_t>(look.total) > size) {
    look.kind = Look::kIncomplete;
  } else {
    look.kind = Look::kPacket;
  }
  return look;
}

void Session::LogLook(const Look& look) {
  if (look.kind == Look::kEmpty) {
    CW_LOGI("buffer size is 0, end!");
    return;
  }
  if (look.kind == Look::kShort) {
    CW_LOGE("buffer size < 4");
    return;
  }
  CW_LOGI("totalsize = %d", look.total);
  switch (look.kind) {
    case Look::kTooLarge: CW_LOGE("totalsize %d > MaxPackagSize %d", look.total, look.max); break;
    case Look::kZero: CW_LOGE("totalsize %d is not a packet length", look.total); break;
    case Look::kIncomplete: {
      const int size = look.size > INT32_MAX ? INT32_MAX : static_cast<int>(look.size);
      CW_LOGE("totalsize %d > buffer size %d", look.total, size);
      break;
    }
    default: break;
  }
}

void Session::Report(const Look& look, Sink& sink) {
  if (gIsDebug != 0) LogLook(look);
  if (look.kind == Look::kTooLarge || look.kind == Look::kZero) {
    sink.invalid(look.total);
    CW_LOGI("call OnInvalidData");
  }
}

}  // namespace cw::receive
