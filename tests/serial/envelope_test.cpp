/*
 * Checks the packet envelope and its attribute store, both as exact bytes and as round trips.
 * Encoding serialises the attributes into the packet's buffer, writes the envelope fields around
 * it and puts a 4-byte length in front; decoding goes the other way. At version 2 attributes are
 * kept by name and then by class name, while version 3 uses a flat map by name alone. A get that
 * finds no match leaves its target as it was, so many tests preset a marker value and look for it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brel/request_packet.h"
#include "sorn/uni_packet.h"
#include "test_util.h"

namespace {

using namespace serial_test;
using Packet = sorn::UniPacket<>;

struct Login : brel::KviStructBase {
  std::int32_t uin = 0;
  std::string password;
  static const char* className() { return "auth.Login"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(uin, 0);
    os.write(password, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(uin, 0, true);
    is.read(password, 1, true);
  }
};

struct Device : brel::KviStructBase {
  std::string model;
  // Returns a std::string where Login returns a const char*, so the store is exercised with both
  // kinds of class name.
  static std::string className() { return "auth.Device"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(model, 0);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(model, 0, true);
  }
};

// Same field layout as Login, under a class name that the "?" rule matches.
struct AnyLogin : Login {
  // Hides Login's className, while writeTo and readFrom are inherited, so the stored bytes can be
  // read back as a plain Login.
  static const char* className() { return "auth.?Login"; }
};

// Drops decode's result, so callers have to notice a failure through the fields they check.
Packet decoded(const std::string& wire) {
  Packet p;
  p.decode(wire.data(), wire.size());
  return p;
}

TEST(UniPacket, NamedEnvelopeIsEncodedFieldByField) {
  Packet p;
  p.setServantName("s");
  p.setFuncName("f");
  std::string out = "old content";
  p.encode(out);
  // The prefix 0x1A is 26, the whole size with the prefix itself. In each head byte the high half
  // is the tag and the low half the type: 0x10 0x02 is the version 2 at tag 1, 0x2C a zero at tag
  // 2, and 0x56 0x01 0x73 the string "s" at tag 5. The old content of out is replaced, not
  // appended to.
  EXPECT_EQ(bytesOf(out), (Bytes{0x00, 0x00, 0x00, 0x1A,              //
                                 0x10, 0x02, 0x2C, 0x3C, 0x4C,        //
                                 0x56, 0x01, 0x73, 0x66, 0x01, 0x66,  //
                                 0x7D, 0x00, 0x00, 0x02, 0x08, 0x0C,  //
                                 0x8C, 0x98, 0x0C, 0xA8, 0x0C}));
  // encode leaves the serialised attributes in the packet: a map at tag 0 (0x08) with a count of
  // zero (0x0C).
  EXPECT_EQ(bytesOf(p.packet.buffer), (Bytes{0x08, 0x0C}));
}

TEST(UniPacket, EmptyNamesGiveTheBarePrefix) {
  for (const auto& [servant, func] : {std::pair{"", "f"}, std::pair{"s", ""}, std::pair{"", ""}}) {
    Packet p;
    p.packet.buffer = chars({1, 2});
    p.setServantName(servant);
    p.setFuncName(func);
    std::string out = "xxxx-previous";
    p.encode(out);
    EXPECT_EQ(bytesOf(out), (Bytes{0x00, 0x00, 0x00, 0x04}));
    // With either name empty, encode must return before it stores the attributes, or these two
    // bytes would be overwritten.
    EXPECT_EQ(p.packet.buffer, chars({1, 2}));
  }
}

TEST(UniPacket, RoundTripOfAllEnvelopeFieldsAndAttributes) {
  Packet p;
  p.packet.byteField = 'b';
  p.packet.intField = -70000;
  p.setRequestId(123456);
  p.setServantName("svc.Account");
  // More than 255 characters forces the string form with a 4-byte length; the 256-character map
  // value below does the same.
  p.setFuncName(std::string(300, 'F'));
  p.packet.secondIntField = 42;
  p.packet.firstStringMap = {{"a", "1"}, {"b", ""}};
  p.packet.secondStringMap = {{"z", std::string(256, 'z')}};
  Login login;
  login.uin = 1000001;
  login.password = "pw";
  Device dev;
  dev.model = "phone";
  p.attributes.put("login", login);
  p.attributes.put("dev", dev);
  std::string wire;
  p.encode(wire);
  // The big-endian prefix counts its own 4 bytes, so it equals the full wire size.
  ASSERT_EQ(brel::detail::loadBE32(wire.data()), wire.size());

  Packet q = decoded(wire);
  EXPECT_EQ(q.packet.version, 2);
  EXPECT_EQ(q.packet.byteField, 'b');
  EXPECT_EQ(q.packet.intField, -70000);
  EXPECT_EQ(q.packet.requestId, 123456);
  EXPECT_EQ(q.packet.servantName, "svc.Account");
  EXPECT_EQ(q.packet.funcName, std::string(300, 'F'));
  EXPECT_EQ(q.packet.buffer, p.packet.buffer);
  EXPECT_EQ(q.packet.secondIntField, 42);
  EXPECT_EQ(q.packet.firstStringMap, p.packet.firstStringMap);
  EXPECT_EQ(q.packet.secondStringMap, p.packet.secondStringMap);
  EXPECT_EQ(q.attributes.getNestedData(), p.attributes.getNestedData());
  // A get without a match changes nothing and reports nothing, so the entry is checked before it
  // is used.
  ASSERT_EQ(q.attributes.getNestedData().at("login").count("auth.Login"), 1u);

  Login l2;
  Device d2;
  q.attributes.get("login", l2);
  q.attributes.get("dev", d2);
  EXPECT_EQ(l2.uin, 1000001);
  EXPECT_EQ(l2.password, "pw");
  EXPECT_EQ(d2.model, "phone");

  // Encoding the decoded packet gives the same bytes again.
  std::string again;
  q.encode(again);
  EXPECT_EQ(again, wire);
}

TEST(UniAttribute, NestedStoreKeepsOneValuePerClassName) {
  sorn::UniAttribute<> store;
  Login first;
  first.uin = 1;
  Login second;
  second.uin = 2;
  Device dev;
  dev.model = "m";
  store.put("arg", first);
  store.put("arg", dev);
  // Same name and class as the first put, so it replaces that value; the Device between them has
  // its own entry and stays.
  store.put("arg", second);
  const auto& inner = store.getNestedData().at("arg");
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner.count("auth.Login"), 1u);
  EXPECT_EQ(inner.count("auth.Device"), 1u);
  // The stored bytes are one structure field with tag 0.
  const auto& devBytes = inner.at("auth.Device");
  // 0x0A opens the structure at tag 0, 0x06 0x01 'm' is its one-character string, and 0x0B closes
  // it.
  EXPECT_EQ(bytesOf(devBytes), (Bytes{0x0A, 0x06, 0x01, 'm', 0x0B}));

  Login l;
  Device d;
  store.get("arg", l);
  store.get("arg", d);
  EXPECT_EQ(l.uin, 2);
  EXPECT_EQ(d.model, "m");

  Login untouched;
  untouched.uin = 77;
  store.get("never", untouched);
  EXPECT_EQ(untouched.uin, 77);
}

TEST(UniAttribute, QuestionMarkClassNameStandsInForAnyType) {
  AnyLogin any;
  any.uin = 5;
  any.password = "p";
  sorn::UniAttribute<> store;
  store.put("x", any);
  Login l;
  // No "auth.Login" entry exists under "x", so the value comes from the entry whose class name
  // holds the '?'.
  store.get("x", l);
  EXPECT_EQ(l.uin, 5);
  EXPECT_EQ(l.password, "p");

  // Without the '?' a different class name leaves the value alone.
  sorn::UniAttribute<> plain;
  plain.put("x", Login{});
  Device d;
  d.model = "keep";
  plain.get("x", d);
  EXPECT_EQ(d.model, "keep");

  // With other entries beside it the '?' entry still serves when it sorts
  // first: '?' (0x3F) comes before 'D' (0x44).
  sorn::UniAttribute<> mixed;
  mixed.put("x", any);       // "auth.?Login"
  mixed.put("x", Device{});  // "auth.Device"
  Login l2;
  mixed.get("x", l2);
  EXPECT_EQ(l2.uin, 5);
}

// A type whose class name sorts before a '?' entry, so the '?' entry is not first.
struct Early : brel::KviStructBase {
  std::int32_t v = 0;
  // "a." sorts before "au" because '.' (0x2E) is below 'u' (0x75).
  static const char* className() { return "a.Early"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(v, 0);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(v, 0, true);
  }
};

TEST(UniAttribute, QuestionMarkCountsOnlyInTheFirstEntry) {
  sorn::UniAttribute<> store;
  AnyLogin any;
  any.uin = 5;
  store.put("x", any);
  store.put("x", Early{});
  Login l;
  l.uin = 9;
  store.get("x", l);
  EXPECT_EQ(l.uin, 9);
}

TEST(UniPacket, ShortAndEmptyInput) {
  Packet p;
  p.packet.requestId = 3;
  EXPECT_FALSE(p.decode("\x00\x00\x00", 3));
  // Input shorter than the prefix is refused before any packet field changes.
  EXPECT_EQ(p.packet.requestId, 3);
  EXPECT_EQ(p.packet.version, 2);

  Packet q;
  // The length is given by hand because the literal holds zero bytes, at which a C string would
  // end.
  EXPECT_FALSE(q.decode("\x00\x00\x00\x04", 4));  // a prefix and no envelope
  EXPECT_EQ(q.packet.version, 2);
  EXPECT_EQ(q.packet.requestId, 0);
  EXPECT_TRUE(q.packet.servantName.empty());
  EXPECT_TRUE(q.packet.buffer.empty());
  EXPECT_TRUE(q.attributes.getNestedData().empty());
  EXPECT_TRUE(q.attributes.getFlatData().empty());
  EXPECT_EQ(q.attributes.getVersion(), 2);
}

TEST(UniPacket, OtherVersionsUseTheFlatStore) {
  // An envelope at version 3 carries the flat map.
  Packet p;
  p.packet.version = 3;
  p.setServantName("s");
  p.setFuncName("f");
  std::string wire;
  p.encode(wire);

  Packet q = decoded(wire);
  EXPECT_EQ(q.packet.version, 3);
  // decode passes the envelope's version on to the attribute store, which decides where the put
  // below lands.
  EXPECT_EQ(q.attributes.getVersion(), 3);
  Login l;
  l.uin = 31;
  q.attributes.put("login", l);
  EXPECT_TRUE(q.attributes.getNestedData().empty());
  ASSERT_EQ(q.attributes.getFlatData().count("login"), 1u);

  std::string wire2;
  q.encode(wire2);
  // The buffer holds a flat map: after the count and the key "login" comes
  // the value as a byte vector at tag 1 (0x1D), not an inner map (0x18).
  EXPECT_EQ(bytesOf(q.packet.buffer).at(10), 0x1D);
  Packet r = decoded(wire2);
  Login back;
  r.attributes.get("login", back);
  EXPECT_EQ(back.uin, 31);
  EXPECT_TRUE(r.attributes.getNestedData().empty());
  Login missing;
  missing.uin = 8;
  r.attributes.get("other", missing);
  EXPECT_EQ(missing.uin, 8);
}

// An envelope around the given store bytes, with its length prefix.
std::string Around(const Bytes& store) {
  brel::RequestPacket rp;
  rp.version = 2;
  rp.servantName = "s";
  rp.funcName = "f";
  rp.buffer.assign(store.begin(), store.end());
  Out os;
  rp.writeTo(os);
  const Bytes body = bytesOf(os);
  std::string wire(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size() + 4);
  // Writes the length with its highest byte first: 26 becomes 00 00 00 1A.
  for (int i = 0; i < 4; ++i) wire[static_cast<std::size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
  return wire + std::string(body.begin(), body.end());
}

// decode says false for a whole envelope whose store is cut short, and for a
// length beyond 32 bits (refused before any byte is read); a name whose
// class map is empty gives nothing.
TEST(UniPacket, RefusalsAndCutStores) {
  Login l;
  l.uin = 4321;
  sorn::UniAttribute<> store;
  store.put("login", l);
  Out os;
  os.write(store.getNestedData(), 0);
  const Bytes whole = bytesOf(os);
  // Both temporaries live until the end of the full expression, so the pointer from the first
  // stays valid while decode runs.
  ASSERT_TRUE(Packet().decode(Around(whole).data(), Around(whole).size()));
  for (std::size_t len = 1; len < whole.size(); ++len) {
    // Only the store is shortened. Around computes the prefix anew, so the envelope stays
    // consistent and a refusal can only come from the store.
    const std::string wire = Around(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len)));
    Packet q;
    EXPECT_FALSE(q.decode(wire.data(), wire.size())) << len;
    EXPECT_EQ(q.packet.servantName, "s") << len;  // the envelope itself was whole
  }

  if constexpr (sizeof(std::size_t) > 4) {
    const std::string wire = Around(whole);
    Packet q;
    // Cut to 32 bits, this length would equal wire.size() and decode would succeed. Where size_t
    // has 32 bits the value cannot be passed at all, hence the enclosing condition.
    const std::uint64_t beyond = wire.size() + (std::uint64_t{1} << 32);
    EXPECT_FALSE(q.decode(wire.data(), static_cast<std::size_t>(beyond)));
    EXPECT_TRUE(q.packet.servantName.empty());
    EXPECT_TRUE(q.attributes.getNestedData().empty());
  }

  Out empty;
  empty.write(std::map<std::string, std::map<std::string, std::vector<char>>>{{"login", {}}}, 0);
  const std::string wire = Around(bytesOf(empty));
  Packet q;
  EXPECT_TRUE(q.decode(wire.data(), wire.size()));
  // The name itself is kept although no class is stored under it, so the get below has to cope
  // with an empty inner map.
  ASSERT_EQ(q.attributes.getNestedData().count("login"), 1u);
  Login untouched;
  untouched.uin = 6;
  q.attributes.get("login", untouched);
  EXPECT_EQ(untouched.uin, 6);
}

TEST(UniPacket, TruncatedInputNeverYieldsWrongAttributes) {
  Packet p;
  p.setServantName("servant");
  p.setFuncName("func");
  Login l;
  l.uin = 123456;
  l.password = "secret";
  p.attributes.put("login", l);
  std::string wire;
  p.encode(wire);
  EXPECT_TRUE(Packet().decode(wire.data(), wire.size()));
  for (std::size_t len = 0; len < wire.size(); ++len) {
    // A copy of exactly len bytes lets a memory checker notice a read beyond the cut, which the
    // longer wire string would hide.
    const std::vector<char> cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(len));
    Packet q;
    EXPECT_FALSE(q.decode(cut.data(), cut.size())) << len;
    Login got;
    // -1 is neither Login's default of 0 nor the encoded number, so a value that was reset or half
    // read would show up.
    got.uin = -1;
    q.attributes.get("login", got);
    // A cut may lose the attribute, but must not produce a third value.
    EXPECT_TRUE(got.uin == -1 || got.uin == 123456) << len;
    EXPECT_TRUE(q.packet.servantName.empty() || q.packet.servantName == "servant") << len;
  }
}

}  // namespace
