#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#if defined(__ANDROID__)
#include <android/log.h>
#endif

extern "C" {
CW_EXPORT uint8_t gIsDebug = 0;
}

namespace cw::log {
namespace {

#if !defined(__ANDROID__)
void StderrSink(int priority, const char* tag, const char* text) {
  const char level = priority >= kError ? 'E' : priority == kInfo ? 'I' : 'D';
  std::fprintf(stderr, "%c %s: %s\n", level, tag, text);
}

std::atomic<Sink> gSink{&StderrSink};
#endif

}  // namespace

int Print(int priority, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
#if defined(__ANDROID__)
  const int written = __android_log_vprint(priority, tag, fmt, args);
#else
  char line[1024];
  const int written = std::vsnprintf(line, sizeof line, fmt, args);
  gSink.load(std::memory_order_acquire)(priority, tag, line);
#endif
  va_end(args);
  return written;
}

void SetSink(Sink sink) {
#if !defined(__ANDROID__)
  gSink.store(sink != nullptr ? sink : &StderrSink, std::memory_order_release);
#else
  (void)sink;
#endif
}

}  // namespace cw::log
