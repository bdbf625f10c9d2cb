// The native share of both roads, without the JVM: what encodeRequest does
// between reading its arguments and making the Java array (frame reset, init,
// serialize into the reused packet), and what onReceData does per packet
// before the Java calls (one receive call of the receive session on a chunk of
// 1 to 100 packets).
// Each is put against the cipher alone on the same bytes (BM_RequestEncryptAlone,
// BM_ReceiveDecryptAlone); bench/run_page.py takes the ratios within one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "auth/auth_data.h"
#include "crypt/orl_crypt.h"
#include "receive/session.h"
#include "sso/sso_data.h"
#include "wire/big_endian.h"

namespace {

const unsigned char kKey[16] = {0x3c, 0x91, 0x0e, 0x5a, 0xd7, 0x62, 0xb8, 0x14,
                                0x4f, 0xa3, 0x29, 0xe6, 0x71, 0x0b, 0xc5, 0x88};
const char kUin[] = "2571093381";

std::string Filled(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFFu);
  return s;
}

// One account with a key and tokens of a logged-in client's sizes.
void StoreAccount() {
  static const bool done = [] {
    CreateAuthStore();
    auto* record = new CAuthData();
    record->slot(kAuthA2) = Filled(64, 1);
    record->slot(kAuthD2) = Filled(64, 2);
    record->slot(kAuthReqToken) = Filled(16, 3);
    record->slot(kAuthKey).assign(reinterpret_cast<const char*>(kKey), 16);
    InsertAuthData(kUin, record);
    return true;
  }();
  (void)done;
}

OrlCrypt Cipher() {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(kKey, 16);
  return c;
}

void Put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

void PutLv(std::string& s, const std::string& v) {
  Put32(s, static_cast<uint32_t>(v.size() + 4));
  s += v;
}

std::string Encrypt(const std::string& plain) {
  const OrlCrypt c = Cipher();
  std::string out(static_cast<std::size_t>(c.FindEncryptSize(static_cast<int32_t>(plain.size()))), '\0');
  int32_t len = 0;
  c.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()),
            reinterpret_cast<unsigned char*>(out.data()), len);
  return out;
}

// A response under the account key: head, then seq, result and three texts, payload.
std::string Response(int seq, const std::string& payload) {
  std::string plain;
  std::string texts;
  PutLv(texts, "");
  PutLv(texts, "OnlinePush.ReqPush");
  PutLv(texts, "");
  Put32(plain, static_cast<uint32_t>(12 + texts.size()));
  Put32(plain, static_cast<uint32_t>(seq));
  Put32(plain, 0);
  plain += texts;
  plain += payload;
  std::string head;
  Put32(head, 3);
  head.push_back(1);  // account key
  head.push_back(0);
  PutLv(head, kUin);
  const std::string body = Encrypt(plain);
  std::string packet;
  Put32(packet, static_cast<uint32_t>(4 + head.size() + body.size()));
  return packet + head + body;
}

class CountingSink final : public cw::receive::Sink {
 public:
  bool deliver(const CSSOData& frame, bool parsed) override {
    delivered += parsed ? 1 : 0;
    bytes += frame.payload.size();
    return true;
  }
  void invalid(int32_t /*declaredTotal*/) override {}
  int64_t delivered = 0;
  std::size_t bytes = 0;
};

void BM_RequestFrame(benchmark::State& state) {
  StoreAccount();
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string payload = Filled(size, 5);
  const char* cmd = size == 0 ? "Heartbeat.Alive" : "MessageSvc.PbSendMsg";
  const std::string ksid = Filled(16, 4);
  CSSOData frame;
  std::string packet;
  int seq = 0;
  for (auto _ : state) {
    frame.reset();
    frame.payload.assign(payload);
    frame.init(0, kUin, ++seq, 537000000, 0, "866819027236658", ksid, cmd, nullptr, 0);
    frame.serialize(packet);
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}

// The frame's share of encodeRequest as the request encoder drives it: the
// payload put in place, the kept clear packet asked for (a heartbeat like the
// last one is that packet), and only without it the heads filled and the
// packet built.
void BM_RequestEncoderFrame(benchmark::State& state) {
  StoreAccount();
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string payload = Filled(size, 5);
  const std::string_view cmd = size == 0 ? "Heartbeat.Alive" : "MessageSvc.PbSendMsg";
  const std::string ksid = Filled(16, 4);
  CSSOData frame;
  std::string packet;
  std::size_t sent = 0;
  int seq = 0;
  for (auto _ : state) {
    payload.copy(frame.payloadSpace(size), size);
    const RequestArgs args{0, kUin, ++seq, 537000000, 0, "866819027236658", ksid, cmd};
    const std::string* out = frame.keptClear(args);
    if (out == nullptr) {
      frame.initRequest(args);
      frame.serialize(packet);
      out = &packet;
    }
    benchmark::DoNotOptimize(out->data());
    sent = out->size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sent));
}

