#pragma once

// The simulator's log on standard error: one line per event, as text
// ("gateway_sim: c1: accepted") or, with --log-json, as one JSON object per
// line carrying the same event, its fields and the text line as "message".
// Wire text (commands, uins) reaches it through gateway::escapedText only.

#include <nlohmann/json.hpp>
#include <string>

namespace gatewaysim {

using Event = nlohmann::ordered_json;

class Log {
 public:
  explicit Log(bool json = false) : json_(json) {}
  bool json() const { return json_; }

  // One event: `fields` its JSON form ({"event": NAME, ...}), `text` its line
  // without the "gateway_sim: " prefix.
  void put(Event fields, const std::string& text) const;
  // A line of its own kind, "message" only.
  void note(const char* event, const std::string& text) const;

 private:
  bool json_;
};

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "1 connection", "2 connections".
std::string counted(long n, const char* one, const char* many);

}  // namespace gatewaysim
