// Writes a pcap of mutated SSO connections for the dissector's mutation test.
//
//   ws_mutate IN_DIR OUT.pcap SEED CONNECTIONS LOG
//
// The connections are the tests' own (the NAME.t2p files ws_streams writes in
// IN_DIR), each taken at random and changed:
//   - the bytes of a direction: bits flipped, a byte replaced, a length word
//     (a total or an LV's) set to a value near a boundary, the stream cut
//     short, bytes inserted or deleted, a stretch repeated;
//   - cut again into segments of sizes drawn for the connection (one byte, a
//     few, up to a few kilobytes), the two directions interleaved at random;
//   - sent over a TCP connection with faults: initial sequence numbers near
//     2^32 (so they wrap inside the connection), no handshake, segments lost
//     (gaps), repeated, retransmitted with other bytes or moved (reordering),
//     a FIN or RST in the middle with data after it, frames cut short by the
//     snapshot length, keep-alives.
// Every connection has a client port of its own (a few reuse the previous
// one after a new handshake); the gateway's port is 43121. The same SEED
// writes the same file. LOG gets one line per connection (its client port,
// the case and what was done to it), so a fault found in a frame can be
// traced to its connection and made again alone. Standard output: the number
// of connections and frames written.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kGatewayPort = 43121;
constexpr int kFirstClientPort = 20000;
// The most bytes of a direction taken from a case (the `many` case has 670 KB).
constexpr std::size_t kLargestSource = 6000;

struct Segment {
  bool fromClient;
  std::string bytes;
};

struct Source {
  std::string name;
  std::vector<Segment> segments;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The segments of a NAME.t2p file: "< HEX" from the client, "> HEX" from the gateway.
bool readT2p(const std::string& path, Source& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::size_t bytes = 0;
  while (std::getline(in, line) && bytes < kLargestSource) {
    if (line.size() < 3 || (line[0] != '<' && line[0] != '>')) continue;
    Segment s{line[0] == '<', {}};
    for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
      const int hi = hexDigit(line[i]);
      const int lo = hexDigit(line[i + 1]);
      if (hi < 0 || lo < 0) return false;
      s.bytes += static_cast<char>((hi << 4) | lo);
    }
    if (bytes + s.bytes.size() > kLargestSource) s.bytes.resize(kLargestSource - bytes);
    bytes += s.bytes.size();
    out.segments.push_back(std::move(s));
  }
  return !out.segments.empty();
}

std::vector<Source> readSources(const std::string& dir) {
  std::vector<Source> sources;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return sources;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".t2p" && n.find("-fin.") == std::string::npos) {
      names.push_back(n.substr(0, n.size() - 4));
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // readdir's order is the file system's
  for (const std::string& n : names) {
    Source s{n, {}};
    if (readT2p(dir + "/" + n + ".t2p", s)) sources.push_back(std::move(s));
  }
  return sources;
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  // Uniform in [0, n).
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(gen_() % n); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(gen_) < p; }
  uint32_t u32() { return static_cast<uint32_t>(gen_()); }
  std::string bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(gen_() & 0xFF);
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

void putBe32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t be32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Where the packets of a direction start, as far as their totals hold.
std::vector<std::size_t> packetStarts(const std::string& s) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  while (s.size() - at >= 4) {
    const uint32_t total = be32(s, at);
    if (total < 4 || total > s.size() - at) break;
    starts.push_back(at);
    at += total;
  }
  return starts;
}

