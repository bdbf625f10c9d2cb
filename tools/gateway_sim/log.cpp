#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace gatewaysim {

void Log::put(Event fields, const std::string& text) const {
  std::string line;
  if (json_) {
    fields["message"] = text;
    line = fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    line = "gateway_sim: " + text;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Log::note(const char* event, const std::string& text) const { put(Event{{"event", event}}, text); }

std::string format(const char* fmt, ...) {
  char small[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

std::string counted(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace gatewaysim
