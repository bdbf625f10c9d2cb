// Writes the fuzzers' seed corpora from small, valid packets and records of each format:
//   fuzz_make_seeds <source>/fuzz
// Seeds are committed; run this again only when a format or an input script
// changes. Inputs kept because they once found a fault ("regress-*") are not
// touched.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brel/kvi_stream.h"
#include "crypt/orl_crypt.h"
#include "gateway_peer/peer.h"
#include "serial/everything.h"
#include "sorn/uni_packet.h"

namespace {

namespace fs = std::filesystem;
fs::path gRoot;

// Opening the stream truncates, so a rerun replaces a seed of the same name and leaves files with
// other names alone. Binary mode keeps a 0x0A byte from being expanded on Windows.
void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
  const fs::path d = gRoot / dir;
  fs::create_directories(d);
  std::ofstream(d / name, std::ios::binary) << bytes;
}

// Big-endian, and built from a list of four chars so that zero bytes stay in the string: 7 gives
// 00 00 00 07.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The length counts its own four bytes: "tok" is stored as 00 00 00 07 and three characters, an
// empty value as 00 00 00 04.
std::string Lv(const std::string& v) { return Be32(static_cast<uint32_t>(v.size() + 4)) + v; }

// Must stay equal to kKey in receive_fuzzer.cpp, which stores that key for uin 10001; otherwise
// the encryptType 1 seeds no longer decrypt there.
const uint8_t kAccountKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// A heartbeat response of 61 bytes in clear: seq 7, uin 10001, heartbeat.alive, payload 01 02 03.
gateway::Response Heartbeat() {
  gateway::Response r;
  r.leadWord = 3;
  r.encryptType = 0;
  r.uin = "10001";
  r.seq = 7;
  r.serviceCmd = "heartbeat.alive";
  r.payload = std::string("\x01\x02\x03", 3);
  return r;
}

// Only encryptType 1 passes the account key; the other types hand the builder a null key.
std::string Response(uint8_t encryptType, const std::string& uin = "10001", int32_t retCode = 0) {
  gateway::Response r = Heartbeat();
  r.encryptType = encryptType;
  r.uin = uin;
  r.retCode = retCode;
  r.serviceCmd = "friendlist.getList";
  r.respText = "ok";
  r.reqToken = "tok";
  r.payload = "payload bytes";
  return gateway::buildResponse(r, encryptType == 1 ? kAccountKey : nullptr);
}

void Sso() {
  const std::string hb = gateway::buildResponse(Heartbeat());
  // Skips the 4-byte total. The 15 bytes are the lead word (4), encrypt type (1), one flag byte
  // and the uin with its length (4 + 5), so the request head starts at offset 19.
  const std::string head = hb.substr(4, 15);
  Put("sso/corpus_sso_head", "heartbeat", head + hb.substr(19));
  Put("sso/corpus_sso_head", "empty-uin", Be32(3) + std::string("\x02\x00", 2) + Be32(4) + "rest");
  // A length of 2 is smaller than the four bytes the length field itself takes.
  Put("sso/corpus_sso_head", "uin-length-2", Be32(3) + std::string("\x01\x00", 2) + Be32(2));
  // A length of 10 asks for six characters, but only five follow.
  Put("sso/corpus_sso_head", "uin-past-end", Be32(3) + std::string("\x01\x00", 2) + Be32(10) + "12345");

  Put("sso/corpus_sso_req_head", "heartbeat", hb.substr(19));
  Put("sso/corpus_sso_req_head", "length-12-empty-lvs", Be32(12) + Be32(1) + Be32(0) + Lv("") + Lv("") + Lv(""));
  Put("sso/corpus_sso_req_head", "texts", Be32(40) + Be32(9) + Be32(6) + Lv("text") + Lv("cmd.x") + Lv("tok") + "pl");

  Put("sso/corpus_sso_data", "heartbeat-clear", hb);
  Put("sso/corpus_sso_data", "account-key", Response(1));
  Put("sso/corpus_sso_data", "fallback-key", Response(2));
  Put("sso/corpus_sso_data", "clear-type-3", Response(3, "10001", 6));
  Put("sso/corpus_sso_data", "account-key-unknown-uin", Response(1, "20002"));
  std::string type5 = Response(0);
  // Offset 8 is the encrypt type, after the 4-byte total and the 4-byte lead word. Patching a type
  // 0 packet leaves its body in clear.
  type5[8] = 5;
  Put("sso/corpus_sso_data", "type-5", type5);
}

