// Writes hand-built SSO connections for the Wireshark dissector tests. For
// each case NAME in DIR:
//   NAME.t2p            text2pcap input, one segment a line: "< HEX" from the
//                       client, "> HEX" from the gateway (text2pcap -D -T);
//   NAME-fin.t2p        (only where the connection ends) whole Ethernet frames
//                       with FIN, to append with mergecap;
//   NAME-requests.bin, NAME-responses.bin   the two directions as raw streams,
//                       for cw_dissect.
// and DIR/keys.txt with the account key. Requests come from the library's own
// frame code, responses from the gateway peer; the keys and tokens are fixed
// test values and the cipher's random bytes come from srand48 (installed as
// the cipher's source in place of the system's), so every run writes the
// same files.
//
//   ws_streams DIR CLIENT_PORT GATEWAY_PORT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_data.h"
#include "crypt/random_bytes.h"
#include "gateway_peer/peer.h"
#include "sim_harness.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace {

using simtest::Be32;
using simtest::Lv;
using simtest::ToHex;
using simtest::WriteFile;

const std::string kUin = "10001";
const std::string kKey = std::string("\x0f\x1e\x2d\x3c\x4b\x5a\x69\x78\x87\x96\xa5\xb4\xc3\xd2\xe1\xf0", 16);
// The fallback key of another build (this one's is the default, all zero).
const std::string kOtherFallback = std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

struct Segment {
  bool fromClient;
  std::string bytes;
};

struct Case {
  explicit Case(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<Segment> segments;
  bool finFromClient = false, finFromGateway = false;
  std::optional<uint32_t> gatewayFinSeq;  // the gateway's FIN elsewhere than at its stream's end

  void client(const std::string& b) { segments.push_back({true, b}); }
  void gateway(const std::string& b) { segments.push_back({false, b}); }
  // One packet in several segments, cut after each of `cuts` bytes.
  void split(bool fromClient, const std::string& packet, const std::vector<std::size_t>& cuts) {
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      segments.push_back({fromClient, packet.substr(at, cut - at)});
      at = cut;
    }
    segments.push_back({fromClient, packet.substr(at)});
  }
};

std::string Response(int seq, const std::string& cmd, uint8_t encryptType, const std::string& payload,
                     const std::string* key, int retCode = 0) {
  gateway::Response r;
  r.uin = kUin;
  r.seq = seq;
  r.serviceCmd = cmd;
  r.encryptType = encryptType;
  r.payload = payload;
  r.retCode = retCode;
  r.reqToken = "RT";
  return gateway::buildResponse(r, key != nullptr ? reinterpret_cast<const uint8_t*>(key->data()) : nullptr);
}

