#include "sso/sso_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sso_test_util.h"

namespace {

using ssotest::Hex;

TEST(SsoOuterHead, RequestLayoutIsExact) {
  CSSOHead zeroUin;  // defaults: encryptType 2, empty d2, callerFlag 0
  zeroUin.uin = "0";

  CSSOHead withD2;
  withD2.encryptType = 1;
  withD2.d2 = Hex("AA BB");
  withD2.uin = "10001";

  struct Case {
    const CSSOHead* head;
    std::string expected;
  } cases[] = {
      {&zeroUin, Hex("00 00 00 03 02 00 00 00 04 00 00 00 00 05 30")},
      {&withD2, Hex("00 00 00 03 01 00 00 00 06 AA BB 00 00 00 00 09 31 30 30 30 31")},
  };
  for (const Case& c : cases) {
    std::string out = "stale bytes";
    c.head->serialize(out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(c.head->Length(), c.expected.size());
  }
}

TEST(SsoOuterHead, SerializeWritesThreeWhateverLeadWordWasParsed) {
  CSSOHead head;
  int pos = -1;
  ASSERT_TRUE(head.deSerialize(Hex("00 00 00 07 00 00 00 00 00 05 30").data(), 11, pos));
  EXPECT_EQ(head.leadWord, 7);
  std::string out;
  head.serialize(out);
  EXPECT_EQ(out.substr(0, 4), Hex("00 00 00 03"));
}

// Each input is copied into a buffer of exactly its size, so a read past it is
// caught by the address sanitizer.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool ok;
  int pos;
  std::string uin;
};

TEST(SsoOuterHead, ResponseParseCases) {
  const std::string fixed = Hex("00 00 00 03 01 7F");  // lead word, type 1, caller flag 0x7F
  const ParseCase cases[] = {
      {"four bytes", Hex("00 00 00 03"), false, 4, ""},
      {"five bytes", Hex("00 00 00 03 01"), false, 5, ""},
      {"six bytes", fixed, false, 6, ""},
      {"seven bytes", fixed + Hex("00"), false, 6, ""},
      {"nine bytes", fixed + Hex("00 00 00"), false, 6, ""},
      {"uin length 4", fixed + Hex("00 00 00 04"), true, 10, ""},
      {"uin length 0", fixed + Hex("00 00 00 00"), true, 10, ""},
      {"uin length 3", fixed + Hex("00 00 00 03") + "xyz", true, 10, ""},
      {"uin length negative", fixed + Hex("FF FF FF FF"), true, 10, ""},
      {"uin length most negative", fixed + Hex("80 00 00 00"), true, 10, ""},
      {"uin", fixed + Hex("00 00 00 09") + "10001", true, 15, "10001"},
      {"bytes after the uin", fixed + Hex("00 00 00 09") + "10001" + "BODY", true, 15, "10001"},
      {"uin length one too large", fixed + Hex("00 00 00 0A") + "10001", false, 10, ""},
      {"uin length huge", fixed + Hex("7F FF FF FF") + "10001", false, 10, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = std::make_unique<char[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), buf.get());
    CSSOHead head;
    int pos = -1;
    EXPECT_EQ(head.deSerialize(buf.get(), static_cast<int>(c.bytes.size()), pos), c.ok);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(head.uin, c.uin);
    if (c.bytes.size() >= 6) {  // fields read before a failure keep their values
      EXPECT_EQ(head.encryptType, 1);
      EXPECT_EQ(head.callerFlag, 0x7F);
    }
  }
}

TEST(SsoOuterHead, RefusesNullAndNegativeLength) {
  CSSOHead head;
  int pos = 42;
  EXPECT_FALSE(head.deSerialize(nullptr, 20, pos));
  EXPECT_EQ(pos, 42);  // untouched
  const std::string bytes = Hex("00 00 00 03 01 00 00 00 00 04");
  EXPECT_FALSE(head.deSerialize(bytes.data(), -1, pos));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(head.leadWord, 3);
}

class SsoOuterHeadInit : public ssotest::StoreTest {};

TEST_F(SsoOuterHeadInit, CopiesD2AndKeyPresence) {
  AddAccount("1", ssotest::Key16('k'), "D2-one");
  AddAccount("2", "", "D2-two");
  AddAccount("3", std::string(15, 'k'), "D2-three");  // too short to be a key
  struct Case {
    std::string uin;
    uint8_t type;
    std::string d2;
  } cases[] = {{"1", 1, "D2-one"}, {"2", 2, "D2-two"}, {"3", 2, "D2-three"}, {"4", 0x55, "left"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uin);
    CSSOHead head;
    head.encryptType = 0x55;
    head.d2 = "left";
    head.init('\x09', c.uin);
    EXPECT_EQ(head.uin, c.uin);
    EXPECT_EQ(head.callerFlag, '\x09');
    EXPECT_EQ(head.encryptType, c.type);
    EXPECT_EQ(head.d2, c.d2);
  }
}

}  // namespace