void Crypt() {
  OrlCrypt c;
  // Arithmetic settings and key must match Cipher() in orl_crypt_fuzzer.cpp, or the cipher seeds
  // are refused there instead of reaching the re-encryption checks.
  c.SetArith(0, 0);
  const unsigned char key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  c.SetKey(key, 16);
  // The cipher text is n + 10 bytes rounded up to a multiple of 8, so 6 is the longest payload
  // that fits 16 bytes and 7 the first that needs 24. 100 gives 112.
  for (const int n : {0, 1, 6, 7, 8, 100}) {
    const std::string plain(static_cast<std::size_t>(n), 'p');
    std::string out(static_cast<std::size_t>(c.FindEncryptSize(n)), '\0');
    int32_t len = 0;
    c.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), n, reinterpret_cast<unsigned char*>(out.data()),
              len);
    // The fuzzer takes the first byte as its mode: an even value means a cipher text follows.
    Put("crypt/corpus_orl_crypt", "cipher-" + std::to_string(n), std::string(1, '\0') + out);
    // Odd: the payload with its length, then one edit (position 3, xor 0x40).
    const std::string edit = std::string("\x00\x03\x40", 3);
    Put("crypt/corpus_orl_crypt", "payload-edit-" + std::to_string(n),
        std::string(1, '\1') + Be32(static_cast<uint32_t>(n)).substr(2) + plain + edit);
  }
  // 17 is no multiple of 8, so decryption has to refuse it.
  Put("crypt/corpus_orl_crypt", "cipher-17-bytes", std::string(1, '\0') + std::string(17, 'c'));
}

// Receive scripts: op 0 = chunk (2-byte length, bytes), 5 = close,
// 6 = maximum (4 bytes), 7 = callback behaviour (1 byte).
std::string Chunk(const std::string& bytes) {
  // substr(2) keeps the low two length bytes, so a chunk can carry at most 65535 bytes.
  return std::string(1, '\0') + Be32(static_cast<uint32_t>(bytes.size())).substr(2) + bytes;
}

void Receive() {
  const std::string hb = gateway::buildResponse(Heartbeat());
  const std::string dir = "codec/corpus_receive";
  Put(dir, "one-packet", Chunk(hb));
  std::string bytewise;
  // Each packet byte becomes a four-byte operation (op, two length bytes, the byte), so the buffer
  // is tried at every partial length.
  for (const char b : hb) bytewise += Chunk(std::string(1, b));
  Put(dir, "one-byte-per-chunk", bytewise);
  Put(dir, "two-packets-one-chunk", Chunk(hb + Response(2)));
  Put(dir, "packet-and-a-half", Chunk(hb + hb.substr(0, 30)) + Chunk(hb.substr(30)));
  Put(dir, "three-bytes", Chunk(hb.substr(0, 3)));
  std::string oversized = hb;
  // Only the declared total changes; the packet still has 61 bytes. Once the maximum is raised to
  // the same value, the total is no longer too large and the session waits for more bytes.
  oversized.replace(0, 4, Be32(1048577));
  Put(dir, "oversized-then-raised-max",
      Chunk(oversized) + Chunk("x") + std::string(1, '\6') + Be32(1048577) + Chunk(""));
  Put(dir, "oversized-then-close", Chunk(oversized) + std::string(1, '\5') + Chunk(hb));
  Put(dir, "zero-total", Chunk(Be32(0) + "abcd"));
  // Read as a signed value this total is -16, and a negative total delivers the whole buffer.
  Put(dir, "negative-total", Chunk(Be32(0xFFFFFFF0u) + "abcd"));
  // Cutting two bytes leaves 00 02 in front of the heartbeat's 00 00, so the next total reads as
  // 0x00020000, or 131072.
  Put(dir, "tiny-total", Chunk(Be32(2) + hb));
  // The behaviour has to precede the chunk. The close happens during the first delivery and drops
  // the second packet with the buffer.
  Put(dir, "callback-closes", std::string("\7\2", 2) + Chunk(hb + hb));
  // The throw ends the pass after the first packet; the second stays buffered until the fuzzer's
  // closing null chunk, when the behaviour is already reset.
  Put(dir, "callback-throws", std::string("\7\1", 2) + Chunk(hb + hb));
  // No key is stored for 20002, so the last packet has an account-key type without a key to match.
  Put(dir, "account-and-fallback-keys", Chunk(Response(1) + Response(2) + Response(1, "20002")));
  Put(dir, "debug-logging", std::string("\7\4", 2) + Chunk(hb + Response(1) + Response(2, "\xff\xfe")));
}

