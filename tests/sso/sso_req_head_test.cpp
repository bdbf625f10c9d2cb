#include "sso/sso_req_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sso_test_util.h"

namespace {

using ssotest::Be32;
using ssotest::Hex;
using ssotest::Lv;

const std::string kEmptyLv = Hex("00 00 00 04");
const std::string kTwelveZeros(12, '\0');

TEST(SsoReqHead, FullFormOfEmptyHeadIs48Bytes) {
  CSSOReqHead head;
  head.seq = 1;
  std::string out;
  head.serialize(out);
  const std::string expected = Hex("00 00 00 30 00 00 00 01 FF FF FF FF FF FF FF FF") + kTwelveZeros + kEmptyLv +
                               kEmptyLv + kEmptyLv + kEmptyLv + kEmptyLv;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(head.Length(), 48);
}

TEST(SsoReqHead, ShortFormLeavesOutA2ImeiAndKsid) {
  CSSOReqHead head;
  head.init(7, 1, 2, "A2-TOKEN", "heartbeat.ping", "", "IMEI-123", "KSID");
  head.simple = true;
  std::string out;
  head.serialize(out);
  const std::string expected = Hex("00 00 00 3E 00 00 00 07 00 00 00 01 00 00 00 02") + kTwelveZeros + kEmptyLv +
                               Hex("00 00 00 12") + "heartbeat.ping" + kEmptyLv + kEmptyLv + kEmptyLv;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(head.Length(), 62);
}

TEST(SsoReqHead, LengthMatchesSerializedSizeInBothForms) {
  CSSOReqHead head;
  head.init(-5, 0x7FFFFFFF, INT32_MIN, std::string(16, 'a'), "Cmd", std::string(3, '\0'), "imei", "ks");
  std::string full;
  head.serialize(full);
  EXPECT_EQ(head.Length(), 48 + 16 + 3 + 3 + 4 + 2);
  EXPECT_EQ(static_cast<std::size_t>(head.Length()), full.size());
  EXPECT_EQ(full.substr(0, 16), Hex("00 00 00 4C FF FF FF FB 7F FF FF FF 80 00 00 00"));
  EXPECT_EQ(full.substr(28, 4), Hex("00 00 00 14"));  // a2 LV
  EXPECT_EQ(full.substr(32, 20), std::string(16, 'a') + Hex("00 00 00 07"));

  head.simple = true;
  std::string shortForm;
  head.serialize(shortForm);
  EXPECT_EQ(static_cast<std::size_t>(head.Length()), shortForm.size());
  EXPECT_EQ(head.Length(), 48 + 3 + 3);
}

struct RespCase {
  const char* name;
  std::string bytes;
  bool ok;
  int pos;  // checked on success
};

const std::string kRespFixed = Be32(12) + Be32(77) + Be32(9);  // L, seq, retCode

TEST(SsoReqHead, ResponseParseCases) {
  const RespCase cases[] = {
      {"L=12, three empty LVs, 24 bytes", kRespFixed + kEmptyLv + kEmptyLv + kEmptyLv, true, 24},
      {"L=12, bytes beyond are payload", kRespFixed + kEmptyLv + kEmptyLv + kEmptyLv + "PAYLOAD", true, 24},
      {"L exceeds the input by one", Be32(25) + Be32(77) + Be32(9) + kEmptyLv + kEmptyLv + kEmptyLv, false, 0},
      {"L equals the input", Be32(24) + Be32(77) + Be32(9) + kEmptyLv + kEmptyLv + kEmptyLv, true, 24},
      {"negative L only bounds", Be32(0x80000000u) + Be32(77) + Be32(9) + kEmptyLv + kEmptyLv + kEmptyLv, true, 24},
      {"cut inside the second LV length", kRespFixed + kEmptyLv + Hex("00 00"), false, 0},
      {"cut inside the second LV value", kRespFixed + Lv("ok") + Be32(10) + "abc", false, 0},
      {"cut after retCode", kRespFixed, false, 0},
      {"cut inside retCode", Be32(12) + Be32(77) + Hex("00 00"), false, 0},
      {"fewer than four bytes", Hex("00 00 00"), false, 0},
      {"LV length huge", kRespFixed + Hex("7F FF FF FF") + "x", false, 0},
  };
  for (const RespCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = std::make_unique<char[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), buf.get());
    CSSOReqHead head;
    int pos = -1;
    EXPECT_EQ(head.deSerialize(buf.get(), static_cast<int>(c.bytes.size()), pos), c.ok);
    if (c.ok) {
      EXPECT_EQ(pos, c.pos);
      EXPECT_EQ(head.seq, 77);
      EXPECT_EQ(head.retCode, 9);
    }
    EXPECT_EQ(head.appParam1, -1);  // responses never carry it
    EXPECT_EQ(head.appParam2, -1);
  }
}

TEST(SsoReqHead, ResponseFieldsAndPartialParse) {
  const std::string full = Be32(12) + Be32(0xFFFFFFFEu) + Be32(6) + Lv("text") + Lv("Svc.Cmd") + Lv("tok");
  CSSOReqHead head;
  int pos = 0;
  ASSERT_TRUE(head.deSerialize(full.data(), static_cast<int>(full.size()), pos));
  EXPECT_EQ(pos, static_cast<int>(full.size()));
  EXPECT_EQ(head.seq, -2);
  EXPECT_EQ(head.retCode, 6);
  EXPECT_EQ(head.respText, "text");
  EXPECT_EQ(head.serviceCmd, "Svc.Cmd");
  EXPECT_EQ(head.reqToken, "tok");

  // Cut inside the last value: what was read before the failure stays.
  CSSOReqHead cut;
  EXPECT_FALSE(cut.deSerialize(full.data(), static_cast<int>(full.size()) - 1, pos));
  EXPECT_EQ(cut.respText, "text");
  EXPECT_EQ(cut.serviceCmd, "Svc.Cmd");
  EXPECT_EQ(cut.reqToken, "");

  // A length word of 4 or less keeps the field's earlier value and skips nothing.
  const std::string shortLv = Be32(12) + Be32(1) + Be32(0) + Be32(0) + Be32(0xFFFFFFFFu) + Lv("tok");
  CSSOReqHead kept;
  kept.respText = "before";
  kept.serviceCmd = "before";
  ASSERT_TRUE(kept.deSerialize(shortLv.data(), static_cast<int>(shortLv.size()), pos));
  EXPECT_EQ(kept.respText, "before");
  EXPECT_EQ(kept.serviceCmd, "before");
  EXPECT_EQ(kept.reqToken, "tok");
  EXPECT_EQ(pos, static_cast<int>(shortLv.size()));

  EXPECT_FALSE(kept.deSerialize(nullptr, 100, pos));
  EXPECT_FALSE(kept.deSerialize(full.data(), -3, pos));
}

}  // namespace
