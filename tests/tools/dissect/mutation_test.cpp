// cw_dissect's stream reader on the scripted session's capture, mutated: bytes
// changed, runs cut out, copied or inserted, totals planted anywhere, the
// stream cut short. The cutter must still cut where the client's receive loop
// cuts, every packet must parse or fail cleanly, and the tool itself must end
// every run with its end line and exit 0 or 1 (never a crash or a bad status).
// Bounded and seeded: the same mutants on every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "counting_sink.h"
#include "cut.h"
#include "gateway_peer/peer.h"
#include "receive/session.h"
#include "sim_harness.h"

extern char** environ;

namespace {

using simtest::Be32;
using simtest::ReadFile;

constexpr int32_t kMax = dissect::kDefaultMaxTotal;

// The capture's key file: UIN=HEX lines.
std::map<std::string, gateway::Key> ReadKeys(const std::string& path) {
  std::map<std::string, gateway::Key> keys;
  const std::string text = ReadFile(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (!line.empty() && line[0] != '#' && eq != std::string::npos && line.size() - eq - 1 == 32) {
      gateway::Key k{};
      for (std::size_t i = 0; i < 16; ++i) {
        k[i] = static_cast<uint8_t>(std::strtoul(line.substr(eq + 1 + 2 * i, 2).c_str(), nullptr, 16));
      }
      keys[line.substr(0, eq)] = k;
    }
    start = end + 1;
  }
  return keys;
}

// One mutant of `seed`: one to four edits.
std::string Mutate(const std::string& seed, std::mt19937& rng) {
  std::string s = seed;
  auto pick = [&](std::size_t n) {
    return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // change bytes
        for (std::size_t i = at; i < s.size() && i < at + 1 + pick(4); ++i) s[i] = static_cast<char>(pick(256));
        break;
      case 1:  // cut a run out
        s.erase(at, 1 + pick(64));
        break;
      case 2:  // copy a run elsewhere
        if (!s.empty()) s.insert(pick(s.size()), s.substr(at, 1 + pick(200)));
        break;
      case 3:  // insert noise
        s.insert(at, std::string(1 + pick(16), static_cast<char>(pick(256))));
        break;
      case 4: {  // plant a total: the edges of the cutter and of the parsers
        static const uint32_t kTotals[] = {0,
                                           1,
                                           2,
                                           3,
                                           4,
                                           5,
                                           6,
                                           7,
                                           8,
                                           9,
                                           10,
                                           14,
                                           15,
                                           16,
                                           17,
                                           40,
                                           0x7FFFFFFF,
                                           static_cast<uint32_t>(kMax),
                                           static_cast<uint32_t>(kMax) + 1,
                                           0x80000000u,
                                           0xFFFFFFFFu,
                                           0xFFFFFFF0u};
        const uint32_t total = pick(3) == 0 ? static_cast<uint32_t>(s.size() - std::min(at, s.size()))
                                            : kTotals[pick(sizeof kTotals / sizeof kTotals[0])];
        const std::string word = Be32(total);
        s.replace(std::min(at, s.size()), 4, word);
        break;
      }
      case 5:  // cut the stream short
        s.resize(at);
        break;
      default:  // an LV length word anywhere
        s.replace(std::min(at, s.size()), 4, Be32(static_cast<uint32_t>(pick(12))));
        break;
    }
  }
  return s;
}

struct Seeds {
  std::string requests, responses;
  std::map<std::string, gateway::Key> keys;
};

Seeds LoadSeeds() {
  Seeds s;
  s.requests = ReadFile(CW_SIM_CAPTURE_DIR "/requests.bin");
  s.responses = ReadFile(CW_SIM_CAPTURE_DIR "/responses.bin");
  s.keys = ReadKeys(CW_SIM_CAPTURE_DIR "/keys.txt");
  return s;
}