std::string Bytes(const brel::BufferWriter& w) { return std::string(w.getBuffer(), w.getLength()); }

void Serial() {
  fuzz::Everything e;
  e.byte = 'x';
  e.shortInt = -300;
  e.intValue = 40000;
  e.text = "text";
  e.bytes = {'\xAA', '\xBB'};
  e.ints = {0, 127, -129, 70000};
  e.names = {{"a", "b"}, {"key", "value"}};
  e.blobs = {{1, {'\1'}}, {-5, {}}};
  e.inner.number = 7;
  e.inner.text = "inner";
  e.inners.resize(2);
  e.inners[1].number = 300;
  e.nested["outer"]["inner"] = {'\1', '\2'};
  e.tag15 = 15;
  e.tag200 = std::string(300, 'L');  // long form
  brel::KviOutputStream<brel::BufferWriter> os;
  e.writeTo(os);
  os.write(std::int32_t{1}, 220);  // a field no one asks for, then the end
  os.write(std::string("trailing"), 221);
  // writeTo emits bare fields, so the end marker 0x0B is added by hand.
  Put("serial/corpus_kvi_stream", "every-kind-body", Bytes(os) + "\x0B");
  os.reset();
  os.write(e, 0);
  Put("serial/corpus_kvi_stream", "every-kind-field", Bytes(os));
  // Skipped kinds: codes 3, 4 and 5 (8, 4 and 8 raw bytes) ahead of tag 3.
  Put("serial/corpus_kvi_stream", "fixed-width-skips",
      std::string("\x03", 1) + std::string(8, '\1') + std::string("\x14", 1) + std::string(4, '\2') +
          std::string("\x25", 1) + std::string(8, '\3') + std::string("\x36\x01z\x0B", 4));

  sorn::UniPacket<> plain;
  plain.setServantName("s");
  plain.setFuncName("f");
  std::string out;
  plain.encode(out);
  Put("serial/corpus_uni_packet", "servant-s-func-f", out);

  sorn::UniPacket<> full;
  full.setServantName("servant");
  full.setFuncName("call");
  full.setRequestId(42);
  fuzz::Probe probe;
  probe.id = 9;
  probe.name = "probe";
  full.attributes.put("arg", probe);
  full.attributes.put("other", probe);
  full.packet.firstStringMap = {{"k", "v"}};
  full.encode(out);
  Put("serial/corpus_uni_packet", "nested-attributes", out);

  // Version 3: the flat store. Built by hand, since only decode sets it.
  std::string flat = out;
  // Head 0x10 is tag 1 with a one-byte value, here version 2. Overwriting that value keeps the
  // size, so the length prefix stays right.
  const std::size_t at = flat.find(std::string("\x10\x02", 2));
  if (at != std::string::npos) flat[at + 1] = 3;
  Put("serial/corpus_uni_packet", "version-3", flat);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <source>/fuzz\n", argv[0]);
    return 2;
  }
  // Put resolves each path against gRoot, so it must be set before the seed writers run.
  gRoot = argv[1];
  Sso();
  Crypt();
  Receive();
  Serial();
  return 0;
}
