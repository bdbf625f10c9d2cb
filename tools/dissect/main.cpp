// cw_dissect: decodes a captured stream of SSO requests or responses.
//
//   cw_dissect --requests|--responses [--hex] [--json] [--key UIN=HEX]...
//              [--key-file FILE] [--fallback-key HEX] [--max-total N]
//              [--connection N] [--show-secrets] FILE|-
//
// The stream is cut into packets as the client's receive loop cuts it (see
// cut.h), each packet is decrypted with the key given for its uin or with the
// fallback key (the build's, or --fallback-key) and parsed strictly by the
// gateway peer. Undecodable packets are reported with the reason and the
// dissection goes on; how the stream ends is reported last, and hints about
// what may have gone wrong go to standard error.
//
// Tokens (d2, a2, reqToken) are shown as their lengths and the payload of a
// login.auth request (the credentials), a login.auth answer (the issued session
// key and tokens) or a sim.inspect answer (the request's tokens) not at all,
// unless --show-secrets is given. A response shows the wire's code and the one
// the client delivers for it, as retCode=N result=M. A pcap or pcapng file is
// refused with the way to open it in tshark.
//
// Exit status: 0 every packet decoded and the stream ends cleanly; 1 some
// packet is undecodable or the stream ends inside a packet or at a bad total;
// 2 bad arguments or unreadable input.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cut.h"
#include "gateway_peer/peer.h"
#include "gateway_peer/tools_version.h"
#include "wire/big_endian.h"

namespace {

constexpr std::size_t kMaxInput = std::size_t{256} << 20;
constexpr std::size_t kTextPreview = 32;

constexpr const char* kUsage =
    "usage: cw_dissect --requests|--responses [options] FILE|-\n"
    "  --requests, --responses  what the capture holds (client to gateway, or back)\n"
    "  --hex                the input is hex text (whitespace and # comments ignored)\n"
    "  --json               one JSON object per packet and one for the end, one per line\n"
    "  --key UIN=HEX        the 16-byte session key of an account, 32 hex digits (repeatable)\n"
    "  --key-file FILE      lines of UIN=HEX, blank lines and # comments ignored\n"
    "  --fallback-key HEX   the fallback key (encryptType 2), 32 hex digits, instead of the build's\n"
    "  --max-total N        largest packet total accepted (default 1048576, as the client)\n"
    "  --connection N       the connection the stream belongs to, c1 for the first (default: from a\n"
    "                       file name like c2-requests.bin, as gateway_sim --capture and the demo write)\n"
    "  --show-secrets       also print tokens, login.auth request payloads (credentials) and the\n"
    "                       payloads of login.auth and sim.inspect answers\n"
    "  --help, --version    this text, or the version\n"
    "  -                    read standard input\n";

constexpr const char* kHelp =
    "\n"
    "Decodes one direction of a captured SSO connection: a raw byte stream (or hex\n"
    "text with --hex) of what the client sent (--requests) or received\n"
    "(--responses). The stream is cut into packets where the client's receive loop\n"
    "cuts it, every body is decrypted (account key by uin, or the fallback key) and\n"
    "parsed, and each packet is printed as text or, with --json, as one JSON object\n"
    "per line (JSON Lines; docs/dissect.md lists the fields), then one line about\n"
    "how the stream ended. Hints about a wrong direction, a missing key or hex\n"
    "input go to standard error. A response shows the gateway's code and the result\n"
    "code the client delivers for it (retCode=6 result=1002); a packet without a\n"
    "payload says \"no payload\". Tokens are shown as their lengths, and login.auth\n"
    "requests (credentials) and login.auth and sim.inspect answers (keys and tokens)\n"
    "without their payload, unless --show-secrets is given. With a connection number\n"
    "(--connection, or a file name like c2-requests.bin) the text starts with\n"
    "\"== c2 requests\" and every JSON object carries \"connection\": 2.\n"
    "\n"
    "A pcap or pcapng file is not a stream: open it with tshark and the Lua\n"
    "dissector (tools/wireshark/README.md).\n"
    "\n"
    "Exit status:\n"
    "  0  every packet decoded and the stream ended cleanly\n"
    "  1  a packet was undecodable, or the stream ended inside a packet or at a bad total\n"
    "  2  bad arguments, unreadable input, or a pcap or pcapng file\n"
    "\n"
    "Examples:\n"
    "  cw_dissect --requests --key-file keys.txt c1-requests.bin\n"
    "  cw_dissect --responses --json --key 10001=00112233445566778899aabbccddeeff c1-responses.bin\n"
    "  cw_dissect --responses --hex --fallback-key 00112233445566778899aabbccddeeff dump.hex\n"
    "  cw_dissect --responses --json --key-file keys.txt c1-responses.bin | jq -c 'select(.decoded | not)'\n";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "cw_dissect: %s\n", message.c_str());
  std::exit(2);
}
[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "cw_dissect: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string toHex(std::string_view bytes, const char* sep = "") {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * (2 + std::strlen(sep)));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += sep;
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Parses hex text; whitespace separates nothing and # starts a comment to the
// end of the line. On failure `error` says why, with the line and column of the
// first bad character.
std::optional<std::string> parseHexText(std::string_view text, std::string& error) {
  std::string out;
  int high = -1;
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    const int d = hexDigit(c);
    if (d < 0) {
      error = "not a hex digit at line " + std::to_string(line) + " column " + std::to_string(column);
      return std::nullopt;
    }
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>((high << 4) | d);
      high = -1;
    }
  }
  if (high >= 0) {
    error = "odd number of hex digits";
    return std::nullopt;
  }
  return out;
}

