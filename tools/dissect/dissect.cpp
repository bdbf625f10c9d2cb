#include "dissect.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "gateway_peer/text.h"
#include "wire/big_endian.h"

namespace dissect {
namespace {

constexpr std::size_t kTextPreview = 32;
constexpr std::size_t kChunk = 65536;
// The start of the input kept for the hint about hex text.
constexpr std::size_t kHintPrefix = 65536;
// Uins the hints name one by one; packets of further ones are only counted,
// so that a stream of many uins takes no more memory than one of a few.
constexpr std::size_t kUinsNamed = 16;

// "1 byte", "2 bytes".
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
std::string bytesCount(std::size_t n) { return counted(n, "byte", "bytes"); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string toHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Hex text read as it comes: whitespace separates nothing and # starts a
// comment to the end of the line. After a failure `error` says why, with the
// line and column of the first bad character.
class HexText {
 public:
  // Appends the bytes of `text` to `out`; false at the first bad character.
  bool feed(std::string_view text, std::string& out) {
    for (const char c : text) {
      ++column_;
      if (c == '\n') {
        ++line_;
        column_ = 0;
        comment_ = false;
        continue;
      }
      if (comment_ || c == ' ' || c == '\t' || c == '\r') continue;
      if (c == '#') {
        comment_ = true;
        continue;
      }
      const int d = hexDigit(c);
      if (d < 0) {
        error = "not a hex digit at line " + std::to_string(line_) + " column " + std::to_string(column_);
        return false;
      }
      if (high_ < 0) {
        high_ = d;
      } else {
        out += static_cast<char>((high_ << 4) | d);
        high_ = -1;
      }
    }
    return true;
  }
  bool finish() {
    if (high_ < 0) return true;
    error = "odd number of hex digits";
    return false;
  }
  std::string error;

 private:
  int high_ = -1;
  bool comment_ = false;
  std::size_t line_ = 1, column_ = 0;
};

// Text that would parse with --hex: hex digits, whitespace and # comments.
bool looksLikeHexText(std::string_view start) {
  if (start.empty()) return false;
  HexText hex;
  std::string bytes;
  return hex.feed(start, bytes);  // an odd digit count is fine: the start may end inside a byte
}

// A text field of the plain output: quoted, escaped as every tool escapes
// wire text (gateway::escapedText), and a quote as \".
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (const char c : gateway::escapedText(s)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string bytesField(std::string_view b) {
  if (b.empty()) return "<none>";
  if (b.size() <= kTextPreview) return toHex(b) + " (" + bytesCount(b.size()) + ")";
  return toHex(b.substr(0, kTextPreview)) + "... (" + bytesCount(b.size()) + ")";
}

// One JSON object, written as one line. Its members keep the order they are
// added in.
class Json {
 public:
  Json& str(const char* key, std::string_view s) {
    // A JSON string holds UTF-8 only: each byte that is not part of a
    // well-formed sequence becomes U+FFFD, and the text comes along as hex
    // too, so nothing is lost.
    std::string text;
    text.reserve(s.size());
    bool lossy = false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t len = gateway::utf8SequenceLength(p + i, s.size() - i);
      if (len == 0) {
        text += "\xEF\xBF\xBD";
        lossy = true;
        ++i;
        continue;
      }
      text.append(s.data() + i, len);
      i += len;
    }
    j_[key] = std::move(text);
    if (lossy) hex((std::string(key) + "Hex").c_str(), s);
    return *this;
  }
  Json& hex(const char* key, std::string_view b) {
    j_[key] = toHex(b);
    return *this;
  }
  Json& num(const char* key, long long v) {
    j_[key] = v;
    return *this;
  }
  Json& boolean(const char* key, bool v) {
    j_[key] = v;
    return *this;
  }
  void print(std::FILE* out) const {
    std::string line = j_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += '\n';
    std::fputs(line.c_str(), out);
  }

 private:
  nlohmann::ordered_json j_ = nlohmann::ordered_json::object();
};

const char* protection(uint8_t type) {
  switch (type) {
    case 0: return "clear";
    case 1: return "account key";
    case 2: return "fallback key";
    case 3: return "clear";
    default: return "unknown";
  }
}

// What an undecodable packet still shows: the outer head as far as it goes.
struct OuterHead {
  bool haveType = false, haveUin = false;
  uint8_t encryptType = 0;
  std::string uin;
};

OuterHead peekOuterHead(std::string_view p, bool requests) {
  OuterHead h;
  auto be32 = [&](std::size_t at) { return cw::wire::LoadBe32(p.data() + at); };
  if (p.size() < 9) return h;
  h.haveType = true;
  h.encryptType = static_cast<uint8_t>(p[8]);
  std::size_t pos = 9;
  if (requests) {  // d2 LV
    if (p.size() - pos < 4) return h;
    const uint32_t l = be32(pos);
    if (l < 4 || l - 4 > p.size() - pos - 4) return h;
    pos += l;
  }
  pos += 1;  // callerFlag
  if (pos > p.size() || p.size() - pos < 4) return h;
  const uint32_t l = be32(pos);
  if (l < 4 || l - 4 > p.size() - pos - 4) return h;
  h.haveUin = true;
  h.uin.assign(p.data() + pos + 4, l - 4);
  return h;
}

// The first bytes an undecodable packet shows: 16, but in a request without
// --show-secrets none of d2's value (the token comes right after its length
// word, from byte 13 on).
constexpr std::size_t kFirstBytes = 16;
constexpr std::size_t kD2Value = 13;
std::size_t firstBytesShown(std::string_view p, bool requests, bool showSecrets) {
  const std::size_t n = std::min(p.size(), kFirstBytes);
  if (!requests || showSecrets || n <= kD2Value) return n;
  const bool emptyD2 = cw::wire::LoadBe32(p.data() + 9) == 4;
  return emptyD2 ? n : kD2Value;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Requests whose payload is secret: login.auth carries the credentials.
const char* secretPayload(const gateway::Request& q) {
  return gateway::carriesCredentials(q.serviceCmd) ? "login credentials" : nullptr;
}

// Answers whose payload is secret, and what they hold: login.auth issues the
// session key and tokens, sim.inspect echoes the request's tokens.
const char* secretPayload(const gateway::Response& r) {
  const std::string cmd = lowered(r.serviceCmd);
  if (cmd == "login.auth") return "session key and tokens";
  if (cmd == "sim.inspect") return "the request's tokens";
  return nullptr;
}

// One packet, decoded or with the reason it is not.
struct Decoded {
  std::optional<gateway::Request> request;
  std::optional<gateway::Response> response;
  gateway::ParseError err = gateway::ParseError::kNone;
  std::string why;  // empty when decoded
};

Decoded decodePacket(const Options& o, bool requests, const Piece& piece, std::string_view bytes) {
  Decoded d;
  if (piece.total < 0) {
    d.why = "negative total " + std::to_string(piece.total) + "; the client drops everything buffered";
    return d;
  }
  if (piece.total < 4) {
    d.why = "total " + std::to_string(piece.total) + " is shorter than its own length word";
    return d;
  }
  gateway::KeyLookup lookup = [&o](const std::string& uin) -> std::optional<gateway::Key> {
    auto it = o.accounts.find(uin);
    if (it == o.accounts.end()) return std::nullopt;
    return it->second;
  };
  // The peer always takes the build's key for encryptType 2. Another fallback
  // key goes in as the account key of a copy marked encryptType 1; the type
  // reported is the one on the wire.
  std::string copy;
  const bool otherFallback = o.fallback && bytes.size() > 8 && bytes[8] == 2;
  if (otherFallback) {
    copy.assign(bytes);
    copy[8] = 1;
    bytes = copy;
    lookup = [&o](const std::string&) -> std::optional<gateway::Key> { return o.fallback; };
  }
  if (requests) {
    d.request = gateway::parseRequest(bytes, lookup, &d.err);
    if (d.request && otherFallback) d.request->encryptType = 2;
    if (d.request) return d;
  } else {
    d.response = gateway::parseResponse(bytes, lookup, &d.err);
    if (d.response && otherFallback) d.response->encryptType = 2;
    if (d.response) return d;
  }
  d.why = gateway::toString(d.err);
  return d;
}

// Packets counted by uin, the first kUinsNamed uins by name.
struct ByUin {
  std::map<std::string, std::size_t> named;
  std::size_t others = 0;  // packets of further uins
  void add(const std::string& uin) {
    auto it = named.find(uin);
    if (it != named.end()) {
      ++it->second;
    } else if (named.size() < kUinsNamed) {
      named.emplace(uin, 1);
    } else {
      ++others;
    }
  }
};

// What the end line and the hints are made of.
struct Tally {
  std::size_t decoded = 0;
  std::size_t undecodable = 0;
  std::size_t decodedOther = 0;      // undecodable packets that decode as the other direction
  std::size_t fallbackFailures = 0;  // encryptType 2 bodies that did not decrypt
  ByUin missingKey;                  // packets without a key
  ByUin wrongKey;                    // packets their uin's key did not decrypt
};

class Run {
 public:
  Run(const Options& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {}

  void packet(const Piece& piece, std::string_view bytes) {
    ++index_;
    const Decoded d = decodePacket(o_, o_.requests, piece, bytes);
    count(d, piece, bytes);
    if (d.request) {
      printRequest(piece, *d.request);
    } else if (d.response) {
      printResponse(piece, *d.response);
    } else {
      printUndecodable(piece, bytes, d.why);
    }
  }

  int end(const Cut& cut, std::size_t packets, std::string_view start) {
    const char* endKind = "clean";
    std::string endText = "the stream ends cleanly";
    switch (cut.end) {
      case Cut::End::kClean: break;
      case Cut::End::kPartial:
        endKind = "partial";
        endText = cut.endTotal == 0
                      ? "trailing partial packet at offset " + std::to_string(cut.endOffset) + ": " +
                            bytesCount(cut.endAvailable) + ", too few for a total"
                      : "trailing partial packet at offset " + std::to_string(cut.endOffset) + ": declared total " +
                            std::to_string(cut.endTotal) + ", " + bytesCount(cut.endAvailable) + " present";
        break;
      case Cut::End::kTooLarge:
        endKind = "too_large";
        endText = "bad total at offset " + std::to_string(cut.endOffset) + ": declared total " +
                  std::to_string(cut.endTotal) + " above the maximum " + std::to_string(o_.maxTotal) +
                  "; the client reports it as invalid data and the stream is stuck (" + bytesCount(cut.endAvailable) +
                  " left)";
        break;
      case Cut::End::kZeroTotal:
        endKind = "zero_total";
        endText = "bad total at offset " + std::to_string(cut.endOffset) +
                  ": declared total 0; the client reports it as invalid data and the stream is stuck (" +
                  bytesCount(cut.endAvailable) + " left)";
        break;
    }
    if (o_.json) {
      Json j;
      j.str("end", endKind);
      if (o_.connection > 0) j.num("connection", o_.connection);
      j.num("offset", static_cast<long long>(cut.endOffset));
      if (cut.end != Cut::End::kClean) {
        j.num("declaredTotal", cut.endTotal).num("available", static_cast<long long>(cut.endAvailable));
      }
      j.num("packets", static_cast<long long>(packets));
      j.num("undecodable", static_cast<long long>(t_.undecodable));
      j.print(out_);
    } else {
      std::fprintf(out_, "end: %s, %zu undecodable; %s\n", counted(packets, "packet", "packets").c_str(),
                   t_.undecodable, endText.c_str());
    }
    std::fflush(out_);
    printHints(cut, packets, start);
    return t_.undecodable == 0 && cut.end == Cut::End::kClean ? 0 : 1;
  }

 private:
  void count(const Decoded& d, const Piece& piece, std::string_view bytes) {
    if (d.why.empty()) {
      ++t_.decoded;
      return;
    }
    ++t_.undecodable;
    // Whether the stream is the other direction matters only while nothing
    // decoded as this one.
    if (t_.decoded == 0 && decodePacket(o_, !o_.requests, piece, bytes).why.empty()) ++t_.decodedOther;
    const OuterHead h = peekOuterHead(bytes, o_.requests);
    if (d.err == gateway::ParseError::kNoAccountKey && h.haveUin) t_.missingKey.add(h.uin);
    if (d.err == gateway::ParseError::kDecryptFailed && h.haveType) {
      if (h.encryptType == 2) {
        ++t_.fallbackFailures;
      } else if (h.haveUin) {
        t_.wrongKey.add(h.uin);
      }
    }
  }

  // A token in the text output: its length only, unless secrets are shown.
  std::string tokenField(std::string_view b) const {
    if (b.empty() || o_.showSecrets) return bytesField(b);
    return "<" + bytesCount(b.size()) + ">";
  }

  // A token in JSON: always its length, the bytes only with --show-secrets.
  void tokenJson(Json& j, const char* name, std::string_view b) const {
    j.num((std::string(name) + "Length").c_str(), static_cast<long long>(b.size()));
    if (o_.showSecrets) j.hex(name, b);
  }

  // The fields every packet object starts with.
  Json packetJson(const Piece& piece) const {
    Json j;
    j.num("index", index_);
    if (o_.connection > 0) j.num("connection", o_.connection);
    j.num("offset", static_cast<long long>(piece.offset)).num("size", static_cast<long long>(piece.size));
    return j;
  }

  // The payload of a decoded packet, as the last line of its text or the last
  // fields of its JSON. `meant` is what the client meant (no payload when
  // empty); `raw` what the bytes hold; `secret` says what a hidden payload holds.
  void printPayload(Json* j, std::string_view raw, std::string_view meant, const char* secret) const {
    const bool hidden = !o_.showSecrets && secret != nullptr && !meant.empty();
    if (j != nullptr) {
      j->num("payloadLength", static_cast<long long>(raw.size()));
      if (hidden) {
        j->boolean("payloadHidden", true);
      } else {
        j->hex("payload", raw);
      }
      if (meant.empty()) j->boolean("noPayload", true);
      return;
    }
    if (meant.empty()) {
      std::fprintf(out_, "   no payload\n");
    } else if (hidden) {
      std::fprintf(out_, "   payload <%s, not shown: %s; --show-secrets shows them>\n", secret,
                   bytesCount(raw.size()).c_str());
    } else {
      std::fprintf(out_, "   payload %s\n", bytesField(raw).c_str());
    }
  }

  void printUndecodable(const Piece& piece, std::string_view bytes, const std::string& why) const {
    const OuterHead h = piece.total > 0 ? peekOuterHead(bytes, o_.requests) : OuterHead{};
    if (o_.json) {
      Json j = packetJson(piece);
      j.str("direction", o_.requests ? "request" : "response").boolean("decoded", false).str("error", why);
      j.num("total", piece.total);
      if (h.haveType) j.num("encryptType", h.encryptType);
      if (h.haveUin) j.str("uin", h.uin);
      j.print(out_);
      return;
    }
    std::string line = "#" + std::to_string(index_) + " " + (o_.requests ? "request" : "response") + " @" +
                       std::to_string(piece.offset) + " " + bytesCount(piece.size);
    if (h.haveType) line += " encryptType=" + std::to_string(h.encryptType) + " (" + protection(h.encryptType) + ")";
    if (h.haveUin) line += " uin=" + quotedText(h.uin);
    const std::size_t shown = firstBytesShown(bytes, o_.requests, o_.showSecrets);
    std::string first = bytesField(bytes.substr(0, shown));
    if (shown < std::min(bytes.size(), kFirstBytes)) {
      first = toHex(bytes.substr(0, shown)) + " (" + bytesCount(shown) + "; d2 follows, --show-secrets shows it)";
    }
    std::fprintf(out_, "%s: UNDECODABLE (%s)\n   first bytes %s\n", line.c_str(), why.c_str(), first.c_str());
  }

  void printRequest(const Piece& piece, const gateway::Request& q) const {
    const std::string_view reserved(reinterpret_cast<const char*>(q.reserved.data()), q.reserved.size());
    const char* form = q.shortFormShape ? "short" : "full";
    const std::string_view meant = gateway::meantPayload(q.payload);
    if (o_.json) {
      Json j = packetJson(piece);
      j.str("direction", "request").boolean("decoded", true).num("total", q.total).num("leadWord", q.leadWord);
      j.num("encryptType", q.encryptType);
      tokenJson(j, "d2", q.d2);
      j.num("callerFlag", q.callerFlag).str("uin", q.uin);
      j.str("headForm", form).num("headLength", q.headLength).num("seq", q.seq);
      j.num("appParam1", q.appParam1).num("appParam2", q.appParam2).hex("reserved", reserved);
      tokenJson(j, "a2", q.a2);
      j.str("serviceCmd", q.serviceCmd);
      tokenJson(j, "reqToken", q.reqToken);
      j.str("imei", q.imei).hex("ksid", q.ksid);
      printPayload(&j, q.payload, meant, secretPayload(q));
      j.print(out_);
      return;
    }
    std::fprintf(out_, "#%d request @%zu %s encryptType=%u (%s) uin=%s callerFlag=0x%02x\n", index_, piece.offset,
                 bytesCount(piece.size).c_str(), q.encryptType, protection(q.encryptType), quotedText(q.uin).c_str(),
                 q.callerFlag);
    std::fprintf(out_, "   head=%s length=%d seq=%d appParam1=%d appParam2=%d cmd=%s\n", form, q.headLength, q.seq,
                 q.appParam1, q.appParam2, quotedText(q.serviceCmd).c_str());
    std::fprintf(out_, "   imei=%s ksid=%s\n", quotedText(q.imei).c_str(), bytesField(q.ksid).c_str());
    std::fprintf(out_, "   d2=%s a2=%s reqToken=%s\n", tokenField(q.d2).c_str(), tokenField(q.a2).c_str(),
                 tokenField(q.reqToken).c_str());
    printPayload(nullptr, q.payload, meant, secretPayload(q));
  }

  void printResponse(const Piece& piece, const gateway::Response& r) const {
    const int32_t result = gateway::clientResult(r.retCode);
    if (o_.json) {
      Json j = packetJson(piece);
      j.str("direction", "response").boolean("decoded", true).num("total", r.total.value_or(0));
      j.num("leadWord", r.leadWord).num("encryptType", r.encryptType).num("callerFlag", r.callerFlag).str("uin", r.uin);
      j.num("headLength", r.headLength.value_or(0)).num("seq", r.seq).num("retCode", r.retCode);
      j.num("result", result).str("respText", r.respText).str("serviceCmd", r.serviceCmd);
      tokenJson(j, "reqToken", r.reqToken);
      printPayload(&j, r.payload, r.payload, secretPayload(r));
      j.print(out_);
      return;
    }
    std::fprintf(out_, "#%d response @%zu %s encryptType=%u (%s) uin=%s callerFlag=0x%02x\n", index_, piece.offset,
                 bytesCount(piece.size).c_str(), r.encryptType, protection(r.encryptType), quotedText(r.uin).c_str(),
                 r.callerFlag);
    std::fprintf(out_, "   seq=%d retCode=%d result=%d cmd=%s respText=%s reqToken=%s\n", r.seq, r.retCode, result,
                 quotedText(r.serviceCmd).c_str(), quotedText(r.respText).c_str(), tokenField(r.reqToken).c_str());
    printPayload(nullptr, r.payload, r.payload, secretPayload(r));
  }

  void hint(const std::string& text) const { std::fprintf(err_, "cw_dissect: hint: %s\n", text.c_str()); }

  void printHints(const Cut& cut, std::size_t packets, std::string_view start) const {
    const bool troubled = t_.undecodable > 0 || cut.end != Cut::End::kClean;
    if (!troubled) return;
    if (!o_.hexInput && looksLikeHexText(start)) {
      hint("the input is text made of hex digits: if it is a hex dump, add --hex");
      return;
    }
    // Nothing decoded: does the stream read as the other direction? (Both
    // directions are cut the same way.)
    if (t_.decoded == 0 && packets > 0 && t_.decodedOther > 0) {
      hint(std::to_string(t_.decodedOther) + " of the packets " + (t_.decodedOther == 1 ? "decodes" : "decode") +
           " as " + (o_.requests ? "responses" : "requests") + ": this looks like the other direction of the " +
           "connection; try " + (o_.requests ? "--responses" : "--requests"));
    }
    // A uin is wire text: escaped in the suggested line as everywhere else.
    for (const auto& [uin, n] : t_.missingKey.named) {
      const std::string shown = gateway::escapedText(uin);
      hint("no key for uin " + quotedText(uin) + " (" + counted(n, "packet", "packets") +
           " under its account key): give --key " + shown + "=<32 hex digits> or a " + shown +
           "=... line in a --key-file");
    }
    if (t_.missingKey.others > 0) {
      hint("no key either for " + counted(t_.missingKey.others, "packet", "packets") + " of further uins");
    }
    for (const auto& [uin, n] : t_.wrongKey.named) {
      hint("the key given for uin " + quotedText(uin) + " does not decrypt " + std::to_string(n) +
           " of its packets: is it the key of this session? (each login issues a new one)");
    }
    if (t_.wrongKey.others > 0) {
      hint("the keys given do not decrypt " + counted(t_.wrongKey.others, "packet", "packets") + " of further uins");
    }
    if (t_.fallbackFailures > 0) {
      hint(counted(t_.fallbackFailures, "packet", "packets") + " under the fallback key (encryptType 2) " +
           (t_.fallbackFailures == 1 ? "does" : "do") + " not decrypt: " +
           (o_.fallback ? std::string("is the --fallback-key the gateway's?")
                        : std::string("if the gateway uses another key than this build's CODECWRAPPER_FALLBACK_KEY, "
                                      "give it with --fallback-key HEX")));
    }
  }

  const Options& o_;
  std::FILE* out_;
  std::FILE* err_;
  int index_ = 0;
  Tally t_;
};

// A pcap or pcapng file, told by its magic numbers: pcap's in either byte
// order (microsecond or nanosecond stamps) with major version 2, pcapng's
// section header block with its byte-order magic. Nothing else: a raw stream
// may start with any word.
const char* captureFileKind(std::string_view raw) {
  if (raw.size() < 24) return nullptr;
  const uint32_t magic = cw::wire::LoadBe32(raw.data());
  if (magic == 0x0A0D0D0Au) {
    const uint32_t order = cw::wire::LoadBe32(raw.data() + 8);
    return order == 0x1A2B3C4Du || order == 0x4D3C2B1Au ? "pcapng" : nullptr;
  }
  const bool big = magic == 0xA1B2C3D4u || magic == 0xA1B23C4Du;
  const bool little = magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u;
  if (!big && !little) return nullptr;
  const auto major =
      static_cast<unsigned>(big ? (static_cast<unsigned char>(raw[4]) << 8) | static_cast<unsigned char>(raw[5])
                                : (static_cast<unsigned char>(raw[5]) << 8) | static_cast<unsigned char>(raw[4]));
  return major == 2 ? "pcap" : nullptr;
}

// Whether the bytes so far may still begin a pcap or pcapng file (so that the
// check waits for their first 24 bytes only then).
bool mayBeCaptureFile(std::string_view start) {
  if (start.size() < 4) return true;
  switch (cw::wire::LoadBe32(start.data())) {
    case 0x0A0D0D0Au:
    case 0xA1B2C3D4u:
    case 0xA1B23C4Du:
    case 0xD4C3B2A1u:
    case 0x4D3CB2A1u: return true;
    default: return false;
  }
}

}  // namespace

int dissectStream(const Options& o, std::FILE* in, std::FILE* out, std::FILE* err) {
  const std::string name = o.inputName == "-" ? "standard input" : o.inputName;
  std::string chunk(kChunk, '\0');
  std::string start;  // the input's first bytes, for the capture file check and the hints
  // Reads the next chunk: empty at the end, and at an error after saying so.
  // A descriptor is read directly, so that a pipe's packets show as they come
  // rather than a chunk at a time.
  bool readFailed = false;
  const int fd = fileno(in);
  auto read = [&]() -> std::string_view {
    if (fd >= 0) {
      while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n >= 0) return std::string_view(chunk.data(), static_cast<std::size_t>(n));
        if (errno == EINTR) continue;
        std::fprintf(err, "cw_dissect: cannot read '%s': %s\n", o.inputName.c_str(), std::strerror(errno));
        readFailed = true;
        return {};
      }
    }
    errno = 0;
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0 && std::ferror(in) != 0) {
      const int e = errno != 0 ? errno : EIO;
      std::fprintf(err, "cw_dissect: cannot read '%s': %s\n", o.inputName.c_str(), std::strerror(e));
      readFailed = true;
    }
    return std::string_view(chunk.data(), n);
  };

