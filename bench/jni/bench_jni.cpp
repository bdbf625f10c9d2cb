// Both roads of the library as an app sees them. A HotSpot JVM embedded in this
// process runs Java loops (bench/jni/java) that call encodeRequest and
// onReceData on a CodecWarpper whose listener only counts; next to them run the
// same roads written in plain Java (PeerCodec) and, in C++, the cipher alone on
// the same bytes. The summary after the run puts the figures of one run side by
// side as ratios.
//
// Built twice from this file: bench_jni times the library as it ships;
// bench_jni_alloc (CW_BENCH_COUNT_ALLOCS) loads a copy of the library whose heap
// calls are counted and reports them per request and per received packet.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypt/decrypt_batch.h"
#include "crypt/orl_crypt.h"
#include "fallback_key.h"

#if defined(CW_BENCH_COUNT_ALLOCS)
#include "alloc_count.h"
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// The account every benchmark works for: a 16-byte session key and tokens of
// the sizes a logged-in client carries.
const Bytes kAccountKey = {0x3c, 0x91, 0x0e, 0x5a, 0xd7, 0x62, 0xb8, 0x14,
                           0x4f, 0xa3, 0x29, 0xe6, 0x71, 0x0b, 0xc5, 0x88};

Bytes Filled(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed) & 0xFFu);
  return b;
}

constexpr int kRequestSizes[] = {0, 100, 1024, 16384};
constexpr int kResponseSizes[] = {100, 1024};
constexpr int kResponseCounts[] = {1, 4, 16, 100, 10000};
// Streams of mixed payload lengths (40 to 600 bytes, see JniBench.responseStream):
// size 0, at these packets per chunk.
constexpr int kMixed = 0;
constexpr int kMixedCounts[] = {1, 4, 16, 100};
// Chunks cut at pseudo-random places: pieces of 1 to this many bytes.
constexpr int kCutPiece = 4096;
constexpr int kCutPackets = 100;

// ---- the embedded JVM ----

JavaVM* gVm = nullptr;
JNIEnv* gEnv = nullptr;
jclass gBench = nullptr;
std::string gJvmOutput;

jint JNICALL CaptureVfprintf(FILE* /*stream*/, const char* format, va_list args) {
  char line[4096];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  gJvmOutput.append(line);
  std::fputs(line, stderr);
  return n;
}

[[noreturn]] void Die(const std::string& what) {
  if (gEnv != nullptr && gEnv->ExceptionCheck() != JNI_FALSE) gEnv->ExceptionDescribe();
  std::fprintf(stderr, "bench_jni: %s\n", what.c_str());
  std::exit(2);
}

void CheckJava(const char* what) {
  if (gEnv->ExceptionCheck() != JNI_FALSE) Die(std::string(what) + " threw");
}

// The folder System.loadLibrary searches: the build's own library, or another
// build of it named by CW_BENCH_LIBRARY_DIR (to measure an older version with
// the same benchmark).
std::string LibraryDir() {
  const char* dir = std::getenv("CW_BENCH_LIBRARY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : CW_LIBRARY_DIR;
}

void StartJvm(bool checkJni) {
  const std::string classPath = "-Djava.class.path=" CW_CLASSPATH;
  const std::string libraryPath = "-Djava.library.path=" + LibraryDir();
  std::vector<JavaVMOption> options;
  auto add = [&options](const char* text, void* extra) { options.push_back({const_cast<char*>(text), extra}); };
  add(classPath.c_str(), nullptr);
  add(libraryPath.c_str(), nullptr);
  // A fixed heap: no resizing in the middle of a measurement.
  add("-Xms1g", nullptr);
  add("-Xmx1g", nullptr);
  add("vfprintf", reinterpret_cast<void*>(&CaptureVfprintf));
  if (checkJni) add("-Xcheck:jni", nullptr);
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  void* env = nullptr;
  if (JNI_CreateJavaVM(&gVm, &env, &args) != JNI_OK) Die("JNI_CreateJavaVM failed");
  gEnv = static_cast<JNIEnv*>(env);
  jclass cls = gEnv->FindClass("com/morvane/velmira/bench/JniBench");
  CheckJava("FindClass JniBench");
  gBench = static_cast<jclass>(gEnv->NewGlobalRef(cls));
  gEnv->DeleteLocalRef(cls);
}

jmethodID StaticMethod(const char* name, const char* signature) {
  jmethodID m = gEnv->GetStaticMethodID(gBench, name, signature);
  if (m == nullptr) Die(std::string("no method JniBench.") + name + signature);
  return m;
}

struct JavaMethods {
  jmethodID setup, encodeOnce, encodeLoop, peerEncodeLoop, floorEncodeLoop, checkRequests;
  jmethodID responseStream, chunks, receiveLoop, peerReceiveLoop, checkResponses;
};
JavaMethods gJava{};

void FindJavaMethods() {
  gJava.setup = StaticMethod("setup", "([B[B[B[B[B[B)V");
  gJava.encodeOnce = StaticMethod("encodeOnce", "(I)[B");
  gJava.encodeLoop = StaticMethod("encodeLoop", "(II)J");
  gJava.peerEncodeLoop = StaticMethod("peerEncodeLoop", "(II)J");
  gJava.floorEncodeLoop = StaticMethod("floorEncodeLoop", "(II)J");
  gJava.checkRequests = StaticMethod("checkRequests", "(I)Ljava/lang/String;");
  gJava.responseStream = StaticMethod("responseStream", "(II)[B");
  gJava.chunks = StaticMethod("chunks", "([BI)[[B");
  gJava.receiveLoop = StaticMethod("receiveLoop", "([[BII)J");
  gJava.peerReceiveLoop = StaticMethod("peerReceiveLoop", "([[BII)J");
  gJava.checkResponses = StaticMethod("checkResponses", "([[BI)Ljava/lang/String;");
}

jbyteArray ToJava(const Bytes& b) {
  jbyteArray a = gEnv->NewByteArray(static_cast<jsize>(b.size()));
  CheckJava("NewByteArray");
  gEnv->SetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte*>(b.data()));
  return a;
}

