// Encode and decode speed, and encoded size, of one realistic structure: ours
// against protobuf's generated code for the same message (when protobuf was
// found at configure time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brel/buffer.h"
#include "brel/kvi_stream.h"
#include "profile.h"
#include "sorn/uni_packet.h"
#if CW_BENCH_PEER
#include "peer.h"
#endif

namespace {

using Out = brel::KviOutputStream<brel::BufferWriter>;
using In = brel::KviInputStream<brel::BufferReader>;
using benchdata::Sample;
using benchdata::UserProfile;

UserProfile makeProfile(const Sample& s) {
  UserProfile p;
  p.userId = s.userId;
  p.level = s.level;
  p.status = s.status;
  p.lastSeen = s.lastSeen;
  p.nickname = s.nickname;
  p.city = s.city;
  p.avatarThumb = s.avatarThumb;
  p.settings = s.settings;
  p.location.latitudeE6 = s.latitudeE6;
  p.location.longitudeE6 = s.longitudeE6;
  p.location.accuracy = s.accuracy;
  return p;
}

bool sameAsSample(const UserProfile& p, const Sample& s) {
  return p.userId == s.userId && p.level == s.level && p.status == s.status && p.lastSeen == s.lastSeen &&
         p.nickname == s.nickname && p.city == s.city && p.avatarThumb == s.avatarThumb && p.settings == s.settings &&
         p.location.latitudeE6 == s.latitudeE6 && p.location.longitudeE6 == s.longitudeE6 &&
         p.location.accuracy == s.accuracy;
}

std::string oursWire() {
  Out os;
  makeProfile(Sample{}).writeTo(os);
  return std::string(os.getBuffer(), os.getLength());
}

void setCounters(benchmark::State& state, std::size_t wireBytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wireBytes));
  state.counters["wire_bytes"] = static_cast<double>(wireBytes);
}

void fail(const char* what) {
  std::fprintf(stderr, "bench_serial: %s\n", what);
  std::abort();
}

// -- ours --------------------------------------------------------------------

void BM_Encode_Ours(benchmark::State& state) {
  const UserProfile p = makeProfile(Sample{});
  Out os;  // reused, as the envelope reuses its scratch writer
  for (auto _ : state) {
    os.reset();
    p.writeTo(os);
    benchmark::DoNotOptimize(os.getBuffer());
    benchmark::ClobberMemory();
  }
  setCounters(state, os.getLength());
}
BENCHMARK(BM_Encode_Ours);

void BM_Encode_Ours_FreshWriter(benchmark::State& state) {
  const UserProfile p = makeProfile(Sample{});
  std::size_t n = 0;
  for (auto _ : state) {
    Out os;
    p.writeTo(os);
    benchmark::DoNotOptimize(os.getBuffer());
    n = os.getLength();
  }
  setCounters(state, n);
}
BENCHMARK(BM_Encode_Ours_FreshWriter);

void BM_Decode_Ours_Reuse(benchmark::State& state) {
  const std::string wire = oursWire();
  UserProfile p;
  In is;
  for (auto _ : state) {
    is.setBuffer(wire.data(), static_cast<std::uint32_t>(wire.size()));
    p.readFrom(is);
    benchmark::DoNotOptimize(p);
  }
  if (!sameAsSample(p, Sample{})) fail("ours: decoded profile differs");
  setCounters(state, wire.size());
}
BENCHMARK(BM_Decode_Ours_Reuse);

void BM_Decode_Ours_Fresh(benchmark::State& state) {
  const std::string wire = oursWire();
  In is;
  for (auto _ : state) {
    UserProfile p;
    is.setBuffer(wire.data(), static_cast<std::uint32_t>(wire.size()));
    p.readFrom(is);
    benchmark::DoNotOptimize(p);
  }
  setCounters(state, wire.size());
}
BENCHMARK(BM_Decode_Ours_Fresh);

// The whole envelope with the profile as its one attribute, for reference.
void BM_UniPacket_EncodeDecode(benchmark::State& state) {
  const UserProfile p = makeProfile(Sample{});
  sorn::UniPacket<> out;
  out.setServantName("profile");
  out.setFuncName("update");
  out.attributes.put("profile", p);
  std::string wire;
  sorn::UniPacket<> in;
  UserProfile back;
  for (auto _ : state) {
    out.encode(wire);
    in.decode(wire.data(), wire.size());
    in.attributes.get("profile", back);
    benchmark::DoNotOptimize(back);
  }
  if (!sameAsSample(back, Sample{})) fail("envelope: decoded profile differs");
  setCounters(state, wire.size());
}
BENCHMARK(BM_UniPacket_EncodeDecode);

// -- protobuf ----------------------------------------------------------------

#if CW_BENCH_PEER
void BM_Encode_Protobuf_ToString(benchmark::State& state) {
  benchpeer_api::Peer peer;
  peer.fill(Sample{});
  std::string out;
  for (auto _ : state) {
    peer.encodeToString(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, out.size());
}
BENCHMARK(BM_Encode_Protobuf_ToString);

void BM_Encode_Protobuf_ToArray(benchmark::State& state) {
  benchpeer_api::Peer peer;
  peer.fill(Sample{});
  std::vector<char> buf(4096);
  std::size_t n = 0;
  for (auto _ : state) {
    n = peer.encodeToArray(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, n);
}
BENCHMARK(BM_Encode_Protobuf_ToArray);

void BM_Decode_Protobuf_Reuse(benchmark::State& state) {
  benchpeer_api::Peer peer;
  peer.fill(Sample{});
  std::string wire;
  peer.encodeToString(wire);
  for (auto _ : state) {
    if (!peer.decodeReuse(wire)) fail("protobuf: parse failed");
  }
  if (!peer.equals(Sample{})) fail("protobuf: decoded profile differs");
  setCounters(state, wire.size());
}
BENCHMARK(BM_Decode_Protobuf_Reuse);

void BM_Decode_Protobuf_Fresh(benchmark::State& state) {
  benchpeer_api::Peer peer;
  peer.fill(Sample{});
  std::string wire;
  peer.encodeToString(wire);
  for (auto _ : state) {
    if (!peer.decodeFresh(wire)) fail("protobuf: parse failed");
  }
  setCounters(state, wire.size());
}
BENCHMARK(BM_Decode_Protobuf_Fresh);
#endif

}  // namespace

BENCHMARK_MAIN();
