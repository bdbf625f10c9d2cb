#include "scenario.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "gateway_peer/text.h"

namespace gatewaysim {
namespace {

using Json = nlohmann::json;

// The largest payload a file may give: far above what a client accepts by
// default (1 MiB), still well inside a packet's 4-byte total.
constexpr std::size_t kMaxPayloadFile = std::size_t{16} << 20;

// A value from the file, short enough for a message and without bytes that
// could steer a terminal.
std::string shown(const Json& v) {
  std::string s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return gateway::escapedText(s);
}

class Checker {
 public:
  Checker(std::string path, std::string baseDir) : path_(std::move(path)), baseDir_(std::move(baseDir)) {}

  const std::string& error() const { return error_; }

  bool fail(const std::string& where, const std::string& what) {
    if (error_.empty()) error_ = gateway::escapedText(path_) + ": " + where + ": " + what;
    return false;
  }

  // Every field of `obj` is one of `allowed`.
  bool fields(const Json& obj, const std::string& where, std::initializer_list<const char*> allowed) {
    for (const auto& item : obj.items()) {
      const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return item.key() == a; });
      if (!known) {
        std::string list;
        for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
        return fail(where, "unknown field '" + gateway::escapedText(item.key()) + "' (allowed: " + list + ")");
      }
    }
    return true;
  }

  bool integer(const Json& obj, const char* key, const std::string& where, int64_t lo, int64_t hi, int64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    const std::string field = where + "." + key;
    if (!it->is_number_integer()) {
      return fail(field, "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                             shown(*it));
    }
    bool inRange = false;
    if (it->is_number_unsigned()) {
      const auto u = it->get<uint64_t>();
      inRange = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && static_cast<int64_t>(u) >= lo &&
                static_cast<int64_t>(u) <= hi;
    } else {
      const auto s = it->get<int64_t>();
      inRange = s >= lo && s <= hi;
    }
    if (!inRange) {
      return fail(field, "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                             shown(*it));
    }
    out = it->get<int64_t>();
    return true;
  }

  bool int32(const Json& obj, const char* key, const std::string& where, int64_t lo, int64_t hi, int32_t& out) {
    int64_t v = out;
    if (!integer(obj, key, where, lo, hi, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
  }

  bool string(const Json& obj, const char* key, const std::string& where, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_string()) return fail(where + "." + key, "needs a string, got " + shown(*it));
    out = it->get<std::string>();
    return true;
  }

  bool boolean(const Json& obj, const char* key, const std::string& where, bool& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_boolean()) return fail(where + "." + key, "needs true or false, got " + shown(*it));
    out = it->get<bool>();
    return true;
  }

  bool key(const Json& obj, const std::string& where, KeyChoice& out) {
    std::optional<std::string> k;
    if (!string(obj, "key", where, k)) return false;
    if (!k) return true;
    static const std::pair<const char*, KeyChoice> kKeys[] = {{"session", KeyChoice::kSession},
                                                              {"fallback", KeyChoice::kFallback},
                                                              {"clear", KeyChoice::kClear},
                                                              {"wrong", KeyChoice::kWrong}};
    for (const auto& [name, value] : kKeys) {
      if (*k == name) {
        out = value;
        return true;
      }
    }
    return fail(where + ".key", "needs \"session\", \"fallback\", \"clear\" or \"wrong\", got " + shown(obj.at("key")));
  }

  // payloadHex, payloadText or payloadFile, at most one of them.
  bool payload(const Json& obj, const std::string& where, std::string& out, bool& given) {
    given = false;
    const char* which = nullptr;
    for (const char* k : {"payloadHex", "payloadText", "payloadFile"}) {
      if (!obj.contains(k)) continue;
      if (which != nullptr) {
        return fail(where, std::string("has both '") + which + "' and '" + k + "'; give one payload");
      }
      which = k;
    }
    if (which == nullptr) return true;
    given = true;
    std::optional<std::string> text;
    if (!string(obj, which, where, text)) return false;
    const std::string field = where + "." + which;
    if (std::strcmp(which, "payloadText") == 0) {
      out = *text;
      return true;
    }
    if (std::strcmp(which, "payloadHex") == 0) return hex(*text, field, out);
    return file(*text, field, out);
  }

 private:
  bool hex(const std::string& digits, const std::string& field, std::string& out) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (digits.size() % 2 != 0)
      return fail(field, "needs an even number of hex digits, got " + std::to_string(digits.size()));
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int hi = nibble(digits[i]);
      const int lo = nibble(digits[i + 1]);
      if (hi < 0 || lo < 0) {
        return fail(field, "needs hex digits only; '" + gateway::escapedText(digits.substr(hi < 0 ? i : i + 1, 1)) +
                               "' at character " + std::to_string((hi < 0 ? i : i + 1) + 1) + " is not one");
      }
      out += static_cast<char>((hi << 4) | lo);
    }
    return true;
  }