// A bare FIN+ACK segment: Ethernet, IPv4 and TCP headers, no payload.
std::string FinFrame(int srcPort, int dstPort, uint32_t seq, uint32_t ack) {
  std::string f(14, '\0');
  f[12] = '\x08';
  f += std::string("\x45\x00\x00\x28\x00\x00\x40\x00\x40\x06\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 20);
  f += std::string(1, static_cast<char>(srcPort >> 8)) + static_cast<char>(srcPort & 0xFF);
  f += std::string(1, static_cast<char>(dstPort >> 8)) + static_cast<char>(dstPort & 0xFF);
  f += Be32(seq) + Be32(ack);
  f += std::string("\x50\x11\xff\xff\x00\x00\x00\x00", 8);
  return f;
}

bool WriteCase(const std::string& dir, const Case& c, int clientPort, int gatewayPort) {
  std::string t2p, requests, responses;
  for (const Segment& s : c.segments) {
    t2p += (s.fromClient ? "< " : "> ") + ToHex(s.bytes) + "\n";
    (s.fromClient ? requests : responses) += s.bytes;
  }
  bool ok = WriteFile(dir + "/" + c.name + ".t2p", t2p) && WriteFile(dir + "/" + c.name + "-requests.bin", requests) &&
            WriteFile(dir + "/" + c.name + "-responses.bin", responses);
  // text2pcap starts both directions at sequence number 0.
  std::string fins;
  const auto sent = static_cast<uint32_t>(requests.size());
  const auto received = static_cast<uint32_t>(responses.size());
  if (c.finFromClient) fins += "< " + ToHex(FinFrame(clientPort, gatewayPort, sent, received)) + "\n";
  if (c.finFromGateway) {
    fins += "> " + ToHex(FinFrame(gatewayPort, clientPort, c.gatewayFinSeq.value_or(received), sent + 1)) + "\n";
  }
  if (!fins.empty()) ok = ok && WriteFile(dir + "/" + c.name + "-fin.t2p", fins);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ws_streams DIR CLIENT_PORT GATEWAY_PORT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int clientPort = std::atoi(argv[2]);
  const int gatewayPort = std::atoi(argv[3]);
  mkdir(dir.c_str(), 0700);
  srand48(13);
  cw::crypt::SetRandomBytesSource([](unsigned char* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<unsigned char>(lrand48() % 65534);
  });
  CreateAuthStore();
  cw::simple_uin::Create();
  simtest::SetAccount(kUin, kKey, "A2-token-of-the-tests..", "D2-token-tests..", "reqtoken");
  using simtest::Client;
  const std::string login = Lv(kKey) + Lv("A2-token-of-the-tests..") + Lv("D2-token-tests..") + Lv("reqtoken");

  std::vector<Case> cases;
  {
    // Packets split across segments, one cut inside the total word and one
    // right after it.
    Case c{"split"};
    c.split(true, Client::Encode(1, "login.auth", kUin, "secret"), {2, 12});
    c.split(false, Response(1, "login.auth", 2, login, nullptr), {3, 40, 120});
    c.split(true, Client::Encode(2, "Friend.List", kUin, "abc", "866000000000001", "ksid"), {4});
    c.split(false, Response(2, "Friend.List", 1, "abc", &kKey), {4});
    cases.push_back(c);
  }
  {
    // Several packets in one segment, and a segment that ends one packet,
    // holds a whole one and starts the next.
    Case c{"several"};
    c.client(Client::Encode(1, "heartbeat.alive", kUin, "") + Client::Encode(2, "Friend.List", kUin, "x") +
             Client::Encode(3, "sim.burst", kUin, Be32(5)));
    c.gateway(Response(1, "heartbeat.alive", 0, "", nullptr) + Response(2, "Friend.List", 1, "x", &kKey));
    std::string burst;
    for (uint32_t i = 0; i < 5; ++i) burst += Response(3, "sim.burst", 1, Be32(i), &kKey);
    const std::string retcode = Response(4, "sim.retcode", 1, "", &kKey, 9);
    c.gateway(burst.substr(0, 100));
    c.gateway(burst.substr(100) + retcode.substr(0, 20));
    c.gateway(retcode.substr(20));
    cases.push_back(c);
  }
  {
    // Undecodable packets between good ones: a wrong key, an account without
    // a key, an unknown protection type.
    Case c{"undecodable"};
    std::string wrong = kKey;
    wrong[0] = static_cast<char>(wrong[0] ^ 0x5A);
    c.client(Client::Encode(1, "Friend.List", kUin, "y"));
    c.gateway(Response(1, "sim.wrongkey", 1, "y", &wrong) + Response(1, "Friend.List", 1, "y", &kKey));
    simtest::SetAccount("20002", kKey, "", "", "");
    c.client(Client::Encode(2, "Friend.List", "20002", "z"));
    c.gateway(Response(2, "odd.type", 7, "z", nullptr) + Response(3, "clear.three", 3, "w", nullptr));
    cases.push_back(c);
  }
  {
    // A total above the maximum: the client's stream is stuck, and whatever
    // comes after it is ignored. The requests end at a total of 0.
    Case c{"badtotal"};
    c.client(Client::Encode(1, "Friend.List", kUin, "a"));
    c.gateway(Response(1, "Friend.List", 1, "a", &kKey));
    c.client(Client::Encode(2, "sim.oversize", kUin, ""));
    c.gateway(Be32(0x100001) + std::string(64, '\x5A'));
    c.gateway(Response(2, "late.packet", 0, "b", nullptr));
    c.client(Be32(0) + "more");
    cases.push_back(c);
  }
  {
    // The connection ends inside a packet each way: the responses with their
    // last packet cut short, the requests three bytes into a total word.
    Case c{"truncated"};
    c.client(Client::Encode(1, "Friend.List", kUin, "a"));
    const std::string last = Response(2, "Friend.List", 1, "abcdefgh", &kKey);
    c.gateway(Response(1, "Friend.List", 1, "a", &kKey) + last.substr(0, 30));
    c.client(std::string("\0\0\0", 3));
    c.finFromClient = c.finFromGateway = true;
    cases.push_back(c);
  }
  {
    // The end of a connection is judged by the bytes that came, not by the
    // FIN's sequence number: a whole answer and 10 bytes of the next, then a
    // FIN out of order at sequence number 1.
    Case c{"fin_reordered"};
    const std::string first = Response(1, "Friend.List", 1, "a", &kKey);
    c.gateway(first + Response(2, "Friend.List", 1, "abcdefgh", &kKey).substr(0, 10));
    c.finFromGateway = true;
    c.gatewayFinSeq = 1;
    cases.push_back(c);
  }
  {
    // Two bytes of a total word, then a FIN after a gap of 1000 bytes.
    Case c{"fin_gap"};
    c.gateway(std::string("\0\0", 2));
    c.finFromGateway = true;
    c.gatewayFinSeq = 1002;
    cases.push_back(c);
  }
  {
    // 10 bytes of an answer in two segments, then a FIN 50 bytes past the
    // answer's end.
    Case c{"fin_past_end"};
    const std::string first = Response(1, "Friend.List", 1, "a", &kKey);
    const std::string cut = Response(2, "Friend.List", 1, "abcdefgh", &kKey);
    c.gateway(first + cut.substr(0, 4));
    c.gateway(cut.substr(4, 6));
    c.finFromGateway = true;
    c.gatewayFinSeq = static_cast<uint32_t>(first.size() + cut.size() + 50);
    cases.push_back(c);
  }
  {
    // An answer in clear whose command holds a screen-clearing sequence, a
    // newline, a backslash and a C1 control (U+009B, CSI): the Info column
    // shows them escaped. (Not compared with cw_dissect: Wireshark writes the
    // string fields its own way.)
    Case c{"hostile_text"};
    c.gateway(Response(1,
                       "a\x1b[2J\nb\\c\xc2\x9b"
                       "d",
                       0, "x", nullptr));
    cases.push_back(c);
  }
  {
    // Totals the client reads but cannot use: a total of 2 takes two bytes and
    // the next total starts inside it (here a partial packet of 131072 bytes
    // cut by the end), a negative total makes the client drop what it holds.
    Case c{"oddtotals"};
    c.client(Client::Encode(1, "Friend.List", kUin, "a"));
    c.client(Be32(0xFFFFFFF0u) + "dropped");
    c.gateway(Response(1, "Friend.List", 1, "a", &kKey) + Be32(2) + std::string("\0\0", 2));
    c.finFromGateway = true;
    cases.push_back(c);
  }
  {
    // Packets that end inside their outer head, at each field, in both
    // directions, then a whole one each way. A response of total 6 (00 00 00 06 aa bb)
    // is where the mutation test first found the dissector reading a field
    // from an earlier one's bytes.
    Case c{"short"};
    const std::string lead = Be32(3);
    c.client(Be32(6) + "\xaa\xbb" + Be32(7) + "\xaa\xbb\xcc" + Be32(9) + lead + '\x01');
    c.client(Be32(12) + lead + '\x01' + std::string("\0\0\0", 3));                    // d2's length word cut
    c.client(Be32(13) + lead + '\x01' + Lv(""));                                      // no callerFlag
    c.client(Be32(17) + lead + '\x01' + Lv("") + '\x00' + std::string("\0\0\0", 3));  // uin's length word cut
    c.client(Client::Encode(1, "LOGIN.Auth", kUin, "pw:short"));  // the command compares lower-cased
    c.gateway(Be32(6) + "\xaa\xbb" + Be32(7) + "\xaa\xbb\xcc" + Be32(5) + '\x01' + Be32(8) + lead);
    c.gateway(Be32(9) + lead + '\x01' + Be32(10) + lead + '\x01' + '\x00');   // no uin
    c.gateway(Be32(13) + lead + '\x01' + '\x00' + std::string("\0\0\0", 3));  // uin's length word cut
    c.gateway(Response(1, "Friend.List", 1, "a", &kKey));
    cases.push_back(c);
  }
  {
    // Answers under the fallback key of another build.
    Case c{"fallback"};
    c.client(Client::Encode(1, "heartbeat.ping", kUin, ""));
    c.gateway(Response(1, "login.auth", 2, login, &kOtherFallback) +
              Response(2, "grayuinpro.check", 2, "ok", &kOtherFallback));
    cases.push_back(c);
  }

  {
    // Packets whose totals and outer heads hold but whose bodies are random:
    // every way a body fails, in segments of random sizes. The uin is digits
    // so that both tools print it the same way.
    Case c{"garbage"};
    auto random = [](long n) {
      std::string out;
      for (long k = 0; k < n; ++k) out += static_cast<char>(lrand48() & 0xFF);
      return out;
    };
    for (const bool fromClient : {true, false}) {
      std::string stream;
      for (int i = 0; i < 300; ++i) {
        const std::string body = random(lrand48() % 120);
        std::string uin;
        for (long k = lrand48() % 6; k > 0; --k) uin += static_cast<char>('0' + lrand48() % 10);
        const long type = lrand48() % 5;
        std::string head = Be32(3) + static_cast<char>(type == 4 ? 7 : type);
        if (fromClient) head += Lv(random(lrand48() % 20));
        head += static_cast<char>(lrand48() & 0xFF) + Lv(uin);
        const std::string rest = head + body;
        stream += Be32(static_cast<uint32_t>(rest.size() + 4)) + rest;
      }
      for (std::size_t at = 0; at < stream.size();) {
        const auto n = static_cast<std::size_t>(1 + lrand48() % 300);
        (fromClient ? c.client(stream.substr(at, n)) : c.gateway(stream.substr(at, n)));
        at += n;
      }
    }
    cases.push_back(c);
  }
  {
    // Ten thousand packets, cut into segments of 16 KiB wherever they fall.
    Case c{"many"};
    c.client(Client::Encode(1, "sim.burst", kUin, Be32(10000)));
    std::string all;
    for (uint32_t i = 0; i < 10000; ++i) all += Response(1, "sim.burst", 1, Be32(i), &kKey);
    for (std::size_t at = 0; at < all.size(); at += 16384) c.gateway(all.substr(at, 16384));
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    if (!WriteCase(dir, c, clientPort, gatewayPort)) {
      std::fprintf(stderr, "ws_streams: cannot write %s in %s\n", c.name.c_str(), dir.c_str());
      return 1;
    }
  }
  if (!WriteFile(dir + "/keys.txt", "# the tests' account key\n" + kUin + "=" + ToHex(kKey) + "\n")) return 1;
  cw::simple_uin::Destroy();
  DestroyAuthStore();
  return 0;
}
