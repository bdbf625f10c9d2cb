// The dissection streams: the heap it holds at its peak is that of its largest
// packet, not of how many packets there are. The global allocation functions
// are replaced by counting ones, and the peak of live bytes while a stream of
// a thousand packets is dissected is held against the peak for a hundred
// times as many.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "dissect.h"
#include "gateway_peer/peer.h"

namespace {

std::size_t gLive = 0;
std::size_t gPeak = 0;

// Each block carries its size in front, so that delete knows what it frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  gLive += n;
  if (gLive > gPeak) gPeak = gLive;
  return static_cast<char*>(p) + kHeader;
}

void Free(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  gLive -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace {

std::string Be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFFu),
                     static_cast<char>((v >> 8) & 0xFFu), static_cast<char>(v & 0xFFu)};
  return std::string(b, 4);
}

// The peak of live heap bytes while `stream` is dissected, above what was live
// before.
std::size_t PeakBytes(const dissect::Options& o, std::string& stream) {
  std::FILE* in = fmemopen(stream.data(), stream.size(), "rb");
  std::FILE* out = std::fopen("/dev/null", "w");
  EXPECT_NE(in, nullptr);
  EXPECT_NE(out, nullptr);
  if (in == nullptr || out == nullptr) return 0;
  const std::size_t before = gLive;
  gPeak = gLive;
  dissect::dissectStream(o, in, out, out);
  const std::size_t peak = gPeak - before;
  std::fclose(in);
  std::fclose(out);
  return peak;
}

TEST(DissectMemory, PeakDoesNotGrowWithThePacketCount) {
  struct Case {
    const char* name;
    bool requests, json;
    std::function<std::string(uint32_t)> packet;  // the i-th packet
  };
  // A response in clear, decoded.
  gateway::Response clear;
  clear.encryptType = 0;
  clear.uin = "10001";
  clear.serviceCmd = "sim.burst";
  clear.payload = "abcd";
  const std::string decodable = gateway::buildResponse(clear);
  const std::vector<Case> cases = {
      // Packets of nothing but their total, undecodable.
      {"4-byte packets", false, false, [](uint32_t) { return Be32(4); }},
      {"4-byte packets, JSON", false, true, [](uint32_t) { return Be32(4); }},
      {"decoded responses", false, false, [&](uint32_t) { return decodable; }},
      {"decoded responses, JSON", false, true, [&](uint32_t) { return decodable; }},
      // Every packet under the account key of a uin of its own, none given:
      // the hints count them.
      {"a new uin each", true, false,
       [](uint32_t i) {
         const std::string uin = std::to_string(100000 + i);
         const std::string rest = Be32(3) + '\x01' + Be32(4) + '\x00' + Be32(static_cast<uint32_t>(4 + uin.size())) +
                                  uin + std::string(16, '\0');
         return Be32(static_cast<uint32_t>(4 + rest.size())) + rest;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dissect::Options o;
    o.requests = c.requests;
    o.json = c.json;
    std::vector<std::size_t> peaks;
    for (const uint32_t count : {20000u, 200000u}) {
      std::string stream;
      for (uint32_t i = 0; i < count; ++i) stream += c.packet(i);
      peaks.push_back(PeakBytes(o, stream));
    }
    std::printf("%s: peak heap %zu bytes for 20000 packets, %zu for 200000\n", c.name, peaks[0], peaks[1]);
    EXPECT_GT(peaks[0], 0u);
    EXPECT_EQ(peaks[1], peaks[0]);
  }
}

}  // namespace