TEST(DissectMutation, CutterAgreesWithTheReceiveLoopAndEveryPacketParsesOrFailsCleanly) {
  const Seeds seeds = LoadSeeds();
  ASSERT_FALSE(seeds.requests.empty() || seeds.responses.empty() || seeds.keys.empty())
      << "no capture in " CW_SIM_CAPTURE_DIR;
  const gateway::KeyLookup lookup = [&](const std::string& uin) -> std::optional<gateway::Key> {
    auto it = seeds.keys.find(uin);
    if (it == seeds.keys.end()) return std::nullopt;
    return it->second;
  };
  std::mt19937 rng(20261231);
  constexpr int kMutants = 20000;
  std::size_t packets = 0, decoded = 0;
  for (int m = 0; m < kMutants; ++m) {
    const bool requests = m % 2 == 0;
    const std::string stream = Mutate(requests ? seeds.requests : seeds.responses, rng);
    const dissect::Cut cut = dissect::cutStream(stream, kMax);

    // Fed in chunks of random sizes, as the tool reads it, the same cut.
    {
      dissect::Cutter cutter(kMax);
      std::vector<dissect::Piece> pieces;
      const dissect::Cutter::OnPacket keep = [&](const dissect::Piece& p, std::string_view b) {
        pieces.push_back(p);
        ASSERT_EQ(b, std::string_view(stream).substr(p.offset, p.total < 0 ? b.size() : p.size)) << "mutant " << m;
      };
      std::mt19937 chunks(static_cast<std::mt19937::result_type>(m));  // the mutants stay those of rng
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 300)(chunks);
        cutter.feed(std::string_view(stream).substr(at, n), keep);
        at += n;
      }
      const dissect::Cut end = cutter.finish(keep);
      ASSERT_EQ(pieces.size(), cut.packets.size()) << "mutant " << m;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(pieces[i].offset, cut.packets[i].offset) << "mutant " << m;
        ASSERT_EQ(pieces[i].size, cut.packets[i].size) << "mutant " << m;
      }
      ASSERT_EQ(end.end, cut.end) << "mutant " << m;
      ASSERT_EQ(end.endOffset, cut.endOffset) << "mutant " << m;
      ASSERT_EQ(end.endAvailable, cut.endAvailable) << "mutant " << m;
      ASSERT_EQ(end.endTotal, cut.endTotal) << "mutant " << m;
    }

    cw::receive::Session session;
    session.setMaxPackageSize(kMax);
    CountingSink sink;
    session.receive(stream.data(), stream.size(), sink);
    ASSERT_EQ(cut.packets.size(), sink.delivered) << "mutant " << m;
    ASSERT_EQ(cut.endAvailable, session.buffered()) << "mutant " << m;
    const bool stuck = cut.end == dissect::Cut::End::kTooLarge || cut.end == dissect::Cut::End::kZeroTotal;
    ASSERT_EQ(sink.invalidTotals.size(), stuck ? 1u : 0u) << "mutant " << m;

    std::size_t covered = 0;
    for (const dissect::Piece& p : cut.packets) {
      ASSERT_EQ(p.offset, covered) << "mutant " << m;
      ASSERT_LE(p.offset + p.size, stream.size()) << "mutant " << m;
      covered += p.size;
      ++packets;
      const std::string_view bytes = std::string_view(stream).substr(p.offset, p.size);
      gateway::ParseError err = gateway::ParseError::kNone;
      const bool ok = requests ? gateway::parseRequest(bytes, lookup, &err).has_value()
                               : gateway::parseResponse(bytes, lookup, &err).has_value();
      // A packet that parses is a whole packet of its total; one that does
      // not says why.
      if (ok) {
        ++decoded;
        ASSERT_EQ(static_cast<std::size_t>(p.total), p.size) << "mutant " << m;
      } else {
        ASSERT_NE(err, gateway::ParseError::kNone) << "mutant " << m;
      }
    }
    ASSERT_EQ(covered, cut.endOffset) << "mutant " << m;
  }
  std::printf("dissect mutation: %d mutated streams, %zu packets cut, %zu decoded, 0 faults\n", kMutants, packets,
              decoded);
}

// Runs cw_dissect on a file; its exit status (-1 when it did not exit) and what
// it printed.
int RunDissect(const std::vector<std::string>& args, const std::string& outPath, std::string& out) {
  std::vector<std::string> all{CW_DISSECT};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, CW_DISSECT, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  out = ReadFile(outPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LastLine(const std::string& text) {
  if (text.empty()) return "";
  const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(DissectMutation, TheToolEndsEveryMutatedStreamWithItsEndLine) {
  const Seeds seeds = LoadSeeds();
  ASSERT_FALSE(seeds.requests.empty() || seeds.responses.empty()) << "no capture in " CW_SIM_CAPTURE_DIR;
  char tmpl[] = "/tmp/cw-dissect-mutants-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string in = dir + "/stream.bin", outPath = dir + "/out.txt";
  std::mt19937 rng(31122026);
  constexpr int kMutants = 300;
  int runs = 0;
  for (int m = 0; m < kMutants; ++m) {
    const bool requests = m % 2 == 0;
    const std::string stream = Mutate(requests ? seeds.requests : seeds.responses, rng);
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    for (const bool json : {false, true}) {
      std::vector<std::string> args{requests ? "--requests" : "--responses", "--key-file",
                                    CW_SIM_CAPTURE_DIR "/keys.txt"};
      if (json) args.emplace_back("--json");
      if (m % 3 == 0) args.emplace_back("--show-secrets");
      args.push_back(in);
      std::string out;
      const int status = RunDissect(args, outPath, out);
      ++runs;
      ASSERT_TRUE(status == 0 || status == 1) << "mutant " << m << (json ? " --json" : "") << ": status " << status;
      const std::string last = LastLine(out);
      ASSERT_EQ(last.rfind(json ? "{\"end\":" : "end: ", 0), 0u) << "mutant " << m << ": last line '" << last << "'";
    }
  }
  unlink(in.c_str());
  unlink(outPath.c_str());
  rmdir(dir.c_str());
  std::printf("dissect mutation: %d runs of cw_dissect on %d mutated streams, 0 faults\n", runs, kMutants);
}

}  // namespace