// Mutates one direction's bytes; appends what it did to `log`.
void mutate(std::string& s, Rng& rng, std::string& log) {
  static constexpr std::array<uint32_t, 21> kInteresting = {
      0,  1,  2,  3,          4,           5,           6,           7,       8,       9,      10,
      11, 12, 13, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFCu, 1048576, 1048577, 0x10000};
  const std::size_t count = rng.below(4);
  for (std::size_t m = 0; m < count && !s.empty(); ++m) {
    const std::size_t at = rng.below(s.size());
    switch (rng.below(9)) {
      case 0:
        s[at] = static_cast<char>(s[at] ^ (1 << rng.below(8)));
        log += " flip@" + std::to_string(at);
        break;
      case 1:
        s[at] = static_cast<char>(rng.u32() & 0xFF);
        log += " byte@" + std::to_string(at);
        break;
      case 2:
      case 3:
      case 4: {
        // A length word: the total of a packet, or a word a few bytes into
        // it (the outer head's LVs start at 9 and 10; a plain body's at 28
        // and later), set near a boundary or to the true value plus or minus.
        const std::vector<std::size_t> starts = packetStarts(s);
        if (starts.empty()) break;
        const std::size_t start = starts[rng.below(starts.size())];
        static constexpr std::array<std::size_t, 8> kOffsets = {0, 0, 0, 4, 9, 10, 14, 15};
        const std::size_t w = start + kOffsets[rng.below(kOffsets.size())];
        if (w + 4 > s.size()) break;
        uint32_t v = be32(s, w) + static_cast<uint32_t>(rng.below(9)) - 4;
        if (rng.chance(0.5)) {
          v = static_cast<uint32_t>(rng.below(20));  // a packet shorter than its heads
        } else if (rng.chance(0.5)) {
          v = kInteresting[rng.below(kInteresting.size())];
        }
        putBe32(s, w, v);
        log += " word@" + std::to_string(w) + "=" + std::to_string(v);
        break;
      }
      case 5:
        s.resize(at);
        log += " cut@" + std::to_string(at);
        break;
      case 6: {
        const std::size_t n = 1 + rng.below(16);
        s.insert(at, rng.bytes(n));
        log += " insert@" + std::to_string(at) + "+" + std::to_string(n);
        break;
      }
      case 7: {
        const std::size_t n = 1 + rng.below(std::min<std::size_t>(16, s.size() - at));
        s.erase(at, n);
        log += " delete@" + std::to_string(at) + "-" + std::to_string(n);
        break;
      }
      default: {
        const std::size_t n = 1 + rng.below(std::min<std::size_t>(200, s.size() - at));
        s.insert(at, s.substr(at, n));
        log += " repeat@" + std::to_string(at) + "+" + std::to_string(n);
        break;
      }
    }
  }
}

// ---- pcap ------------------------------------------------------------------

class Pcap {
 public:
  explicit Pcap(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (f_ == nullptr) return;
    std::string h;
    le32(h, 0xA1B2C3D4u);
    le16(h, 2);
    le16(h, 4);
    le32(h, 0);
    le32(h, 0);
    le32(h, 65535);
    le32(h, 1);  // Ethernet
    write(h);
  }
  ~Pcap() {
    if (f_ != nullptr) std::fclose(f_);
  }
  Pcap(const Pcap&) = delete;
  Pcap& operator=(const Pcap&) = delete;
  bool ok() const { return f_ != nullptr && ok_; }
  std::size_t frames() const { return frames_; }