  bool file(const std::string& name, const std::string& field, std::string& out) {
    if (name.empty()) return fail(field, "needs a file name");
    const std::string resolved = name.front() == '/' || baseDir_.empty() ? name : baseDir_ + "/" + name;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) {
      return fail(field, "cannot read '" + gateway::escapedText(resolved) + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(field, "'" + gateway::escapedText(resolved) + "' is not a regular file");
    if (static_cast<std::size_t>(st.st_size) > kMaxPayloadFile) {
      return fail(field, "'" + gateway::escapedText(resolved) + "' holds " + std::to_string(st.st_size) +
                             " bytes; a payload file may hold at most " + std::to_string(kMaxPayloadFile));
    }
    std::ifstream in(resolved, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) return fail(field, "cannot read '" + gateway::escapedText(resolved) + "'");
    out = bytes.str();
    return true;
  }

  std::string path_, baseDir_, error_;
};

bool readPush(Checker& c, const Json& p, const std::string& where, Push& out) {
  if (!p.is_object()) return c.fail(where, "needs an object, got " + shown(p));
  if (!c.fields(p, where,
                {"comment", "command", "payloadHex", "payloadText", "payloadFile", "count", "everyMs", "key"})) {
    return false;
  }
  std::optional<std::string> comment, command;
  if (!c.string(p, "comment", where, comment) || !c.string(p, "command", where, command)) return false;
  if (!command) return c.fail(where, "needs 'command', the command the pushed packets carry");
  if (command->empty()) return c.fail(where + ".command", "needs a command, got \"\"");
  out.command = *command;
  bool given = false;
  return c.payload(p, where, out.payload, given) && c.int32(p, "count", where, 1, 100000, out.count) &&
         c.int32(p, "everyMs", where, 0, 3600000, out.everyMs) && c.key(p, where, out.key);
}

bool readAnswer(Checker& c, const Json& a, const std::string& where, Answer& out) {
  out.where = where;
  if (!a.is_object()) return c.fail(where, "needs an object, got " + shown(a));
  if (!c.fields(a, where,
                {"comment", "times", "builtin", "retCode", "payloadHex", "payloadText", "payloadFile", "delayMs",
                 "jitterMs", "key", "push", "fault", "afterBytes", "segmentBytes", "gapMs", "total"})) {
    return false;
  }
  std::optional<std::string> comment, fault;
  bool payloadGiven = false;
  if (!c.string(a, "comment", where, comment) || !c.integer(a, "times", where, 1, 1000000000, out.times) ||
      !c.boolean(a, "builtin", where, out.builtin) ||
      !c.int32(a, "retCode", where, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
               out.retCode) ||
      !c.payload(a, where, out.payload, payloadGiven) || !c.int32(a, "delayMs", where, 0, 3600000, out.delayMs) ||
      !c.int32(a, "jitterMs", where, 0, 3600000, out.jitterMs) || !c.key(a, where, out.key) ||
      !c.string(a, "fault", where, fault)) {
    return false;
  }
  if (out.jitterMs > out.delayMs) {
    return c.fail(where + ".jitterMs", "is " + std::to_string(out.jitterMs) + ", above delayMs (" +
                                           std::to_string(out.delayMs) +
                                           "): the delay is delayMs plus or minus jitterMs");
  }
  if (fault) {
    static const std::pair<const char*, Fault> kFaults[] = {
        {"reset", Fault::kReset}, {"close", Fault::kClose},     {"drop", Fault::kDrop},
        {"slice", Fault::kSlice}, {"corrupt", Fault::kCorrupt}, {"oversize", Fault::kOversize}};
    const auto* found =
        std::find_if(std::begin(kFaults), std::end(kFaults), [&](const auto& f) { return *fault == f.first; });
    if (found == std::end(kFaults)) {
      return c.fail(where + ".fault",
                    "needs \"reset\", \"close\", \"drop\", \"slice\", \"corrupt\" or \"oversize\", got " +
                        shown(a.at("fault")));
    }
    out.fault = found->second;
  }
  // Fields that belong to one fault only.
  const struct {
    const char* field;
    bool allowed;
    const char* faults;
  } kOnly[] = {{"afterBytes", out.fault == Fault::kReset || out.fault == Fault::kClose, "\"reset\" or \"close\""},
               {"segmentBytes", out.fault == Fault::kSlice, "\"slice\""},
               {"gapMs", out.fault == Fault::kSlice, "\"slice\""},
               {"total", out.fault == Fault::kOversize, "\"oversize\""}};
  for (const auto& only : kOnly) {
    if (a.contains(only.field) && !only.allowed) {
      return c.fail(where + "." + only.field, std::string("only goes with \"fault\": ") + only.faults);
    }
  }
  if (!c.integer(a, "afterBytes", where, 0, std::numeric_limits<int32_t>::max(), out.afterBytes) ||
      !c.int32(a, "segmentBytes", where, 1, 1 << 20, out.segmentBytes) ||
      !c.int32(a, "gapMs", where, 0, 60000, out.gapMs) ||
      !c.int32(a, "total", where, 0, std::numeric_limits<int32_t>::max(), out.total)) {
    return false;
  }
  // What an answer that is never sent cannot have.
  const bool noAnswer = out.fault == Fault::kDrop || out.fault == Fault::kOversize;
  for (const char* k : {"retCode", "payloadHex", "payloadText", "payloadFile", "key", "builtin"}) {
    if (noAnswer && a.contains(k)) {
      return c.fail(where + "." + k,
                    std::string("has no effect: \"fault\": \"") + toString(out.fault) + "\" sends no answer");
    }
  }
  if (out.builtin) {
    for (const char* k : {"retCode", "payloadHex", "payloadText", "payloadFile", "key"}) {
      if (a.contains(k)) {
        return c.fail(where + "." + k, "has no effect with \"builtin\": true, which answers as the simulator does");
      }
    }
  }
  if (auto it = a.find("push"); it != a.end()) {
    if (out.fault == Fault::kReset || out.fault == Fault::kClose || out.fault == Fault::kOversize) {
      return c.fail(where + ".push",
                    std::string("never reaches the client after \"fault\": \"") + toString(out.fault) + "\"");
    }
    Push p;
    if (!readPush(c, *it, where + ".push", p)) return false;
    out.push = std::move(p);
  }
  return true;
}

bool readRule(Checker& c, const Json& r, const std::string& where, Rule& out) {
  out.where = where;
  if (!r.is_object()) return c.fail(where, "needs an object, got " + shown(r));
  if (!c.fields(r, where, {"name", "comment", "command", "commandPrefix", "uin", "answers"})) return false;
  std::optional<std::string> name, comment;
  if (!c.string(r, "name", where, name) || !c.string(r, "comment", where, comment) ||
      !c.string(r, "command", where, out.command) || !c.string(r, "commandPrefix", where, out.commandPrefix) ||
      !c.string(r, "uin", where, out.uin)) {
    return false;
  }
  out.name = name.value_or("");
  if (out.command && out.commandPrefix) return c.fail(where, "has both 'command' and 'commandPrefix'; give one");
  if (!out.command && !out.commandPrefix) {
    return c.fail(where, "needs 'command' (the exact command) or 'commandPrefix' (\"\" for every command)");
  }
  if (out.command && out.command->empty()) return c.fail(where + ".command", "needs a command, got \"\"");
  auto answers = r.find("answers");
  if (answers == r.end()) return c.fail(where, "needs 'answers', a list of at least one answer");
  if (!answers->is_array() || answers->empty()) {
    return c.fail(where + ".answers", "needs a list of at least one answer, got " + shown(*answers));
  }
  for (std::size_t i = 0; i < answers->size(); ++i) {
    Answer a;
    if (!readAnswer(c, (*answers)[i], where + ".answers[" + std::to_string(i) + "]", a)) return false;
    out.answers.push_back(std::move(a));
  }
  return true;
}

// Where the parser is in the document, for a field given twice (nlohmann keeps
// the last one without a word).
struct Frame {
  bool array = false;
  std::size_t index = 0;
  std::string key;
  std::set<std::string> keys;
};

std::string pathOf(const std::vector<Frame>& stack, std::size_t frames) {
  std::string p;
  for (std::size_t i = 0; i < frames; ++i) {
    const Frame& f = stack[i];
    if (f.array) {
      p += "[" + std::to_string(f.index) + "]";
    } else if (i + 1 < frames) {
      p += (p.empty() ? "" : ".") + f.key;
    }
  }
  return p.empty() ? "the top level" : gateway::escapedText(p);
}

}  // namespace