std::string fromHexText(std::string_view text, const std::string& what) {
  std::string error;
  std::optional<std::string> bytes = parseHexText(text, error);
  if (!bytes) fail(what + ": " + error);
  return std::move(*bytes);
}

std::string readAll(const std::string& path) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot open '" + path + "': " + std::strerror(errno));
  std::string data;
  char chunk[65536];
  std::size_t n = 0;
  errno = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (data.size() + n > kMaxInput) fail("'" + path + "' is larger than " + std::to_string(kMaxInput) + " bytes");
    data.append(chunk, n);
  }
  const int readErrno = errno;
  const bool bad = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (bad) fail("cannot read '" + path + "': " + std::strerror(readErrno != 0 ? readErrno : EIO));
  return data;
}

using KeyTable = std::map<std::string, gateway::Key>;

// A 16-byte key written as 32 hex digits.
std::optional<gateway::Key> parseKey(std::string_view hex) {
  gateway::Key k{};
  if (hex.size() != 32) return std::nullopt;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hexDigit(hex[2 * i]);
    const int lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return k;
}

void addKey(KeyTable& keys, std::string_view spec, const std::string& where) {
  const std::size_t eq = spec.find('=');
  // The value is a key: never echo it, only say what the line looks like.
  if (eq == std::string_view::npos || eq == 0) {
    fail(where + ": a key is written UIN=HEX, got " + (eq == 0 ? "nothing before '='" : "no '='"));
  }
  const std::optional<gateway::Key> k = parseKey(spec.substr(eq + 1));
  if (!k) fail(where + ": the key of " + std::string(spec.substr(0, eq)) + " must be 32 hex digits");
  keys[std::string(spec.substr(0, eq))] = *k;
}

void readKeyFile(KeyTable& keys, const std::string& path) {
  const std::string text = readAll(path);
  std::size_t line = 0, start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line;
    std::string_view l(text.data() + start, end - start);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.empty() && l.front() != '#') addKey(keys, l, path + " line " + std::to_string(line));
    start = end + 1;
  }
}

// ---- output ----------------------------------------------------------------

// Text field for the plain output: quoted, C escapes for anything outside
// printable ASCII.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char e[5];
      std::snprintf(e, sizeof e, "\\x%02x", c);
      out += e;
    }
  }
  return out + "\"";
}

