#pragma once

// The tests' view of the wrapper's members, read as the library's own code
// would through the object that gCodecWarpper points to; nothing of it ships.

#include <cstddef>
#include <mutex>
#include <string>

#include "codec/codec_warpper.h"

struct CCodecWarpperTestAccess {
  // The bytes received and not yet delivered.
  static std::size_t RecvBufferSize(const CCodecWarpper& w) { return w.receiver_.session.buffered(); }
  // A copy of the ksid every request carries, taken under the encoder's lock.
  static std::string Ksid(CCodecWarpper& w) {
    std::lock_guard<std::mutex> held(w.encoder_.mutex_);
    return w.encoder_.ksid_;
  }
};
