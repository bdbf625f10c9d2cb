#include "gateway.h"

#include <algorithm>
#include <optional>
#include <utility>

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

Gateway::Gateway(RandomSource random) : random_(std::move(random)) {}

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

Outcome Gateway::handle(std::string_view packet) {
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
  return answer(*q);
}

Outcome Gateway::answer(const gateway::Request& q) {
  const std::string cmd = lower(q.serviceCmd);
  const std::string payload(gateway::meantPayload(q.payload));
  Outcome o;
  o.summary = "seq=" + std::to_string(q.seq) + " cmd=" + q.serviceCmd + " uin=" + q.uin +
              " encryptType=" + std::to_string(q.encryptType) + (q.shortFormShape ? " head=short" : " head=full");

  gateway::Response r;
  r.callerFlag = q.callerFlag;
  r.uin = q.uin;
  r.seq = q.seq;
  r.serviceCmd = q.serviceCmd;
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
  if (cmd == "sim.oversize") {
    o.answer = "a bad total only";
  } else if (cmd == "sim.wrongkey") {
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
    o.error = "no key for the answer to " + q.uin;
  }
  return o;
}

}  // namespace gatewaysim
