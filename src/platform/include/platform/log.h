#pragma once

#include <cstdint>

#include "platform/export.h"

// Process-wide debug switch. Zero at load; whoever loads the library may set it
// through the exported symbol. The library only reads it.
extern "C" {
CW_EXPORT extern uint8_t gIsDebug;
}

namespace cw::log {

inline constexpr int kInfo = 4;   // ANDROID_LOG_INFO
inline constexpr int kError = 6;  // ANDROID_LOG_ERROR
inline constexpr const char* kTag = "libboot";

// Same call shape as the NDK's __android_log_print. On Android it forwards to
// liblog; on the host it writes one line per call to the current sink.
int Print(int priority, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Host only: where log lines go. The default sink writes "<prio> <tag>: <text>\n"
// to stderr. Tests install their own sink to capture lines.
using Sink = void (*)(int priority, const char* tag, const char* text);
void SetSink(Sink sink);  // nullptr restores the default

}  // namespace cw::log

// Every log line of the library goes through these. The arguments are evaluated
// only while gIsDebug is non-zero.
#define CW_LOG(prio, ...)                                                      \
  do {                                                                         \
    if (gIsDebug != 0) ::cw::log::Print((prio), ::cw::log::kTag, __VA_ARGS__); \
  } while (0)
#define CW_LOGI(...) CW_LOG(::cw::log::kInfo, __VA_ARGS__)
#define CW_LOGE(...) CW_LOG(::cw::log::kError, __VA_ARGS__)