std::string bytesField(std::string_view b) {
  if (b.empty()) return "<none>";
  if (b.size() <= kTextPreview) return toHex(b) + " (" + std::to_string(b.size()) + " bytes)";
  return toHex(b.substr(0, kTextPreview)) + "... (" + std::to_string(b.size()) + " bytes)";
}

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return n > 1 && p[1] >= 0xA0 && p[1] <= 0xBF && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return n > 1 && p[1] >= 0x80 && p[1] <= 0x9F && cont(2) ? 3 : 0;
  if (b == 0xF0) return n > 1 && p[1] >= 0x90 && p[1] <= 0xBF && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return n > 1 && p[1] >= 0x80 && p[1] <= 0x8F && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

class Json {
 public:
  Json& str(const char* key, std::string_view s) {
    bool lossy = false;
    name(key);
    out_ += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = p[i];
      const std::size_t len = utf8Length(p + i, s.size() - i);
      if (len == 0) {
        out_ += "\\ufffd";
        lossy = true;
        ++i;
        continue;
      }
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (c == '\r') {
        out_ += "\\r";
      } else if (c < 0x20 || c == 0x7F) {
        char e[8];
        std::snprintf(e, sizeof e, "\\u%04x", c);
        out_ += e;
      } else {
        out_.append(s.data() + i, len);
      }
      i += len;
    }
    out_ += '"';
    // A text that is not UTF-8 comes along as hex too, so nothing is lost.
    if (lossy) hex((std::string(key) + "Hex").c_str(), s);
    return *this;
  }
  Json& hex(const char* key, std::string_view b) {
    name(key);
    out_ += '"' + toHex(b) + '"';
    return *this;
  }
  Json& num(const char* key, long long v) {
    name(key);
    out_ += std::to_string(v);
    return *this;
  }
  Json& boolean(const char* key, bool v) {
    name(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  void print() {
    out_ += "}\n";
    std::fputs(out_.c_str(), stdout);
  }

 private:
  void name(const char* key) {
    out_ += out_.size() == 1 ? "\"" : ",\"";
    out_ += key;
    out_ += "\":";
  }
  std::string out_ = "{";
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

struct Settings {
  bool requests = false;
  bool json = false;
  bool showSecrets = false;
  long connection = 0;  // 1-based, as gateway_sim and the demo number them; 0: not known
};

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

// A token in the text output: its length only, unless secrets are shown.
std::string tokenField(const Settings& s, std::string_view b) {
  if (b.empty() || s.showSecrets) return bytesField(b);
  return "<" + std::to_string(b.size()) + " bytes>";
}

// A token in JSON: always its length, the bytes only with --show-secrets.
void tokenJson(Json& j, const Settings& s, const char* name, std::string_view b) {
  j.num((std::string(name) + "Length").c_str(), static_cast<long long>(b.size()));
  if (s.showSecrets) j.hex(name, b);
}

int gIndex = 0;

// The fields every packet object starts with.
Json packetJson(const Settings& s, const dissect::Piece& piece) {
  Json j;
  j.num("index", gIndex);
  if (s.connection > 0) j.num("connection", s.connection);
  j.num("offset", static_cast<long long>(piece.offset)).num("size", static_cast<long long>(piece.size));
  return j;
}

// The payload of a decoded packet, as the last line of its text or the last
// fields of its JSON. `meant` is what the client meant (no payload when empty);
// `raw` what the bytes hold; `secret` says what a hidden payload holds.
void printPayload(const Settings& s, Json* j, std::string_view raw, std::string_view meant, const char* secret) {
  const bool hidden = !s.showSecrets && secret != nullptr && !meant.empty();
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
    std::printf("   no payload\n");
  } else if (hidden) {
    std::printf("   payload <%s, not shown: %zu bytes; --show-secrets shows them>\n", secret, raw.size());
  } else {
    std::printf("   payload %s\n", bytesField(raw).c_str());
  }
}

void printUndecodable(const Settings& s, const dissect::Piece& piece, std::string_view bytes, const std::string& why) {
  const OuterHead h = piece.total > 0 ? peekOuterHead(bytes, s.requests) : OuterHead{};
  if (s.json) {
    Json j = packetJson(s, piece);
    j.str("direction", s.requests ? "request" : "response").boolean("decoded", false).str("error", why);
    j.num("total", piece.total);
    if (h.haveType) j.num("encryptType", h.encryptType);
    if (h.haveUin) j.str("uin", h.uin);
    j.print();
    return;
  }
  std::string line = "#" + std::to_string(gIndex) + " " + (s.requests ? "request" : "response") + " @" +
                     std::to_string(piece.offset) + " " + std::to_string(piece.size) + " bytes";
  if (h.haveType) line += " encryptType=" + std::to_string(h.encryptType) + " (" + protection(h.encryptType) + ")";
  if (h.haveUin) line += " uin=" + quoted(h.uin);
  std::printf("%s: UNDECODABLE (%s)\n   first bytes %s\n", line.c_str(), why.c_str(),
              bytesField(bytes.substr(0, std::min<std::size_t>(bytes.size(), 16))).c_str());
}

void printRequest(const Settings& s, const dissect::Piece& piece, const gateway::Request& q) {
  const std::string_view reserved(reinterpret_cast<const char*>(q.reserved.data()), q.reserved.size());
  const char* form = q.shortFormShape ? "short" : "full";
  const std::string_view meant = gateway::meantPayload(q.payload);
  if (s.json) {
    Json j = packetJson(s, piece);
    j.str("direction", "request").boolean("decoded", true).num("total", q.total).num("leadWord", q.leadWord);
    j.num("encryptType", q.encryptType);
    tokenJson(j, s, "d2", q.d2);
    j.num("callerFlag", q.callerFlag).str("uin", q.uin);
    j.str("headForm", form).num("headLength", q.headLength).num("seq", q.seq);
    j.num("appParam1", q.appParam1).num("appParam2", q.appParam2).hex("reserved", reserved);
    tokenJson(j, s, "a2", q.a2);
    j.str("serviceCmd", q.serviceCmd);
    tokenJson(j, s, "reqToken", q.reqToken);
    j.str("imei", q.imei).hex("ksid", q.ksid);
    printPayload(s, &j, q.payload, meant, secretPayload(q));
    j.print();
    return;
  }
  std::printf("#%d request @%zu %zu bytes encryptType=%u (%s) uin=%s callerFlag=0x%02x\n", gIndex, piece.offset,
              piece.size, q.encryptType, protection(q.encryptType), quoted(q.uin).c_str(), q.callerFlag);
  std::printf("   head=%s length=%d seq=%d appParam1=%d appParam2=%d cmd=%s\n", form, q.headLength, q.seq, q.appParam1,
              q.appParam2, quoted(q.serviceCmd).c_str());
  std::printf("   imei=%s ksid=%s\n", quoted(q.imei).c_str(), bytesField(q.ksid).c_str());
  std::printf("   d2=%s a2=%s reqToken=%s\n", tokenField(s, q.d2).c_str(), tokenField(s, q.a2).c_str(),
              tokenField(s, q.reqToken).c_str());
  printPayload(s, nullptr, q.payload, meant, secretPayload(q));
}

void printResponse(const Settings& s, const dissect::Piece& piece, const gateway::Response& r) {
  const int32_t result = gateway::clientResult(r.retCode);
  if (s.json) {
    Json j = packetJson(s, piece);
    j.str("direction", "response").boolean("decoded", true).num("total", r.total.value_or(0));
    j.num("leadWord", r.leadWord).num("encryptType", r.encryptType).num("callerFlag", r.callerFlag).str("uin", r.uin);
    j.num("headLength", r.headLength.value_or(0)).num("seq", r.seq).num("retCode", r.retCode);
    j.num("result", result).str("respText", r.respText).str("serviceCmd", r.serviceCmd);
    tokenJson(j, s, "reqToken", r.reqToken);
    printPayload(s, &j, r.payload, r.payload, secretPayload(r));
    j.print();
    return;
  }
  std::printf("#%d response @%zu %zu bytes encryptType=%u (%s) uin=%s callerFlag=0x%02x\n", gIndex, piece.offset,
              piece.size, r.encryptType, protection(r.encryptType), quoted(r.uin).c_str(), r.callerFlag);
  std::printf("   seq=%d retCode=%d result=%d cmd=%s respText=%s reqToken=%s\n", r.seq, r.retCode, result,
              quoted(r.serviceCmd).c_str(), quoted(r.respText).c_str(), tokenField(s, r.reqToken).c_str());
  printPayload(s, nullptr, r.payload, r.payload, secretPayload(r));
}

struct Keys {
  KeyTable accounts;
  std::optional<gateway::Key> fallback;  // --fallback-key, instead of the build's
};

// One packet, decoded or with the reason it is not.
struct Decoded {
  std::optional<gateway::Request> request;
  std::optional<gateway::Response> response;
  gateway::ParseError err = gateway::ParseError::kNone;
  std::string why;  // empty when decoded
};

Decoded decodePacket(bool requests, const dissect::Piece& piece, std::string_view bytes, const Keys& keys) {
  Decoded d;
  if (piece.total < 0) {
    d.why = "negative total " + std::to_string(piece.total) + "; the client drops everything buffered";
    return d;
  }
  if (piece.total < 4) {
    d.why = "total " + std::to_string(piece.total) + " is shorter than its own length word";
    return d;
  }
  gateway::KeyLookup lookup = [&keys](const std::string& uin) -> std::optional<gateway::Key> {
    auto it = keys.accounts.find(uin);
    if (it == keys.accounts.end()) return std::nullopt;
    return it->second;
  };
  // The peer always takes the build's key for encryptType 2. Another fallback
  // key goes in as the account key of a copy marked encryptType 1; the type
  // reported is the one on the wire.
  std::string copy;
  const bool otherFallback = keys.fallback && bytes.size() > 8 && bytes[8] == 2;
  if (otherFallback) {
    copy.assign(bytes);
    copy[8] = 1;
    bytes = copy;
    lookup = [&keys](const std::string&) -> std::optional<gateway::Key> { return keys.fallback; };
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

// What the hints at the end are made of.
struct Tally {
  int decoded = 0;
  int undecodable = 0;
  int fallbackFailures = 0;               // encryptType 2 bodies that did not decrypt
  std::map<std::string, int> missingKey;  // uin -> packets without a key
  std::map<std::string, int> wrongKey;    // uin -> packets its key did not decrypt
};

void count(Tally& t, const Decoded& d, std::string_view bytes, bool requests) {
  if (d.why.empty()) {
    ++t.decoded;
    return;
  }
  ++t.undecodable;
  const OuterHead h = peekOuterHead(bytes, requests);
  if (d.err == gateway::ParseError::kNoAccountKey && h.haveUin) ++t.missingKey[h.uin];
  if (d.err == gateway::ParseError::kDecryptFailed && h.haveType) {
    if (h.encryptType == 2) {
      ++t.fallbackFailures;
    } else if (h.haveUin) {
      ++t.wrongKey[h.uin];
    }
  }
}

void hint(const std::string& text) { std::fprintf(stderr, "cw_dissect: hint: %s\n", text.c_str()); }

// Text that would parse with --hex: hex digits, whitespace and # comments.
bool looksLikeHexText(std::string_view raw) {
  if (raw.empty()) return false;
  std::string error;
  const std::optional<std::string> bytes = parseHexText(raw.substr(0, std::min<std::size_t>(raw.size(), 65536)), error);
  return bytes.has_value() || error == "odd number of hex digits";
}

void printHints(const Tally& t, const dissect::Cut& cut, std::string_view raw, bool hexInput, bool requests,
                const std::string& stream, const Keys& keys) {
  const bool troubled = t.undecodable > 0 || cut.end != dissect::Cut::End::kClean;
  if (!troubled) return;
  if (!hexInput && looksLikeHexText(raw)) {
    hint("the input is text made of hex digits: if it is a hex dump, add --hex");
    return;
  }
  if (t.decoded == 0 && !cut.packets.empty()) {
    // Nothing decoded: does the stream read as the other direction? (Both
    // directions are cut the same way.)
    int decodedOther = 0;
    for (const dissect::Piece& piece : cut.packets) {
      const std::string_view bytes = std::string_view(stream).substr(piece.offset, piece.size);
      if (decodePacket(!requests, piece, bytes, keys).why.empty()) ++decodedOther;
    }
    if (decodedOther > 0) {
      hint(std::to_string(decodedOther) + " of the packets decode as " + (requests ? "responses" : "requests") +
           ": this looks like the other direction of the connection; try " + (requests ? "--responses" : "--requests"));
    }
  }
  for (const auto& [uin, n] : t.missingKey) {
    hint("no key for uin " + quoted(uin) + " (" + std::to_string(n) + " packets under its account key): give --key " +
         uin + "=<32 hex digits> or a " + uin + "=... line in a --key-file");
  }
  for (const auto& [uin, n] : t.wrongKey) {
    hint("the key given for uin " + quoted(uin) + " does not decrypt " + std::to_string(n) +
         " of its packets: is it the key of this session? (each login issues a new one)");
  }
  if (t.fallbackFailures > 0) {
    hint(std::to_string(t.fallbackFailures) + " packets under the fallback key (encryptType 2) do not decrypt: " +
         (keys.fallback ? std::string("is the --fallback-key the gateway's?")
                        : std::string("if the gateway uses another key than this build's CODECWRAPPER_FALLBACK_KEY, "
                                      "give it with --fallback-key HEX")));
  }
}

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

// The connection a capture file holds, from its name as gateway_sim --capture
// and the demo write it (c2-requests.bin, demo-c2-responses.bin); 0 when the
// name says none.
long connectionFromName(const std::string& path) {
  std::string_view name(path);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (std::string_view tail : {std::string_view("-requests.bin"), std::string_view("-responses.bin")}) {
    if (name.size() <= tail.size() || name.substr(name.size() - tail.size()) != tail) continue;
    name.remove_suffix(tail.size());
    std::size_t digits = 0;
    while (digits < name.size() && digits < 7 && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || digits == 7 || name.size() < digits + 1 || name[name.size() - digits - 1] != 'c') return 0;
    const std::size_t c = name.size() - digits - 1;
    if (c != 0 && name[c - 1] != '-') return 0;
    return std::strtol(std::string(name.substr(c + 1)).c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  bool haveDirection = false;
  bool hexInput = false;
  int32_t maxTotal = dissect::kDefaultMaxTotal;
  Keys keys;
  std::optional<std::string> input;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(std::string(a) + " needs a value");
      return argv[++i];
    };
    if (a == "--requests" || a == "--responses") {
      const bool req = a == "--requests";
      if (haveDirection && req != s.requests) usageError("give only one of --requests and --responses");
      s.requests = req;
      haveDirection = true;
    } else if (a == "--hex") {
      hexInput = true;
    } else if (a == "--json") {
      s.json = true;
    } else if (a == "--show-secrets") {
      s.showSecrets = true;
    } else if (a == "--key") {
      addKey(keys.accounts, value(), "--key");
    } else if (a == "--key-file") {
      readKeyFile(keys.accounts, value());
    } else if (a == "--fallback-key") {
      keys.fallback = parseKey(value());
      if (!keys.fallback) usageError("--fallback-key needs 32 hex digits (16 bytes)");
    } else if (a == "--connection") {
      const std::string v = value();
      errno = 0;
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (errno != 0 || end == v.c_str() || *end != '\0' || n < 1 || n > 1000000) {
        usageError("--connection needs a whole number from 1 to 1000000, got '" + v + "'");
      }
      s.connection = n;
    } else if (a == "--max-total") {
      const std::string v = value();
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (errno != 0 || end == v.c_str() || *end != '\0' || n < 1 || n > INT32_MAX) {
        usageError("--max-total needs a whole number from 1 to 2147483647, got '" + v + "'");
      }
      maxTotal = static_cast<int32_t>(n);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("cw_dissect %s\n", gateway::kToolsVersion);
      return 0;
    } else if (a == "-" || a.empty() || a[0] != '-') {
      if (input) usageError("only one input, got '" + *input + "' and '" + std::string(a) + "'");
      input = std::string(a);
    } else {
      usageError("unknown option '" + std::string(a) + "'");
    }
  }
  if (!haveDirection) usageError("say what the capture holds: --requests or --responses");
  if (!input) usageError("no input: give a file, or - for standard input");

  const std::string raw = readAll(*input);
  if (const char* kind = captureFileKind(raw)) {
    const char* path = input->c_str();
    std::fprintf(stderr,
                 "cw_dissect: '%s' is a %s capture file, not a raw stream of one direction\n"
                 "cw_dissect: open it with tshark and the Lua dissector (tools/wireshark/README.md):\n"
                 "  tshark -X lua_script:tools/wireshark/cwsso.lua -o cwsso.tcp_port:PORT "
                 "-o cwsso.key_file:keys.txt -r '%s'\n"
                 "cw_dissect: it reads the c<N>-requests.bin and c<N>-responses.bin streams that gateway_sim "
                 "--capture and the demo write\n",
                 path, kind, path);
    return 2;
  }
  if (s.connection == 0) s.connection = connectionFromName(*input);
  if (s.connection > 0 && !s.json) {
    std::printf("== c%ld %s\n", s.connection, s.requests ? "requests" : "responses");
  }
  const std::string stream = hexInput ? fromHexText(raw, *input == "-" ? "standard input" : *input) : raw;

  const dissect::Cut cut = dissect::cutStream(stream, maxTotal);
  Tally tally;
  for (const dissect::Piece& piece : cut.packets) {
    ++gIndex;
    const std::string_view bytes = std::string_view(stream).substr(piece.offset, piece.size);
    const Decoded d = decodePacket(s.requests, piece, bytes, keys);
    count(tally, d, bytes, s.requests);
    if (d.request) {
      printRequest(s, piece, *d.request);
    } else if (d.response) {
      printResponse(s, piece, *d.response);
    } else {
      printUndecodable(s, piece, bytes, d.why);
    }
  }
  const int undecodable = tally.undecodable;
  const char* endKind = "clean";
  std::string endText = "the stream ends cleanly";
  switch (cut.end) {
    case dissect::Cut::End::kClean: break;
    case dissect::Cut::End::kPartial:
      endKind = "partial";
      endText = cut.endTotal == 0
                    ? "trailing partial packet at offset " + std::to_string(cut.endOffset) + ": " +
                          std::to_string(cut.endAvailable) + " bytes, too few for a total"
                    : "trailing partial packet at offset " + std::to_string(cut.endOffset) + ": declared total " +
                          std::to_string(cut.endTotal) + ", " + std::to_string(cut.endAvailable) + " bytes present";
      break;
    case dissect::Cut::End::kTooLarge:
      endKind = "too_large";
      endText = "bad total at offset " + std::to_string(cut.endOffset) + ": declared total " +
                std::to_string(cut.endTotal) + " above the maximum " + std::to_string(maxTotal) +
                "; the client reports it as invalid data and the stream is stuck (" + std::to_string(cut.endAvailable) +
                " bytes left)";
      break;
    case dissect::Cut::End::kZeroTotal:
      endKind = "zero_total";
      endText = "bad total at offset " + std::to_string(cut.endOffset) +
                ": declared total 0; the client reports it as invalid data and the stream is stuck (" +
                std::to_string(cut.endAvailable) + " bytes left)";
      break;
  }
  if (s.json) {
    Json j;
    j.str("end", endKind);
    if (s.connection > 0) j.num("connection", s.connection);
    j.num("offset", static_cast<long long>(cut.endOffset));
    if (cut.end != dissect::Cut::End::kClean) {
      j.num("declaredTotal", cut.endTotal).num("available", static_cast<long long>(cut.endAvailable));
    }
    j.num("packets", static_cast<long long>(cut.packets.size())).num("undecodable", undecodable);
    j.print();
  } else {
    std::printf("end: %zu packets, %d undecodable; %s\n", cut.packets.size(), undecodable, endText.c_str());
  }
  std::fflush(stdout);
  printHints(tally, cut, raw, hexInput, s.requests, stream, keys);
  return undecodable == 0 && cut.end == dissect::Cut::End::kClean ? 0 : 1;
}