  // One TCP segment between 127.0.0.1 ports; `captured` below the frame's
  // size cuts it as a snapshot length would.
  void tcp(int srcPort, int dstPort, uint32_t seq, uint32_t ack, uint8_t flags, const std::string& payload,
           std::size_t captured = SIZE_MAX) {
    std::string fr(14, '\0');
    fr[12] = '\x08';
    const std::size_t ipLength = 40 + payload.size();
    fr += '\x45';
    fr += '\0';
    be16(fr, static_cast<uint16_t>(ipLength));
    fr += std::string("\x00\x00\x40\x00\x40\x06\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
    be16(fr, static_cast<uint16_t>(srcPort));
    be16(fr, static_cast<uint16_t>(dstPort));
    be32(fr, seq);
    be32(fr, ack);
    fr += '\x50';
    fr += static_cast<char>(flags);
    fr += std::string("\xff\xff\x00\x00\x00\x00", 6);
    fr += payload;
    const std::size_t inFile = std::min(captured, fr.size());
    std::string rec;
    ++tick_;
    le32(rec, static_cast<uint32_t>(1700000000 + tick_ / 1000000));
    le32(rec, static_cast<uint32_t>(tick_ % 1000000));
    le32(rec, static_cast<uint32_t>(inFile));
    le32(rec, static_cast<uint32_t>(fr.size()));
    write(rec);
    write(fr.substr(0, inFile));
    ++frames_;
  }

 private:
  static void le16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void be16(std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  static void be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void write(const std::string& s) {
    if (f_ != nullptr && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) ok_ = false;
  }
  std::FILE* f_;
  bool ok_ = true;
  std::size_t frames_ = 0;
  uint64_t tick_ = 0;
};

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

// One side of a connection as sent: its port, the next sequence number.
struct Side {
  int port;
  uint32_t seq;
};

uint32_t initialSequence(Rng& rng) {
  if (rng.chance(0.3)) return 0u - static_cast<uint32_t>(1 + rng.below(3000));  // wraps inside the connection
  if (rng.chance(0.1)) return 0;
  return rng.u32();
}

void writeConnection(Pcap& pcap, const Source& src, int clientPort, Rng& rng, std::string& log) {
  std::string streams[2];  // 0: client to gateway, 1: back
  for (const Segment& s : src.segments) streams[s.fromClient ? 0 : 1] += s.bytes;
  for (int d = 0; d < 2; ++d) {
    log += d == 0 ? " | requests:" : " | responses:";
    mutate(streams[d], rng, log);
  }
  // Re-cut: segment sizes up to a limit drawn for the connection.
  static constexpr std::array<std::size_t, 6> kLargest = {1, 3, 8, 64, 1460, 6000};
  const std::size_t largest = kLargest[rng.below(kLargest.size())];
  log += " | segments<=" + std::to_string(largest);
  std::vector<Segment> cut;
  std::size_t at[2] = {0, 0};
  while (at[0] < streams[0].size() || at[1] < streams[1].size()) {
    int d = static_cast<int>(rng.below(2));
    if (at[d] >= streams[d].size()) d = 1 - d;
    const std::size_t n = std::min(1 + rng.below(largest), streams[d].size() - at[d]);
    cut.push_back({d == 0, streams[d].substr(at[d], n)});
    at[d] += n;
  }

  Side client{clientPort, initialSequence(rng)};
  Side gateway{kGatewayPort, initialSequence(rng)};
  if (client.seq > 0xFFFF0000u || gateway.seq > 0xFFFF0000u) log += " | seq near 2^32";
  if (rng.chance(0.85)) {
    pcap.tcp(client.port, gateway.port, client.seq++, 0, kSyn, "");
    pcap.tcp(gateway.port, client.port, gateway.seq++, client.seq, kSyn | kAck, "");
    pcap.tcp(client.port, gateway.port, client.seq, gateway.seq, kAck, "");
  } else {
    log += " | no handshake";
  }
  const double gap = rng.chance(0.3) ? 0.03 : 0, again = rng.chance(0.3) ? 0.05 : 0, other = rng.chance(0.3) ? 0.05 : 0,
               reorder = rng.chance(0.3) ? 0.05 : 0, snap = rng.chance(0.1) ? 0.05 : 0;
  const std::size_t stopAt = rng.chance(0.25) ? rng.below(cut.size() + 1) : SIZE_MAX;
  const bool rstStop = rng.chance(0.5);
  if (gap > 0) log += " | gaps";
  if (again > 0) log += " | repeats";
  if (other > 0) log += " | retransmissions with other bytes";
  if (reorder > 0) log += " | reordering";
  if (snap > 0) log += " | snapshot cuts";
  if (stopAt != SIZE_MAX)
    log += std::string(" | ") + (rstStop ? "RST" : "FIN") + " after segment " + std::to_string(stopAt);

  auto send = [&](const Segment& s, uint32_t seq) {
    Side& from = s.fromClient ? client : gateway;
    const Side& to = s.fromClient ? gateway : client;
    const std::size_t captured = snap > 0 && rng.chance(snap) ? 54 + rng.below(s.bytes.size() + 1) : SIZE_MAX;
    pcap.tcp(from.port, to.port, seq, to.seq, kAck | kPsh, s.bytes, captured);
  };
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if (i == stopAt) {
      Side& from = rng.chance(0.5) ? client : gateway;
      const Side& to = &from == &client ? gateway : client;
      pcap.tcp(from.port, to.port, from.seq, to.seq, rstStop ? (kRst | kAck) : (kFin | kAck), "");
      if (!rstStop) ++from.seq;
      if (rng.chance(0.5)) break;  // else data comes after the FIN or RST
    }
    Segment& s = cut[i];
    Side& from = s.fromClient ? client : gateway;
    const auto n = static_cast<uint32_t>(s.bytes.size());
    if (reorder > 0 && i + 1 < cut.size() && cut[i + 1].fromClient == s.fromClient && rng.chance(reorder)) {
      // The next segment first, then this one.
      const Segment& next = cut[i + 1];
      send(next, from.seq + n);
      send(s, from.seq);
      from.seq += n + static_cast<uint32_t>(next.bytes.size());
      ++i;
      continue;
    }
    if (gap > 0 && rng.chance(gap)) {
      from.seq += n;  // never sent
      continue;
    }
    send(s, from.seq);
    if (again > 0 && rng.chance(again)) send(s, from.seq);
    if (other > 0 && rng.chance(other)) {
      Segment changed = s;
      std::string ignored;
      mutate(changed.bytes, rng, ignored);
      if (changed.bytes.empty()) changed.bytes = rng.bytes(1 + rng.below(8));
      send(changed, from.seq - static_cast<uint32_t>(rng.below(3)));
    }
    from.seq += n;
    if (rng.chance(0.01)) {  // a keep-alive: one old byte
      Segment ka{s.fromClient, rng.bytes(1)};
      send(ka, from.seq - 1);
    }
  }
  if (stopAt == SIZE_MAX && rng.chance(0.6)) {
    pcap.tcp(client.port, gateway.port, client.seq++, gateway.seq, kFin | kAck, "");
    pcap.tcp(gateway.port, client.port, gateway.seq++, client.seq, kFin | kAck, "");
    log += " | FIN at the end";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: ws_mutate IN_DIR OUT.pcap SEED CONNECTIONS LOG\n");
    return 2;
  }
  const std::vector<Source> sources = readSources(argv[1]);
  if (sources.empty()) {
    std::fprintf(stderr, "ws_mutate: no NAME.t2p connections in %s\n", argv[1]);
    return 1;
  }
  Rng rng(std::strtoull(argv[3], nullptr, 10));
  const long connections = std::strtol(argv[4], nullptr, 10);
  Pcap pcap(argv[2]);
  std::ofstream log(argv[5]);
  int port = kFirstClientPort;
  for (long c = 0; c < connections && pcap.ok(); ++c) {
    const Source& src = sources[rng.below(sources.size())];
    // Now and then the previous connection's port again, after a new handshake.
    if (c == 0 || !rng.chance(0.05)) ++port;
    std::string line = "port " + std::to_string(port) + " case " + src.name;
    writeConnection(pcap, src, port, rng, line);
    log << line << "\n";
  }
  if (!pcap.ok() || !log) {
    std::fprintf(stderr, "ws_mutate: cannot write %s or %s\n", argv[2], argv[5]);
    return 1;
  }
  std::printf("%ld connections, %zu frames\n", connections, pcap.frames());
  return 0;
}
