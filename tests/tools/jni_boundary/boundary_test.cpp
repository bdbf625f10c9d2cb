// No C++ exception unwinds into the VM: an allocation that fails inside a
// native method comes back to Java as an OutOfMemoryError, and the library
// goes on working afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "codec/codec_warpper.h"
#include "jvm.h"

namespace {

// The next allocation of exactly this many bytes fails (once); 0 = none.
std::atomic<std::size_t> gFailSize{0};

void* Allocate(std::size_t n) {
  std::size_t armed = n;
  if (n != 0 && gFailSize.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The process-wide replacements: libcodecwrapper.so takes its operator new
// from here like every other library in the process.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using jt::Bytes;

// The 61-byte heartbeat answer in clear: uin 10001, seq 7, payload 01 02 03.
const Bytes kHeartbeat = {0,   0,   0,   0x3D, 0,   0,   0,    3,   0,   0,   0,   0,   0,   9,   '1', '0',
                          '0', '0', '1', 0,    0,   0,   0x27, 0,   0,   0,   7,   0,   0,   0,   0,   0,
                          0,   0,   4,   0,    0,   0,   0x13, 'h', 'e', 'a', 'r', 't', 'b', 'e', 'a', 't',
                          '.', 'a', 'l', 'i',  'v', 'e', 0,    0,   0,   4,   1,   2,   3};

class JniBoundary : public jt::JniTest {
 protected:
  // Calls one native method with the given allocation failing; the message of
  // the Java exception it left, or "" when none.
  template <typename Call>
  std::string WithFailingAllocation(std::size_t size, Call call) {
    gFailSize = size;
    call();
    const bool hit = gFailSize.exchange(0) == 0;
    EXPECT_TRUE(hit) << "no allocation of " << size << " bytes happened";
    return host->takeException();
  }
};

TEST_F(JniBoundary, FailedAllocationsBecomeOutOfMemoryErrors) {
  jclass cls = env->GetObjectClass(host->codec());
  jmethodID setKsid = env->GetStaticMethodID(cls, "setKsid", "([B)V");
  jmethodID encode =
      env->GetMethodID(cls, "encodeRequest", "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B");
  jmethodID receive = env->GetMethodID(cls, "onReceData", "([B)V");
  ASSERT_TRUE(setKsid != nullptr && encode != nullptr && receive != nullptr);
  const std::string oom = "libcodecwrapper: out of native memory";

  // setKsid: the copy of 100000 bytes (a string of that capacity plus its terminator).
  jbyteArray ksid = jt::ToJava(env, Bytes(100000, 7));
  EXPECT_EQ(WithFailingAllocation(100001, [&] { env->CallStaticVoidMethod(cls, setKsid, ksid); }), oom);

  // encodeRequest: the frame's copy of the payload; the call returns null.
  jbyteArray payload = jt::ToJava(env, Bytes(50000, 1));
  jstring imei = env->NewStringUTF("imei");
  jstring cmd = env->NewStringUTF("Friend.List");
  jstring uin = env->NewStringUTF("10001");
  jobject packet = nullptr;
  EXPECT_EQ(WithFailingAllocation(50001,
                                  [&] {
                                    packet = env->CallObjectMethod(host->codec(), encode, 1, imei, cmd, 1, 2, uin,
                                                                   jbyte{0}, payload);
                                  }),
            oom);
  EXPECT_EQ(packet, nullptr);

  // onReceData: the receive buffer growing for a 100000-byte chunk. The chunk
  // is dropped whole; the stream goes on with the next one.
  jbyteArray chunk = jt::ToJava(env, Bytes(100000, 0));
  EXPECT_EQ(WithFailingAllocation(262144, [&] { env->CallVoidMethod(host->codec(), receive, chunk); }), oom);
  host->receive(kHeartbeat);
  const std::string events = host->events();
  EXPECT_NE(events.find("seq=7 uin=10001 cmd=heartbeat.alive result=1000"), std::string::npos) << events;

  // And the library still encodes.
  EXPECT_TRUE(host->encode(2, "imei", "heartbeat.ping", 1, 2, "10001", 0, nullptr).has_value());

  for (jobject r :
       {static_cast<jobject>(ksid), static_cast<jobject>(payload), static_cast<jobject>(imei),
        static_cast<jobject>(cmd), static_cast<jobject>(uin), static_cast<jobject>(chunk), static_cast<jobject>(cls)}) {
    env->DeleteLocalRef(r);
  }
}

// A load whose wrapper cannot be allocated refuses the library (JNI_ERR)
// instead of letting the failure unwind into the VM; the natives then do
// nothing, and the next load works.
TEST_F(JniBoundary, LoadWithoutMemoryRefusesTheLibrary) {
  host.reset();
  jt::UnloadWrapper();
  auto* load = reinterpret_cast<jint (*)(JavaVM*, void*)>(jt::LibSymbol("JNI_OnLoad"));
  gFailSize = sizeof(CCodecWarpper);
  EXPECT_EQ(load(jt::Vm(), nullptr), JNI_ERR);
  EXPECT_EQ(gFailSize.exchange(0), 0u) << "the wrapper was not allocated";
  EXPECT_EQ(*jt::Sym<CCodecWarpper*>("gCodecWarpper"), nullptr);
  host.emplace();
  host->init();
  EXPECT_FALSE(host->encode(1, "", "heartbeat.ping", 1, 2, "10001", 0, nullptr).has_value());
  EXPECT_EQ(host->takeException(), "");
  EXPECT_NE(load(jt::Vm(), nullptr), JNI_ERR);
  host->init();
  EXPECT_TRUE(host->encode(1, "", "heartbeat.ping", 1, 2, "10001", 0, nullptr).has_value());
}

}  // namespace