Bytes FromJava(jbyteArray a) {
  Bytes b(static_cast<std::size_t>(gEnv->GetArrayLength(a)));
  gEnv->GetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
  return b;
}

// A check's verdict: empty when it passed (Java returned null).
std::string Verdict(jobject result, const char* what) {
  CheckJava(what);
  if (result == nullptr) return {};
  const char* chars = gEnv->GetStringUTFChars(static_cast<jstring>(result), nullptr);
  std::string text = chars != nullptr ? chars : "?";
  gEnv->ReleaseStringUTFChars(static_cast<jstring>(result), chars);
  gEnv->DeleteLocalRef(result);
  return text;
}

// ---- packets seen from C++ ----

uint32_t Load32(const Bytes& b, std::size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

OrlCrypt AccountCipher() {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(kAccountKey.data(), 16);
  return c;
}

// Offset of the body of a request packet: total, word, type, d2 (LV), flag, uin (LV).
std::size_t RequestBodyOffset(const Bytes& packet) {
  std::size_t at = 4 + 4 + 1;
  at += Load32(packet, at);
  at += 1;
  at += Load32(packet, at);
  return at;
}

// Offset of the body of a response packet: total, word, type, flag, uin (LV).
std::size_t ResponseBodyOffset(const Bytes& stream, std::size_t packet) {
  return packet + 4 + 4 + 1 + 1 + Load32(stream, packet + 10);
}

struct RequestCase {
  int size = 0;   // payload bytes; 0 is the heartbeat, sent in clear
  int batch = 0;  // calls per timed loop
  Bytes packet;   // one packet as the library builds it
  Bytes plain;    // its plain body, what the cipher encrypts (empty for the heartbeat)
};

struct ResponseCase {
  int size = 0;
  int packets = 0;
  bool cut = false;
  int reps = 0;  // passes over the chunks per timed loop
  jobjectArray chunks = nullptr;
  Bytes stream;
  std::vector<std::pair<std::size_t, std::size_t>> bodies;  // offset and length of each encrypted body
  std::vector<jsize> payloads;                              // payload length of each packet
  std::size_t maxBody = 0;
  std::string label() const {
    return (size == kMixed ? std::string("mixed") : std::to_string(size) + "B") + "/" +
           (cut ? "cut:" + std::to_string(kCutPiece) : "N:" + std::to_string(packets));
  }
};

std::vector<std::unique_ptr<RequestCase>> gRequests;
std::vector<std::unique_ptr<ResponseCase>> gResponses;

int RequestBatch(int size) {
  if (size == 0) return 4000;
  return std::max(16, std::min(2000, 256 * 1024 / size));
}

void Prepare() {
  FindJavaMethods();
  const Bytes a2 = Filled(64, 1), d2 = Filled(64, 2), reqToken = Filled(16, 3), ksid = Filled(16, 4);
  const Bytes fallback(codecwrapper_config::kFallbackKey, codecwrapper_config::kFallbackKey + 16);
  jbyteArray args[6] = {ToJava(kAccountKey), ToJava(a2), ToJava(d2), ToJava(reqToken), ToJava(ksid), ToJava(fallback)};
  gEnv->CallStaticVoidMethod(gBench, gJava.setup, args[0], args[1], args[2], args[3], args[4], args[5]);
  CheckJava("JniBench.setup");
  for (jbyteArray a : args) gEnv->DeleteLocalRef(a);

  const OrlCrypt cipher = AccountCipher();
  for (int size : kRequestSizes) {
    const std::string bad = Verdict(gEnv->CallStaticObjectMethod(gBench, gJava.checkRequests, size), "checkRequests");
    if (!bad.empty()) Die("the peer disagrees with the library: " + bad);
    auto c = std::make_unique<RequestCase>();
    c->size = size;
    c->batch = RequestBatch(size);
    auto packet = static_cast<jbyteArray>(gEnv->CallStaticObjectMethod(gBench, gJava.encodeOnce, size));
    CheckJava("encodeOnce");
    c->packet = FromJava(packet);
    gEnv->DeleteLocalRef(packet);
    if (size != 0) {
      const std::size_t at = RequestBodyOffset(c->packet);
      c->plain.resize(c->packet.size() - at);
      auto len = static_cast<int32_t>(c->plain.size());
      if (!cipher.Decrypt(c->packet.data() + at, len, c->plain.data(), len)) Die("request body does not decrypt");
      c->plain.resize(static_cast<std::size_t>(len));
    }
    gRequests.push_back(std::move(c));
  }

  auto addResponse = [&](int size, int packets, bool cut) {
    auto c = std::make_unique<ResponseCase>();
    c->size = size;
    c->packets = packets;
    c->cut = cut;
    c->reps = std::max(1, 2000 / packets);
    auto stream = static_cast<jbyteArray>(gEnv->CallStaticObjectMethod(gBench, gJava.responseStream, packets, size));
    CheckJava("responseStream");
    auto chunks =
        static_cast<jobjectArray>(gEnv->CallStaticObjectMethod(gBench, gJava.chunks, stream, cut ? kCutPiece : 0));
    CheckJava("chunks");
    c->stream = FromJava(stream);
    c->chunks = static_cast<jobjectArray>(gEnv->NewGlobalRef(chunks));
    gEnv->DeleteLocalRef(chunks);
    gEnv->DeleteLocalRef(stream);
    Bytes plain;
    for (std::size_t at = 0; at < c->stream.size();) {
      const std::size_t total = Load32(c->stream, at);
      const std::size_t body = ResponseBodyOffset(c->stream, at);
      const std::size_t len = at + total - body;
      c->bodies.emplace_back(body, len);
      c->maxBody = std::max(c->maxBody, len);
      plain.resize(len);
      auto plainLen = static_cast<int32_t>(len);
      if (!cipher.Decrypt(c->stream.data() + body, plainLen, plain.data(), plainLen))
        Die("response body does not decrypt");
      c->payloads.push_back(static_cast<jsize>(static_cast<uint32_t>(plainLen) - Load32(plain, 0)));
      at += total;
    }
    if (c->bodies.size() != static_cast<std::size_t>(packets)) Die("response stream miscounted");
    const std::string bad =
        Verdict(gEnv->CallStaticObjectMethod(gBench, gJava.checkResponses, c->chunks, packets), "checkResponses");
    if (!bad.empty()) Die("responses " + c->label() + ": " + bad);
    gResponses.push_back(std::move(c));
  };
  for (int size : kResponseSizes) {
    for (int n : kResponseCounts) addResponse(size, n, false);
    addResponse(size, kCutPackets, true);
  }
  for (int n : kMixedCounts) addResponse(kMixed, n, false);
}

jlong RequestLoop(const RequestCase& c, bool peer) {
  const jlong ns = gEnv->CallStaticLongMethod(gBench, peer ? gJava.peerEncodeLoop : gJava.encodeLoop, c.batch, c.size);
  CheckJava("encode loop");
  return ns;
}

jlong ResponseLoop(const ResponseCase& c, bool peer) {
  const jlong ns =
      gEnv->CallStaticLongMethod(gBench, peer ? gJava.peerReceiveLoop : gJava.receiveLoop, c.chunks, c.reps, c.packets);
  CheckJava("receive loop");
  return ns;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The cipher alone on the same plain body, `batch` times.
jlong EncryptLoop(const RequestCase& c, const OrlCrypt& cipher, Bytes& out) {
  const int64_t t0 = NowNs();
  for (int i = 0; i < c.batch; ++i) {
    int32_t len = 0;
    cipher.Encrypt(c.plain.data(), static_cast<int32_t>(c.plain.size()), out.data(), len);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  return NowNs() - t0;
}

// The cipher alone on the same encrypted bodies, reps passes over them.
jlong DecryptLoop(const ResponseCase& c, const OrlCrypt& cipher, Bytes& out) {
  const int64_t t0 = NowNs();
  for (int r = 0; r < c.reps; ++r) {
    for (const auto& [at, len] : c.bodies) {
      auto outLen = static_cast<int32_t>(out.size());
      const bool ok = cipher.Decrypt(c.stream.data() + at, static_cast<int32_t>(len), out.data(), outLen);
      benchmark::DoNotOptimize(ok);
      benchmark::ClobberMemory();
    }
  }
  return NowNs() - t0;
}

// JIT warm-up: before its first measurement every loop runs until it has had
// this long, so that what is timed is compiled code.
constexpr double kWarmSeconds = 0.25;

void WarmOnce(const std::string& key, const std::function<jlong()>& loop) {
  static std::map<std::string, bool> warmed;
  if (warmed[key]) return;
  warmed[key] = true;
  double spent = 0;
  for (int runs = 0; spent < kWarmSeconds || runs < 5; ++runs) spent += static_cast<double>(loop()) * 1e-9;
}

#if !defined(CW_BENCH_COUNT_ALLOCS)

// The same bodies through DecryptBatch, all of a stream's in one batch: the
// cipher's share of a receive session that decrypts a chunk's packets side by
// side.
struct BatchJobs {
  std::vector<cw::crypt::DecryptJob> jobs;
  std::vector<Bytes> outs;
};

BatchJobs MakeBatchJobs(const ResponseCase& c) {
  BatchJobs b;
  for (const auto& [at, len] : c.bodies) {
    b.outs.emplace_back(len);
    cw::crypt::DecryptJob job;
    job.key = kAccountKey.data();
    job.in = c.stream.data() + at;
    job.len = static_cast<int32_t>(len);
    job.out = b.outs.back().data();
    b.jobs.push_back(job);
  }
  return b;
}

jlong DecryptBatchLoop(const ResponseCase& c, BatchJobs& b) {
  const int64_t t0 = NowNs();
  for (int r = 0; r < c.reps; ++r) {
    for (std::size_t i = 0; i < b.jobs.size(); ++i) b.jobs[i].outLen = static_cast<int32_t>(b.outs[i].size());
    cw::crypt::DecryptBatch(b.jobs.data(), b.jobs.size());
    benchmark::ClobberMemory();
  }
  return NowNs() - t0;
}

// ---- the JNI floor ----
//
// The JNI calls each road cannot do without, made from C++ with no other work:
// what any JNI implementation pays on top of its own code. For a request: read
// the three strings and the payload, make the result array. For a packet: the
// message with its constructor, resultCode, setBusinessFail (one packet in 17
// fails, as in the streams), the payload array and putSornBuffer, onResponse,
// each call into Java followed by its exception check. The Java-to-native
// transition of the call itself is not in it.

struct Floor {
  jobject codec = nullptr;
  jclass msgClass = nullptr;
  jmethodID ctor = nullptr, setBusinessFail = nullptr, putSornBuffer = nullptr, onResponse = nullptr;
  jfieldID resultCode = nullptr;
  jstring imei = nullptr, uin = nullptr, pushCommand = nullptr;
  std::map<int, jstring> requestCommand;
  std::map<int, jbyteArray> payload;
  std::vector<jchar> units = std::vector<jchar>(256);
  Bytes scratch = Bytes(64 * 1024);
};
Floor gFloor;

jobject Global(jobject local, const char* what) {
  CheckJava(what);
  if (local == nullptr) Die(std::string(what) + " gave null");
  jobject g = gEnv->NewGlobalRef(local);
  gEnv->DeleteLocalRef(local);
  return g;
}

void PrepareFloor() {
  Floor& f = gFloor;
  f.codec = Global(
      gEnv->CallStaticObjectMethod(gBench, StaticMethod("codec", "()Lcom/morvane/velmira/base/util/CodecWarpper;")),
      "codec()");
  f.imei = static_cast<jstring>(
      Global(gEnv->CallStaticObjectMethod(gBench, StaticMethod("imei", "()Ljava/lang/String;")), "imei()"));
  f.uin = static_cast<jstring>(
      Global(gEnv->CallStaticObjectMethod(gBench, StaticMethod("uin", "()Ljava/lang/String;")), "uin()"));
  const jmethodID command = StaticMethod("command", "(IZ)Ljava/lang/String;");
  f.pushCommand =
      static_cast<jstring>(Global(gEnv->CallStaticObjectMethod(gBench, command, 0, JNI_FALSE), "command()"));
  const jmethodID payload = StaticMethod("payload", "(I)[B");
  for (int size : kRequestSizes) {
    f.requestCommand[size] =
        static_cast<jstring>(Global(gEnv->CallStaticObjectMethod(gBench, command, size, JNI_TRUE), "command()"));
    f.payload[size] = static_cast<jbyteArray>(Global(gEnv->CallStaticObjectMethod(gBench, payload, size), "payload()"));
  }
  for (int size : kResponseSizes) {
    if (f.payload.count(size) == 0) {
      f.payload[size] =
          static_cast<jbyteArray>(Global(gEnv->CallStaticObjectMethod(gBench, payload, size), "payload()"));
    }
  }
  f.msgClass =
      static_cast<jclass>(Global(gEnv->FindClass("com/morvane/velmira/base/remote/FromServiceMsg"), "FindClass"));
  f.ctor = gEnv->GetMethodID(f.msgClass, "<init>", "(IILjava/lang/String;Ljava/lang/String;)V");
  f.resultCode = gEnv->GetFieldID(f.msgClass, "resultCode", "I");
  f.setBusinessFail = gEnv->GetMethodID(f.msgClass, "setBusinessFail", "(I)V");
  f.putSornBuffer = gEnv->GetMethodID(f.msgClass, "putSornBuffer", "([B)V");
  jclass codecClass = gEnv->GetObjectClass(f.codec);
  f.onResponse = gEnv->GetMethodID(codecClass, "onResponse", "(Ljava/lang/Object;)V");
  gEnv->DeleteLocalRef(codecClass);
  CheckJava("floor lookups");
}

void ReadString(jstring s) {
  const jsize n = gEnv->GetStringLength(s);
  gEnv->GetStringRegion(s, 0, n, gFloor.units.data());
}

jlong RequestFloorLoop(const RequestCase& c) {
  Floor& f = gFloor;
  jstring cmd = f.requestCommand[c.size];
  jbyteArray payload = f.payload[c.size];
  const auto packetSize = static_cast<jsize>(c.packet.size());
  const int64_t t0 = NowNs();
  for (int i = 0; i < c.batch; ++i) {
    ReadString(cmd);
    ReadString(f.uin);
    const jsize n = gEnv->GetArrayLength(payload);
    if (n > 0) gEnv->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(f.scratch.data()));
    ReadString(f.imei);
    jbyteArray result = gEnv->NewByteArray(packetSize);
    gEnv->SetByteArrayRegion(result, 0, packetSize, reinterpret_cast<const jbyte*>(c.packet.data()));
    gEnv->DeleteLocalRef(result);
  }
  return NowNs() - t0;
}

// The same floor entered from Java: JniBench.floorEncode, a native method
// with encodeRequest's arguments, makes the floor's calls on the packet of the
// case being run. What it costs beyond RequestFloorLoop is the Java-to-native
// transition every native method pays (its arguments made local references,
// the thread's state switched there and back), which the library's call
// cannot avoid either.
const Bytes* gEntryPacket = nullptr;

jbyteArray JNICALL FloorEncode(JNIEnv* env, jclass, jint, jstring imei, jstring serviceCmd, jint, jint, jstring uin,
                               jbyte, jbyteArray payload) {
  Floor& f = gFloor;
  auto read = [env, &f](jstring s) { env->GetStringRegion(s, 0, env->GetStringLength(s), f.units.data()); };
  read(serviceCmd);
  read(uin);
  const jsize n = env->GetArrayLength(payload);
  if (n > 0) env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(f.scratch.data()));
  read(imei);
  const auto size = static_cast<jsize>(gEntryPacket->size());
  jbyteArray result = env->NewByteArray(size);
  env->SetByteArrayRegion(result, 0, size, reinterpret_cast<const jbyte*>(gEntryPacket->data()));
  return result;
}

void RegisterFloorEncode() {
  JNINativeMethod method{const_cast<char*>("floorEncode"),
                         const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B"),
                         reinterpret_cast<void*>(&FloorEncode)};
  if (gEnv->RegisterNatives(gBench, &method, 1) != JNI_OK) Die("RegisterNatives floorEncode");
}

jlong RequestEntryFloorLoop(const RequestCase& c) {
  gEntryPacket = &c.packet;
  const jlong ns = gEnv->CallStaticLongMethod(gBench, gJava.floorEncodeLoop, c.batch, c.size);
  CheckJava("floor encode loop");
  return ns;
}

jlong ResponseFloorLoop(const ResponseCase& c) {
  Floor& f = gFloor;
  const int64_t t0 = NowNs();
  for (int r = 0; r < c.reps; ++r) {
    for (int i = 0; i < c.packets; ++i) {
      const jsize size = c.payloads[static_cast<std::size_t>(i)];
      jobject msg = gEnv->NewObject(f.msgClass, f.ctor, -1, 1000 + i, f.uin, f.pushCommand);
      gEnv->ExceptionCheck();
      const jint code = i % 17 == 0 ? 1002 : 1000;
      gEnv->SetIntField(msg, f.resultCode, code);
      if (code != 1000) {
        gEnv->CallVoidMethod(msg, f.setBusinessFail, code);
        gEnv->ExceptionCheck();
      }
      jbyteArray payload = gEnv->NewByteArray(size);
      gEnv->SetByteArrayRegion(payload, 0, size, reinterpret_cast<const jbyte*>(f.scratch.data()));
      gEnv->CallVoidMethod(msg, f.putSornBuffer, payload);
      gEnv->ExceptionCheck();
      gEnv->DeleteLocalRef(payload);
      gEnv->CallVoidMethod(f.codec, f.onResponse, msg);
      gEnv->ExceptionCheck();
      gEnv->DeleteLocalRef(msg);
    }
  }
  CheckJava("response floor");
  return NowNs() - t0;
}

// ---- figures of this run ----

// Best nanoseconds per call or per packet seen for each benchmark: the fastest
// single iteration over all its runs (repetitions included). Iterations are
// short (a few milliseconds) and many, so the fastest is one that no other
// tenant of the machine disturbed; the ratios are taken between these.
std::map<std::string, double>& BestNs() {
  static std::map<std::string, double> table;
  return table;
}

double Best(const std::string& key) {
  const auto it = BestNs().find(key);
  return it == BestNs().end() ? std::nan("") : it->second;
}

// One of the loops a benchmark runs: its key in the figures, its short name
// in the counters, and the loop, which returns the nanoseconds it took.
struct Variant {
  std::string key;
  std::string name;
  std::function<jlong()> loop;
};

// Runs the variants of one case in turn within every iteration (the library
// first), so that all of them see the machine in the same state; a slow spell
// of a shared machine then slows all of them rather than skewing their ratio.
// Each loop does `items` calls or packets. The iteration time Google Benchmark
// sees, and its calls/s and bytes/s, are the library's; the counters give the
// fastest time per item of every variant.
void Interleaved(benchmark::State& state, int64_t items, int64_t bytes, const std::vector<Variant>& variants) {
  for (const Variant& v : variants) WarmOnce(v.key, v.loop);
  std::vector<double> fastest(variants.size(), std::numeric_limits<double>::infinity());
  for (auto _ : state) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const auto ns = static_cast<double>(variants[i].loop());
      if (i == 0) state.SetIterationTime(ns * 1e-9);
      fastest[i] = std::min(fastest[i], ns);
    }
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const double perItem = fastest[i] / static_cast<double>(items);
    double& best = BestNs().try_emplace(variants[i].key, std::numeric_limits<double>::infinity()).first->second;
    best = std::min(best, perItem);
    state.counters[variants[i].name + "_ns"] = perItem;
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void RegisterTimed() {
  PrepareFloor();
  RegisterFloorEncode();
  for (const auto& owned : gRequests) {
    const RequestCase* c = owned.get();
    const int64_t bytes = static_cast<int64_t>(c->packet.size()) * c->batch;
    const std::string size = std::to_string(c->size);
    benchmark::RegisterBenchmark(
        ("request/" + size).c_str(),
        [c, bytes, size](benchmark::State& s) {
          const OrlCrypt cipher = AccountCipher();
          Bytes out(static_cast<std::size_t>(cipher.FindEncryptSize(static_cast<int32_t>(c->plain.size()))));
          std::vector<Variant> variants = {
              {"request/library/" + size, "lib", [c] { return RequestLoop(*c, false); }},
              {"request/java_peer/" + size, "peer", [c] { return RequestLoop(*c, true); }},
              {"request/jni_floor/" + size, "floor", [c] { return RequestFloorLoop(*c); }},
              {"request/jni_entry/" + size, "entry", [c] { return RequestEntryFloorLoop(*c); }},
          };
          if (c->size != 0) {
            variants.push_back(
                {"request/encrypt_alone/" + size, "encrypt", [&] { return EncryptLoop(*c, cipher, out); }});
          }
          Interleaved(s, c->batch, bytes, variants);
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& owned : gResponses) {
    const ResponseCase* c = owned.get();
    const int64_t items = static_cast<int64_t>(c->packets) * c->reps;
    const int64_t bytes = static_cast<int64_t>(c->stream.size()) * c->reps;
    const std::string label = c->label();
    benchmark::RegisterBenchmark(
        ("response/" + label).c_str(),
        [c, items, bytes, label](benchmark::State& s) {
          const OrlCrypt cipher = AccountCipher();
          Bytes out(c->maxBody);
          BatchJobs batch = MakeBatchJobs(*c);
          Interleaved(s, items, bytes,
                      {
                          {"response/library/" + label, "lib", [c] { return ResponseLoop(*c, false); }},
                          {"response/java_peer/" + label, "peer", [c] { return ResponseLoop(*c, true); }},
                          {"response/jni_floor/" + label, "floor", [c] { return ResponseFloorLoop(*c); }},
                          {"response/decrypt_alone/" + label, "decrypt", [&] { return DecryptLoop(*c, cipher, out); }},
                          {"response/decrypt_batch/" + label, "batch", [&] { return DecryptBatchLoop(*c, batch); }},
                      });
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

const char* Goal(bool met) { return met ? "met" : "MISSED"; }

void PrintSummary() {
  std::printf("\nLibrary: %s/libcodecwrapper.so\n", LibraryDir().c_str());
  std::printf(
      "\nRatios of this run (fastest iteration per call or packet over all repetitions; the\n"
      "loops of one case take turns within every iteration)\n");
  std::printf(
      "\nRequest road: time per encodeRequest call from Java. peer: the same in plain Java;\n"
      "encrypt: OrlCrypt::Encrypt alone on the same plain body; floor: the JNI calls the\n"
      "call cannot avoid (strings, payload, result array), made from C++ with nothing else\n");
  std::printf("  %-9s %11s %11s %11s %11s %9s %9s %12s\n", "payload", "library ns", "peer ns", "encrypt ns", "floor ns",
              "lib/enc", "lib/peer", "(flr+enc)/pr");
  bool encGoal = true, peerGoal = true;
  for (const auto& c : gRequests) {
    const std::string s = std::to_string(c->size);
    const double lib = Best("request/library/" + s), peer = Best("request/java_peer/" + s);
    const double enc = c->size == 0 ? 0.0 : Best("request/encrypt_alone/" + s);
    const double floor = Best("request/jni_floor/" + s);
    std::printf("  %-9s %11.1f %11.1f %11.1f %11.1f %9.3f %9.3f %12.3f\n", (s + " B").c_str(), lib, peer, enc, floor,
                c->size == 0 ? std::nan("") : lib / enc, lib / peer, (floor + enc) / peer);
    if (c->size >= 1024 && !(lib / enc <= 1.15)) encGoal = false;
    if (!(lib / peer <= 1.0)) peerGoal = false;
  }
  std::printf("  goal lib/enc <= 1.15 at 1 KiB and 16 KiB: %s\n", Goal(encGoal));
  std::printf("  goal lib/peer <= 1.00 at every size: %s\n", Goal(peerGoal));
  std::printf(
      "  entry: the floor made inside a native method called from Java (the transition\n"
      "  of the call in it)\n");
  for (const auto& c : gRequests) {
    const std::string s = std::to_string(c->size);
    const double lib = Best("request/library/" + s), entry = Best("request/jni_entry/" + s);
    const double floor = Best("request/jni_floor/" + s);
    const double enc = c->size == 0 ? 0.0 : Best("request/encrypt_alone/" + s);
    std::printf("  %-9s entry ns %7.1f  entry/floor %6.3f  lib/(entry+enc) %6.3f\n", (s + " B").c_str(), entry,
                entry / floor, lib / (entry + enc));
  }

  std::printf(
      "\nResponse road: time per packet delivered to a counting onResponse, from onReceData\n"
      "in Java. decrypt: OrlCrypt::Decrypt alone on the same bodies; batch: the same bodies\n"
      "through DecryptBatch, one batch per stream; floor: the JNI calls a packet cannot\n"
      "avoid (message, its fields and methods, payload array, onResponse)\n");
  std::printf("  %-16s %11s %11s %11s %11s %11s %9s %9s %12s %12s\n", "chunk", "library ns", "peer ns", "decrypt ns",
              "batch ns", "floor ns", "lib/dec", "lib/peer", "(flr+dec)/pr", "(flr+bat)/pr");
  bool decGoal = true;
  peerGoal = true;
  for (const auto& c : gResponses) {
    const std::string l = c->label();
    const double lib = Best("response/library/" + l), peer = Best("response/java_peer/" + l);
    const double dec = Best("response/decrypt_alone/" + l);
    const double floor = Best("response/jni_floor/" + l);
    const double batch = Best("response/decrypt_batch/" + l);
    std::printf("  %-16s %11.1f %11.1f %11.1f %11.1f %11.1f %9.3f %9.3f %12.3f %12.3f\n", l.c_str(), lib, peer, dec,
                batch, floor, lib / dec, lib / peer, (floor + dec) / peer, (floor + batch) / peer);
    if (c->size == 1024 && !(lib / dec <= 1.25)) decGoal = false;
    if (!(lib / peer <= 1.0)) peerGoal = false;
  }
  bool flat = true;
  for (int size : kResponseSizes) {
    const std::string s = std::to_string(size) + "B/N:";
    const double r = Best("response/library/" + s + "10000") / Best("response/library/" + s + "100");
    std::printf("  flatness %dB: N=10000 / N=100 = %.3f\n", size, r);
    if (!(r >= 0.8 && r <= 1.2)) flat = false;
  }
  std::printf("  goal flat from N=100 to N=10000 (within 20%%): %s\n", Goal(flat));
  std::printf("  goal lib/dec <= 1.25 for 1 KiB packets: %s\n", Goal(decGoal));
  std::printf("  goal lib/peer <= 1.00 at every size: %s\n", Goal(peerGoal));
}

#else  // CW_BENCH_COUNT_ALLOCS

LibraryAllocationsFn gLibraryAllocations = nullptr;

void FindAllocationCounter() {
  const std::string file = LibraryDir() + "/libcodecwrapper.so";
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) Die(std::string("the counted library was not loaded: ") + dlerror());
  gLibraryAllocations = reinterpret_cast<LibraryAllocationsFn>(dlsym(lib, kLibraryAllocationsSymbol));
  if (gLibraryAllocations == nullptr) Die("the loaded library counts no allocations: not the counted copy");
}

struct Allocs {
  double library = 0;  // heap calls by library code
  double thread = 0;   // all heap calls on the calling thread (library and JVM)
  double threadBytes = 0;
  double libraryBytes = 0;
};
std::map<std::string, Allocs>& AllocTable() {
  static std::map<std::string, Allocs> table;
  return table;
}

// Heap calls per item while `loop` runs `items` calls or packets.
void Counted(benchmark::State& state, const std::string& key, int64_t items, const std::function<void()>& loop) {
  WarmOnce(key, [&loop] {
    const int64_t t0 = NowNs();
    loop();
    return NowNs() - t0;
  });
  AllocCount lib{}, thread{};
  for (auto _ : state) {
    const AllocCount lib0 = gLibraryAllocations();
    const AllocCount thread0 = ThreadAllocations();
    SetThreadAllocCounting(true);
    loop();
    SetThreadAllocCounting(false);
    const AllocCount thread1 = ThreadAllocations();
    const AllocCount lib1 = gLibraryAllocations();
    const AllocCount dl = lib1 - lib0, dt = thread1 - thread0;
    lib.calls += dl.calls;
    lib.bytes += dl.bytes;
    thread.calls += dt.calls;
    thread.bytes += dt.bytes;
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(items);
  Allocs a{static_cast<double>(lib.calls) / n, static_cast<double>(thread.calls) / n,
           static_cast<double>(thread.bytes) / n, static_cast<double>(lib.bytes) / n};
  AllocTable()[key] = a;
  state.counters["lib_allocs/item"] = a.library;
  state.counters["lib_bytes/item"] = a.libraryBytes;
  state.counters["thread_allocs/item"] = a.thread;
  state.counters["thread_bytes/item"] = a.threadBytes;
}

void RegisterCounted() {
  FindAllocationCounter();
  for (const auto& owned : gRequests) {
    const RequestCase* c = owned.get();
    benchmark::RegisterBenchmark(("allocs/request/library/" + std::to_string(c->size)).c_str(), [c](benchmark::State&
                                                                                                        s) {
      Counted(s, "request/library/" + std::to_string(c->size), c->batch, [c] { RequestLoop(*c, false); });
    })->Iterations(5);
    if (c->size == 0) continue;
    benchmark::RegisterBenchmark(
        ("allocs/request/encrypt_alone/" + std::to_string(c->size)).c_str(),
        [c](benchmark::State& s) {
          const OrlCrypt cipher = AccountCipher();
          Bytes out(static_cast<std::size_t>(cipher.FindEncryptSize(static_cast<int32_t>(c->plain.size()))));
          Counted(s, "request/encrypt_alone/" + std::to_string(c->size), c->batch,
                  [&] { EncryptLoop(*c, cipher, out); });
        })
        ->Iterations(5);
  }
  for (const auto& owned : gResponses) {
    const ResponseCase* c = owned.get();
    const int64_t items = static_cast<int64_t>(c->packets) * c->reps;
    benchmark::RegisterBenchmark(("allocs/response/library/" + c->label()).c_str(), [c, items](benchmark::State& s) {
      Counted(s, "response/library/" + c->label(), items, [c] { ResponseLoop(*c, false); });
    })->Iterations(3);
    benchmark::RegisterBenchmark(("allocs/response/decrypt_alone/" + c->label()).c_str(), [c,
                                                                                           items](benchmark::State& s) {
      const OrlCrypt cipher = AccountCipher();
      Bytes out(c->maxBody);
      Counted(s, "response/decrypt_alone/" + c->label(), items, [&] { DecryptLoop(*c, cipher, out); });
    })->Iterations(3);
  }
}

void PrintSummary() {
  std::printf("\nHeap calls per request (library code / everything on the calling thread, JVM included)\n");
  std::printf("  %-9s %14s %14s %14s\n", "payload", "library", "thread", "cipher alone");
  for (const auto& c : gRequests) {
    const std::string s = std::to_string(c->size);
    const Allocs lib = AllocTable()["request/library/" + s];
    const auto enc = AllocTable().find("request/encrypt_alone/" + s);
    std::printf("  %-9s %14.3f %14.3f %14s\n", (s + " B").c_str(), lib.library, lib.thread,
                enc == AllocTable().end() ? "-" : std::to_string(enc->second.thread).c_str());
  }
  std::printf("\nHeap calls per received packet\n");
  std::printf("  %-16s %14s %14s %14s\n", "chunk", "library", "thread", "cipher alone");
  for (const auto& c : gResponses) {
    const Allocs lib = AllocTable()["response/library/" + c->label()];
    const Allocs dec = AllocTable()["response/decrypt_alone/" + c->label()];
    std::printf("  %-16s %14.3f %14.3f %14.3f\n", c->label().c_str(), lib.library, lib.thread, dec.thread);
  }
}

#endif

}  // namespace

int main(int argc, char** argv) {
  bool checkJni = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-jni") == 0) {
      checkJni = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  StartJvm(checkJni);
  Prepare();
#if defined(CW_BENCH_COUNT_ALLOCS)
  RegisterCounted();
#else
  RegisterTimed();
#endif
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  if (checkJni && gJvmOutput.find("WARNING") != std::string::npos) {
    std::fprintf(stderr, "bench_jni: the JVM printed JNI warnings\n");
    return 1;
  }
  return 0;
}
