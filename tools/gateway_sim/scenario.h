#pragma once

// A scenario file: answers scripted for an app's own commands, read and
// checked completely before the simulator opens its port.
//
//   {"rules": [
//     {"command": "app.profile.get", "answers": [
//       {"retCode": 6, "times": 2},
//       {"retCode": 0, "payloadHex": "c0ffee", "delayMs": 300, "jitterMs": 50}]},
//     {"commandPrefix": "app.flaky.", "answers": [{"fault": "reset", "afterBytes": 10}]}]}
//
// Rules are tried in order; the first whose match fits a request answers it.
// Its answers are used in turn, each for `times` matches counted across all
// connections, and the last one repeats. tools/gateway_sim/README.md has the
// whole format as a table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatewaysim {

// The key an answer or a push goes under.
enum class KeyChoice {
  kAsRequest,  // the request's: clear for 0, the account key for 1, the fallback key for 2
  kSession,    // the account key login.auth issued (encryptType 1)
  kFallback,   // the fallback key (encryptType 2)
  kClear,      // no key (encryptType 0)
  kWrong,      // encryptType 1 under a key that is not the account's
};

enum class Fault {
  kNone,
  kReset,     // RST after `afterBytes` of the answer
  kClose,     // FIN after `afterBytes` of the answer (none by default)
  kDrop,      // no answer; the connection stays
  kSlice,     // the answer in `segmentBytes` pieces `gapMs` apart
  kCorrupt,   // one byte of the body changed: the client cannot decode it
  kOversize,  // only a total word above what the client allows, and filler
};

const char* toString(KeyChoice k);
const char* toString(Fault f);

struct Push {
  std::string command;
  std::string payload;
  int32_t count = 1;
  int32_t everyMs = 0;
  KeyChoice key = KeyChoice::kAsRequest;  // kAsRequest: the key of the answer
};

struct Answer {
  std::string where;  // "rules[0].answers[1]", for the log
  int64_t times = 1;
  bool builtin = false;  // the simulator's own answer to the command
  int32_t retCode = 0;
  std::string payload;
  int32_t delayMs = 0;
  int32_t jitterMs = 0;
  KeyChoice key = KeyChoice::kAsRequest;
  std::optional<Push> push;
  Fault fault = Fault::kNone;
  int64_t afterBytes = 0;    // reset, close
  int32_t segmentBytes = 1;  // slice
  int32_t gapMs = 10;        // slice
  int32_t total = 0x100001;  // oversize
};

struct Rule {
  std::string where;  // "rules[0]"
  std::string name;   // optional, for the log
  std::optional<std::string> command, commandPrefix, uin;
  std::vector<Answer> answers;

  bool matches(std::string_view serviceCmd, std::string_view requestUin) const;
};

struct Scenario {
  std::string path;
  std::vector<Rule> rules;
};

// Reads and checks the scenario file at `path`. On failure returns nothing and
// sets `error` to one line that starts with the path and names the line and
// column (bad JSON) or the rule and field (a value the format does not allow).
std::optional<Scenario> loadScenario(const std::string& path, std::string& error);
// The same for a text already read; payloadFile names are taken relative to
// `baseDir`.
std::optional<Scenario> parseScenario(std::string_view text, const std::string& path, const std::string& baseDir,
                                      std::string& error);

// Line and column (both from 1) of the byte at `offset` (from 0) of `text`.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset);

// A loaded scenario and how often each rule has matched so far, across all
// connections.
class ScenarioState {
 public:
  explicit ScenarioState(Scenario s);

  struct Pick {
    const Rule* rule = nullptr;
    const Answer* answer = nullptr;
    std::size_t answerIndex = 0;
    int64_t match = 0;  // this rule's matches so far, this one included
  };
  // The answer for a request, counted as a match; nothing when no rule fits.
  std::optional<Pick> pick(std::string_view serviceCmd, std::string_view uin);

  const Scenario& scenario() const { return scenario_; }

 private:
  Scenario scenario_;
  std::vector<int64_t> matched_;
};

}  // namespace gatewaysim
