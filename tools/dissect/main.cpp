// cw_dissect: decodes a captured stream of SSO requests or responses.
//
//   cw_dissect --requests|--responses [--hex] [--json] [--key UIN=HEX]...
//              [--key-file FILE] [--fallback-key HEX] [--max-total N]
//              [--connection N] [--show-secrets] FILE|-
//
// The command line only: the dissection itself is dissect.h's. The stream is
// read as it comes and cut into packets as the client's receive loop cuts it
// (see cut.h), each packet is decrypted with the key given for its uin or with the
// fallback key (the build's, or --fallback-key) and parsed strictly by the
// gateway peer, and printed before the next is read. Undecodable packets are
// reported with the reason and the dissection goes on; how the stream ends is
// reported last, and hints about what may have gone wrong go to standard
// error. Text from the wire is printed escaped (gateway::escapedText).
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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dissect.h"
#include "gateway_peer/peer.h"
#include "gateway_peer/text.h"
#include "gateway_peer/tools_version.h"

namespace {

constexpr std::size_t kMaxKeyFile = std::size_t{16} << 20;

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
    "how the stream ended. The input is read as it comes (a pipe may go on for\n"
    "ever): memory stays that of the largest packet. Text from the wire shows its\n"
    "control bytes and bytes that are not UTF-8 as \\xNN. Hints about a wrong\n"
    "direction, a missing key or hex input go to standard error. A response shows\n"
    "the gateway's code and the result code the client delivers for it (retCode=6\n"
    "result=1002); a packet without a payload says \"no payload\". Tokens are shown\n"
    "as their lengths, and login.auth requests (credentials) and login.auth and\n"
    "sim.inspect answers (keys and tokens) without their payload, unless\n"
    "--show-secrets is given. With a connection number\n"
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

// A key file, read whole: it is small, and one larger than kMaxKeyFile is refused.
std::string readKeyFileText(const std::string& path) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot open '" + path + "': " + std::strerror(errno));
  std::string data;
  char chunk[65536];
  std::size_t n = 0;
  errno = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (data.size() + n > kMaxKeyFile) fail("'" + path + "' is larger than " + std::to_string(kMaxKeyFile) + " bytes");
    data.append(chunk, n);
  }
  const int readErrno = errno;
  const bool bad = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (bad) fail("cannot read '" + path + "': " + std::strerror(readErrno != 0 ? readErrno : EIO));
  return data;
}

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

void addKey(dissect::KeyTable& keys, std::string_view spec, const std::string& where) {
  const std::size_t eq = spec.find('=');
  // The value is a key: never echo it, only say what the line looks like.
  if (eq == std::string_view::npos || eq == 0) {
    fail(where + ": a key is written UIN=HEX, got " + (eq == 0 ? "nothing before '='" : "no '='"));
  }
  const std::optional<gateway::Key> k = parseKey(spec.substr(eq + 1));
  if (!k) fail(where + ": the key of " + gateway::escapedText(spec.substr(0, eq)) + " must be 32 hex digits");
  keys[std::string(spec.substr(0, eq))] = *k;
}

void readKeyFile(dissect::KeyTable& keys, const std::string& path) {
  const std::string text = readKeyFileText(path);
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
  dissect::Options s;
  bool haveDirection = false;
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
      s.hexInput = true;
    } else if (a == "--json") {
      s.json = true;
    } else if (a == "--show-secrets") {
      s.showSecrets = true;
    } else if (a == "--key") {
      addKey(s.accounts, value(), "--key");
    } else if (a == "--key-file") {
      readKeyFile(s.accounts, value());
    } else if (a == "--fallback-key") {
      s.fallback = parseKey(value());
      if (!s.fallback) usageError("--fallback-key needs 32 hex digits (16 bytes)");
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
      s.maxTotal = static_cast<int32_t>(n);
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

  s.inputName = *input;
  if (s.connection == 0) s.connection = connectionFromName(*input);
  FILE* in = *input == "-" ? stdin : std::fopen(input->c_str(), "rb");
  if (in == nullptr) fail("cannot open '" + *input + "': " + std::strerror(errno));
  const int status = dissect::dissectStream(s, in, stdout, stderr);
  if (in != stdin) std::fclose(in);
  return status;
}