const char* toString(KeyChoice k) {
  switch (k) {
    case KeyChoice::kAsRequest: return "as the request";
    case KeyChoice::kSession: return "session";
    case KeyChoice::kFallback: return "fallback";
    case KeyChoice::kClear: return "clear";
    case KeyChoice::kWrong: return "wrong";
  }
  return "?";
}

const char* toString(Fault f) {
  switch (f) {
    case Fault::kNone: return "none";
    case Fault::kReset: return "reset";
    case Fault::kClose: return "close";
    case Fault::kDrop: return "drop";
    case Fault::kSlice: return "slice";
    case Fault::kCorrupt: return "corrupt";
    case Fault::kOversize: return "oversize";
  }
  return "?";
}

bool Rule::matches(std::string_view serviceCmd, std::string_view requestUin) const {
  if (uin && requestUin != *uin) return false;
  if (command) return serviceCmd == *command;
  return serviceCmd.substr(0, commandPrefix->size()) == *commandPrefix;
}

std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {  // columns count characters, not the bytes of one
      ++column;
    }
  }
  return {line, column};
}

std::optional<Scenario> parseScenario(std::string_view text, const std::string& path, const std::string& baseDir,
                                      std::string& error) {
  std::vector<Frame> stack;
  std::string duplicate;
  const Json::parser_callback_t track = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: stack.push_back(Frame{}); break;
      case Json::parse_event_t::array_start: stack.push_back(Frame{true, 0, {}, {}}); break;
      case Json::parse_event_t::key: {
        Frame& f = stack.back();
        f.key = parsed.get<std::string>();
        if (!f.keys.insert(f.key).second && duplicate.empty()) {
          duplicate = pathOf(stack, stack.size()) + ": field '" + gateway::escapedText(f.key) + "' given twice";
        }
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        stack.pop_back();
        if (!stack.empty() && stack.back().array) ++stack.back().index;
        break;
      case Json::parse_event_t::value:
        if (!stack.empty() && stack.back().array) ++stack.back().index;
        break;
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), track);
  } catch (const Json::parse_error& e) {
    // e.byte counts from 1 and names the byte the parser stopped at.
    const auto [line, column] = lineAndColumn(text, e.byte == 0 ? 0 : e.byte - 1);
    std::string what = e.what();
    const std::size_t cut = what.find(": ", what.find("parse error"));
    if (cut != std::string::npos) what = what.substr(cut + 2);
    error = gateway::escapedText(path) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
            gateway::escapedText(what);
    return std::nullopt;
  }
  if (!duplicate.empty()) {
    error = gateway::escapedText(path) + ": " + duplicate;
    return std::nullopt;
  }

  Checker c(path, baseDir);
  Scenario s;
  s.path = path;
  std::optional<std::string> comment;
  if (!doc.is_object()) {
    c.fail("the top level", "needs an object {\"rules\": [...]}, got " + shown(doc));
  } else if (c.fields(doc, "the top level", {"rules", "comment"}) &&
             c.string(doc, "comment", "the top level", comment)) {
    auto rules = doc.find("rules");
    if (rules == doc.end()) {
      c.fail("the top level", "needs 'rules', a list of rules");
    } else if (!rules->is_array()) {
      c.fail("rules", "needs a list of rules, got " + shown(*rules));
    } else {
      for (std::size_t i = 0; i < rules->size(); ++i) {
        Rule r;
        if (!readRule(c, (*rules)[i], "rules[" + std::to_string(i) + "]", r)) break;
        s.rules.push_back(std::move(r));
      }
    }
  }
  if (!c.error().empty()) {
    error = c.error();
    return std::nullopt;
  }
  return s;
}

std::optional<Scenario> loadScenario(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = gateway::escapedText(path) + ": cannot read it: " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::size_t slash = path.rfind('/');
  const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  return parseScenario(text.str(), path, baseDir, error);
}

ScenarioState::ScenarioState(Scenario s) : scenario_(std::move(s)), matched_(scenario_.rules.size(), 0) {}

std::optional<ScenarioState::Pick> ScenarioState::pick(std::string_view serviceCmd, std::string_view uin) {
  for (std::size_t i = 0; i < scenario_.rules.size(); ++i) {
    const Rule& r = scenario_.rules[i];
    if (!r.matches(serviceCmd, uin)) continue;
    Pick p;
    p.rule = &r;
    p.match = ++matched_[i];
    // Answer j serves matches (sum of the times before it, that sum plus its
    // own times]; the last one every match after.
    int64_t before = 0;
    p.answerIndex = r.answers.size() - 1;
    for (std::size_t j = 0; j + 1 < r.answers.size(); ++j) {
      before += r.answers[j].times;
      if (p.match <= before) {
        p.answerIndex = j;
        break;
      }
    }
    p.answer = &r.answers[p.answerIndex];
    return p;
  }
  return std::nullopt;
}

}  // namespace gatewaysim