// The plain body of a request as the frame encrypts it (request head with the
// account's tokens, then the payload): its packet decrypted.
std::string RequestPlainBody(std::size_t size) {
  StoreAccount();
  CSSOData frame;
  frame.payload = Filled(size, 5);
  frame.init(0, kUin, 1, 537000000, 0, "866819027236658", Filled(16, 4), "MessageSvc.PbSendMsg", nullptr, 0);
  std::string packet;
  frame.serialize(packet);
  // total, word, type, d2 (LV), flag, uin (LV), then the body.
  auto load32 = [&packet](std::size_t at) {
    return static_cast<std::size_t>(cw::wire::LoadBe32(reinterpret_cast<const unsigned char*>(packet.data()) + at));
  };
  std::size_t at = 4 + 4 + 1;
  at += load32(at);
  at += 1;
  at += load32(at);
  std::string plain(packet.size() - at, '\0');
  auto len = static_cast<int32_t>(plain.size());
  if (!Cipher().Decrypt(reinterpret_cast<const unsigned char*>(packet.data() + at), len,
                        reinterpret_cast<unsigned char*>(plain.data()), len)) {
    return {};
  }
  plain.resize(static_cast<std::size_t>(len));
  return plain;
}

void BM_RequestEncryptAlone(benchmark::State& state) {
  const std::string plain = RequestPlainBody(static_cast<std::size_t>(state.range(0)));
  if (plain.empty()) {
    state.SkipWithError("the request body does not decrypt");
    return;
  }
  const OrlCrypt c = Cipher();
  std::string out(static_cast<std::size_t>(c.FindEncryptSize(static_cast<int32_t>(plain.size()))), '\0');
  for (auto _ : state) {
    int32_t len = 0;
    c.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()),
              reinterpret_cast<unsigned char*>(out.data()), len);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
  state.counters["plain_bytes"] = static_cast<double>(plain.size());
}

// One receive call on a chunk of N packets: copied into the buffer, cut,
// decrypted and handed to the sink.
void BM_ReceivePass(benchmark::State& state) {
  StoreAccount();
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<int>(state.range(1));
  std::string stream;
  for (int i = 0; i < n; ++i) stream += Response(i, Filled(size, static_cast<unsigned>(i)));
  cw::receive::Session session;
  session.setMaxPackageSize(0x7fffffff);
  CountingSink sink;
  for (auto _ : state) {
    session.receive(stream.data(), stream.size(), sink);
  }
  if (sink.delivered != static_cast<int64_t>(state.iterations()) * n) state.SkipWithError("packets lost");
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_ReceiveDecryptAlone(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<int>(state.range(1));
  std::vector<std::string> bodies;
  for (int i = 0; i < n; ++i) {
    const std::string p = Response(i, Filled(size, static_cast<unsigned>(i)));
    bodies.push_back(p.substr(4 + 10 + sizeof kUin - 1));
  }
  const OrlCrypt c = Cipher();
  std::string out(bodies.front().size(), '\0');
  for (auto _ : state) {
    for (const std::string& b : bodies) {
      auto len = static_cast<int32_t>(out.size());
      const bool ok = c.Decrypt(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int32_t>(b.size()),
                                reinterpret_cast<unsigned char*>(out.data()), len);
      benchmark::DoNotOptimize(ok);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RequestFrame)->Arg(0)->Arg(100)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RequestEncoderFrame)->Arg(0)->Arg(100);
BENCHMARK(BM_RequestEncryptAlone)->Arg(100)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ReceivePass)
    ->Args({100, 1})
    ->Args({100, 4})
    ->Args({100, 100})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({1024, 100});
BENCHMARK(BM_ReceiveDecryptAlone)->Args({100, 100})->Args({1024, 100});

}  // namespace

BENCHMARK_MAIN();