  // The first bytes, enough to tell a capture file.
  std::string_view next = read();
  if (readFailed) return 2;
  start.assign(next);
  while (!next.empty() && start.size() < 24 && mayBeCaptureFile(start)) {
    next = read();
    if (readFailed) return 2;
    start.append(next);
  }
  if (const char* kind = captureFileKind(start)) {
    const char* path = o.inputName.c_str();
    std::fprintf(err,
                 "cw_dissect: '%s' is a %s capture file, not a raw stream of one direction\n"
                 "cw_dissect: open it with tshark and the Lua dissector (tools/wireshark/README.md):\n"
                 "  tshark -X lua_script:tools/wireshark/cwsso.lua -o cwsso.tcp_port:PORT "
                 "-o cwsso.key_file:keys.txt -r '%s'\n"
                 "cw_dissect: it reads the c<N>-requests.bin and c<N>-responses.bin streams that gateway_sim "
                 "--capture and the demo write\n",
                 path, kind, path);
    return 2;
  }
  if (o.connection > 0 && !o.json)
    std::fprintf(out, "== c%ld %s\n", o.connection, o.requests ? "requests" : "responses");

  Run run(o, out, err);
  Cutter cutter(o.maxTotal);
  const Cutter::OnPacket onPacket = [&run](const Piece& piece, std::string_view bytes) { run.packet(piece, bytes); };
  HexText hex;
  std::string decoded;
  auto feed = [&](std::string_view bytes) -> bool {
    if (!o.hexInput) {
      cutter.feed(bytes, onPacket);
      return true;
    }
    decoded.clear();
    const bool ok = hex.feed(bytes, decoded);
    cutter.feed(decoded, onPacket);
    if (!ok) std::fprintf(err, "cw_dissect: %s: %s\n", name.c_str(), hex.error.c_str());
    return ok;
  };
  if (!feed(start)) return 2;
  std::fflush(out);
  if (start.size() > kHintPrefix) start.resize(kHintPrefix);
  while (true) {
    next = read();
    if (readFailed) return 2;
    if (next.empty()) break;
    if (start.size() < kHintPrefix) start.append(next.substr(0, kHintPrefix - start.size()));
    if (!feed(next)) return 2;
    std::fflush(out);  // what a chunk held shows before the next is waited for
  }
  if (o.hexInput && !hex.finish()) {
    std::fprintf(err, "cw_dissect: %s: %s\n", name.c_str(), hex.error.c_str());
    return 2;
  }
  const Cut cut = cutter.finish(onPacket);
  return run.end(cut, cutter.packets(), start);
}

}  // namespace dissect
