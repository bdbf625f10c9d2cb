// Local references during long onReceData calls. Checked JNI warns once a
// native frame holds more local references than it planned for ("exceeds
// capacity"); the first test shows that the warning does fire for a native
// loop that leaks, so that its absence in the library's calls means something.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gateway_peer/peer.h"
#include "jvm.h"

namespace jt {
namespace {

constexpr const char* kCapacityWarning = "exceeds capacity";
constexpr int kPackets = 300;  // far above the 32 references a frame may hold unplanned

class RefsTest : public JniTest {};

TEST_F(RefsTest, CheckedJniWarnsAboutALeakingNativeLoop) {
  // A frame that plans for no references, then a loop that forgets to delete
  // what it makes: the way a per-packet leak in onReceData would look.
  ASSERT_EQ(env->PushLocalFrame(0), JNI_OK);
  for (int i = 0; i < kPackets; ++i) env->NewStringUTF("leaked");
  env->PopLocalFrame(nullptr);
  EXPECT_NE(TakeJvmOutput().find(kCapacityWarning), std::string::npos);
}

Bytes Packet(int seq, int32_t retCode, const std::string& payload, uint8_t encryptType = 0) {
  gateway::Response r;
  r.encryptType = encryptType;
  r.uin = "10001";
  r.seq = seq;
  r.retCode = retCode;
  r.serviceCmd = "refs.check";
  r.payload = payload;
  const std::string p = gateway::buildResponse(r);
  return Bytes(p.begin(), p.end());
}

struct Case {
  const char* name;
  Bytes (*make)(int seq);
  const char* responseAction;
};

// Every kind of delivery makes its own references: a message, two strings, a
// payload array, a setBusinessFail call, a nested encodeRequest.
const Case kCases[] = {
    {"payload", [](int seq) { return Packet(seq, 0, "payload"); }, ""},
    {"no payload", [](int seq) { return Packet(seq, 0, ""); }, ""},
    {"business failure", [](int seq) { return Packet(seq, 6, "x"); }, ""},
    {"undecodable body", [](int seq) {
       Bytes b = Packet(seq, 0, "x", 2);
       b.back() ^= 1;  // the zero tail no longer checks
       return b;
     }, ""},
    {"encode inside onResponse", [](int seq) { return Packet(seq, 0, "x"); }, "encode"},
};

TEST_F(RefsTest, ManyPacketsInOneCallHoldNoReferences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host->setResponseAction(c.responseAction);
    Bytes chunk;
    for (int i = 0; i < kPackets; ++i) {
      const Bytes p = c.make(i);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
    TakeJvmOutput();
    host->receive(chunk);
    const std::string events = host->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), kPackets);
    const std::string out = TakeJvmOutput();
    EXPECT_EQ(out.find(kCapacityWarning), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace jt
