#include "gateway.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "gateway_peer/text.h"
#include "wire/big_endian.h"

namespace gatewaysim {
namespace {

// A 4-byte big-endian argument, or nothing when the payload holds none.
std::optional<int32_t> wordArgument(std::string_view payload) {
  if (payload.size() != 4) return std::nullopt;
  return static_cast<int32_t>(cw::wire::LoadBe32(payload.data()));
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string asString(const gateway::Key& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

}  // namespace

namespace {

uint32_t seedFrom(const Gateway::RandomSource& random) {
  uint32_t seed = 0;
  random(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
  return seed;
}

}  // namespace

Gateway::Gateway(RandomSource random) : random_(std::move(random)), jitter_(seedFrom(random_)) {}

const Account& Gateway::login(const std::string& uin) {
  Account a;
  random_(a.key.data(), a.key.size());
  auto token = [this](std::size_t n) {
    std::string t(n, '\0');
    random_(reinterpret_cast<uint8_t*>(t.data()), n);
    return t;
  };
  a.a2 = token(24);
  a.d2 = token(16);
  a.reqToken = token(8);
  return accounts_.insert_or_assign(uin, std::move(a)).first->second;
}

Outcome Gateway::handle(std::string_view packet, ScenarioState* scenario) {
  const gateway::KeyLookup keys = [this](const std::string& uin) -> std::optional<gateway::Key> {
    auto it = accounts_.find(uin);
    if (it == accounts_.end()) return std::nullopt;
    return it->second.key;
  };
  gateway::ParseError err = gateway::ParseError::kNone;
  const std::optional<gateway::Request> q = gateway::parseRequest(packet, keys, &err);
  if (!q) {
    Outcome o;
    o.error = std::string("undecodable request of ") + std::to_string(packet.size()) + " bytes: " + toString(err);
    return o;
  }
  if (scenario != nullptr) {
    if (const auto pick = scenario->pick(q->serviceCmd, q->uin)) return scripted(*q, *pick);
  }
  return answer(*q);
}

namespace {

// What every outcome says about its request.
void describe(Outcome& o, const gateway::Request& q) {
  o.summary = "seq=" + std::to_string(q.seq) + " cmd=" + gateway::escapedText(q.serviceCmd) +
              " uin=" + gateway::escapedText(q.uin) + " encryptType=" + std::to_string(q.encryptType) +
              (q.shortFormShape ? " head=short" : " head=full");
  o.seq = q.seq;
  o.command = q.serviceCmd;
  o.uin = q.uin;
  o.encryptType = q.encryptType;
  o.shortHead = q.shortFormShape;
}

// The answer's head fields that repeat the request's: caller flag, uin, seq
// and command.
gateway::Response answerHead(const gateway::Request& q) {
  gateway::Response r;
  r.callerFlag = q.callerFlag;
  r.uin = q.uin;
  r.seq = q.seq;
  r.serviceCmd = q.serviceCmd;
  return r;
}

}  // namespace

Gateway::Protection Gateway::protect(KeyChoice choice, const gateway::Request& q) {
  if (choice == KeyChoice::kAsRequest) {
    choice = q.encryptType == 0 ? KeyChoice::kClear : q.encryptType == 1 ? KeyChoice::kSession : KeyChoice::kFallback;
  }
  Protection p;
  auto it = accounts_.find(q.uin);
  switch (choice) {
    case KeyChoice::kClear: p.encryptType = 0; break;
    case KeyChoice::kFallback: p.encryptType = 2; break;
    case KeyChoice::kSession:
      p.encryptType = 1;
      if (it != accounts_.end()) {
        p.key = it->second.key;
        break;
      }
      // No account key to send it under: the client cannot decrypt it either.
      p.note = "no session key for this uin (no login.auth), so under a key nobody has";
      [[fallthrough]];
    case KeyChoice::kWrong:
    case KeyChoice::kAsRequest: {
      gateway::Key wrong = it != accounts_.end() ? it->second.key : gateway::fallbackKey();
      for (uint8_t& b : wrong) b = static_cast<uint8_t>(b ^ 0xA5u);
      p.encryptType = 1;
      p.key = wrong;
      p.decodable = false;
      break;
    }
  }
  return p;
}

std::string Gateway::build(const gateway::Response& r, const Protection& p) const {
  gateway::Response out = r;
  out.encryptType = p.encryptType;
  return gateway::buildResponse(out, p.key ? p.key->data() : nullptr);
}

Outcome Gateway::scripted(const gateway::Request& q, const ScenarioState::Pick& pick) {
  const Answer& a = *pick.answer;
  Outcome o;
  if (a.builtin) {
    o = answer(q);
    if (!o.error.empty()) return o;
  } else {
    describe(o, q);
  }
  o.rule = a.where;
  o.ruleName = pick.rule->name;
  o.fault = a.fault;
  o.afterBytes = a.afterBytes;
  o.segmentBytes = a.segmentBytes;
  o.gapMs = a.gapMs;
  o.delayMs = a.delayMs;
  if (a.jitterMs > 0) {
    std::uniform_int_distribution<int32_t> spread(-a.jitterMs, a.jitterMs);
    o.delayMs = std::max(0, a.delayMs + spread(jitter_));
  }

  Protection p = protect(a.key, q);
  if (a.fault == Fault::kDrop) {
    o.reply.clear();
    o.answer = "no answer";
    o.result.reset();
  } else if (a.fault == Fault::kOversize) {
    o.reply.clear();
    gateway::appendBe32(o.reply, static_cast<uint32_t>(a.total));
    o.reply.append(64, '\x5A');
    o.answer = "a total of " + std::to_string(a.total) + " only";
    o.result.reset();
  } else if (!a.builtin) {
    gateway::Response r = answerHead(q);
    r.retCode = a.retCode;
    r.payload = a.payload;
    o.reply = build(r, p);
    o.retCode = a.retCode;
    o.result = p.decodable ? gateway::clientResult(a.retCode) : gateway::clientResultUndecodable();
    o.answer = "retCode=" + std::to_string(a.retCode) + " result=" + std::to_string(*o.result);
    if (!p.note.empty()) o.answer += " (" + p.note + ")";
  }
  if (a.fault == Fault::kCorrupt) {
    if (corruptFirstPacket(o.reply, p.key)) {
      o.result = gateway::clientResultUndecodable();
      o.answer = "retCode=" + std::to_string(o.retCode) +
                 " with one byte changed, so result=" + std::to_string(*o.result) + " at the client";
    } else {
      o.answer += ", nothing to corrupt";
    }
  }
  if (a.push) {
    const Push& push = *a.push;
    gateway::Response r;
    r.callerFlag = q.callerFlag;
    r.uin = q.uin;
    r.seq = 0;
    r.serviceCmd = push.command;
    r.payload = push.payload;
    PushPlan plan;
    plan.command = push.command;
    plan.packet = build(r, push.key == KeyChoice::kAsRequest ? p : protect(push.key, q));
    plan.count = push.count;
    plan.everyMs = push.everyMs;
    o.push = std::move(plan);
  }
  return o;
}

bool corruptFirstPacket(std::string& reply, const std::optional<gateway::Key>& key) {
  if (reply.size() < 14) return false;
  const uint32_t total = cw::wire::LoadBe32(reply.data());
  const uint32_t uinField = cw::wire::LoadBe32(reply.data() + 10);
  if (total > reply.size() || uinField < 4 || uinField > total - 10) return false;
  const std::size_t body = 10 + std::size_t{uinField};
  if (body >= total) return false;
  const auto encryptType = static_cast<uint8_t>(reply[8]);
  if (encryptType == 0 || encryptType == 3) {
    // The head length word's first byte: the head now claims far more bytes
    // than the packet holds, and the client's parse of it fails.
    reply[body] = '\x7F';
    return true;
  }
  // The cipher text's last byte: its block decrypts to something else and the
  // zero tail no longer checks. A change that still decrypted (a chance of
  // 2^-56) is taken back and another bit tried.
  const gateway::Key k = key.value_or(gateway::fallbackKey());
  const gateway::KeyLookup lookup = [&k](const std::string&) -> std::optional<gateway::Key> { return k; };
  const std::string_view packet(reply.data(), total);
  for (unsigned bit = 0; bit < 8; ++bit) {
    reply[total - 1] = static_cast<char>(static_cast<unsigned char>(reply[total - 1]) ^ (1u << bit));
    if (!gateway::parseResponse(packet, lookup)) return true;
    reply[total - 1] = static_cast<char>(static_cast<unsigned char>(reply[total - 1]) ^ (1u << bit));
  }
  return false;
}

Outcome Gateway::answer(const gateway::Request& q) {
  const std::string cmd = lower(q.serviceCmd);
  const std::string payload(gateway::meantPayload(q.payload));
  Outcome o;
  describe(o, q);

  gateway::Response r = answerHead(q);
  r.encryptType = q.encryptType;

  // The key of an answer protected like the request.
  auto it = accounts_.find(q.uin);
  const uint8_t* accountKey = it != accounts_.end() ? it->second.key.data() : nullptr;
  auto build = [&](const gateway::Response& resp) {
    return gateway::buildResponse(resp, resp.encryptType == 1 ? accountKey : nullptr);
  };

  if (cmd == "heartbeat.ping" || cmd == "heartbeat.alive") {
    r.encryptType = 0;
    r.payload = payload;
    o.reply = build(r);
  } else if (cmd == "login.auth") {
    const Account& a = login(q.uin);
    o.loggedIn = q.uin;
    r.encryptType = 2;
    gateway::appendLv(r.payload, asString(a.key));
    gateway::appendLv(r.payload, a.a2);
    gateway::appendLv(r.payload, a.d2);
    gateway::appendLv(r.payload, a.reqToken);
    o.reply = build(r);
  } else if (cmd == "sim.burst") {
    const int32_t count = payload.empty() ? kDefaultBurst : wordArgument(payload).value_or(-1);
    if (count < 1 || count > kMaxBurst) {
      r.retCode = 1;  // a plain failure code: the client sees resultCode 1
      o.reply = build(r);
    } else {
      for (int32_t i = 0; i < count; ++i) {
        r.payload.clear();
        gateway::appendBe32(r.payload, static_cast<uint32_t>(i));
        o.reply += build(r);
      }
    }
  } else if (cmd == "sim.oversize") {
    const int32_t total = payload.empty() ? kDefaultOversize : wordArgument(payload).value_or(kDefaultOversize);
    gateway::appendBe32(o.reply, static_cast<uint32_t>(total));
    o.reply.append(64, '\x5A');
  } else if (cmd == "sim.wrongkey") {
    gateway::Key wrong = it != accounts_.end() ? it->second.key : gateway::fallbackKey();
    for (uint8_t& b : wrong) b = static_cast<uint8_t>(b ^ 0xA5u);
    r.encryptType = 1;
    r.payload = payload;
    o.reply = gateway::buildResponse(r, wrong.data());
  } else if (cmd == "sim.retcode") {
    r.retCode = wordArgument(payload).value_or(0);
    o.reply = build(r);
  } else if (cmd == "sim.inspect") {
    gateway::appendLv(r.payload, q.shortFormShape ? "short" : "full");
    gateway::appendLv(r.payload, q.imei);
    gateway::appendLv(r.payload, q.ksid);
    gateway::appendLv(r.payload, q.a2);
    gateway::appendLv(r.payload, q.d2);
    gateway::appendLv(r.payload, q.reqToken);
    o.reply = build(r);
  } else {
    r.payload = payload;
    o.reply = build(r);
  }
  // What the answer says, in the words cw_dissect and the demo use.
  const std::string codes =
      "retCode=" + std::to_string(r.retCode) + " result=" + std::to_string(gateway::clientResult(r.retCode));
  o.retCode = r.retCode;
  o.result = gateway::clientResult(r.retCode);
  if (cmd == "sim.oversize") {
    o.answer = "a bad total only";
    o.result.reset();
  } else if (cmd == "sim.wrongkey") {
    o.result = gateway::clientResultUndecodable();
    o.answer = "retCode=" + std::to_string(r.retCode) +
               " under a wrong key, so result=" + std::to_string(gateway::clientResultUndecodable()) + " at the client";
  } else if (cmd == "sim.burst" && r.retCode == 0) {
    o.answer = std::to_string(wordArgument(payload).value_or(kDefaultBurst)) + " packets, " + codes;
  } else {
    o.answer = codes;
  }
  if (r.encryptType == 1 && accountKey == nullptr && cmd != "sim.wrongkey" && cmd != "sim.oversize") {
    // Cannot happen: an encryptType 1 request only parses with a known key.
    o.reply.clear();
    o.error = "no key for the answer to " + gateway::escapedText(q.uin);
  }
  return o;
}

}  // namespace gatewaysim
