#pragma once

#include <jni.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sso/sso_data.h"

// The tests' view of the wrapper (tests/jni).
struct CCodecWarpperTestAccess;

namespace cw {

// The request road: encodeRequest's Java arguments to the packet's Java
// array, one encoding at a time, in storage reused from call to call so that
// a request allocates nothing once it has grown. Its lock covers all of its
// state and the process-wide form choice (gUinSimple) from the frame's init
// to its serialize; it is never held while calling into Java (reading the
// arguments and making the array are JNI functions, not calls into Java).
// Taken before the short-head list's and the key store's own locks.
class RequestEncoder {
 public:
  RequestEncoder() = default;
  RequestEncoder(const RequestEncoder&) = delete;
  RequestEncoder& operator=(const RequestEncoder&) = delete;

  // The complete packet as a new Java array, or null: a null text, or the VM
  // out of memory (its exception then pending for the caller).
  jbyteArray encode(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1, int appParam2, jstring uin,
                    signed char callerFlag, jbyteArray payload);
  // Replaces the ksid every request carries; a null array empties it, and one
  // that cannot be pinned leaves it as it was.
  void setKsid(JNIEnv* env, jbyteArray array);

 private:
  // The tests' view of the ksid (tests/jni); nothing of it ships.
  friend struct ::CCodecWarpperTestAccess;

  // Reads `s` as UTF-16 into texts_ at `at`, its count at `countAt`; returns
  // where the text ends.
  std::size_t readText(JNIEnv* env, jstring s, std::size_t countAt, std::size_t at);

  std::mutex mutex_;
  CSSOData frame_;
  // The command, uin and imei as read: their three counts (two units each),
  // then their units side by side. Only ever grows.
  std::vector<jchar> texts_;
  // Their modified UTF-8, made only when a packet is built afresh from texts
  // other than the last converted ones (convertedRun_, texts_'s run then).
  std::vector<char> cmdText_;
  std::vector<char> uinText_;
  std::vector<char> imeiText_;
  std::string convertedRun_;
  std::string_view converted_[3];  // command, uin and imei, in the three buffers above
  std::string packet_;
  std::string ksid_;
};

}  // namespace cw
