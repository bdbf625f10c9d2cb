#include "gateway_peer/peer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "codec/result_code.h"
#include "crypt/orl_crypt.h"
#include "fallback_key.h"
#include "wire/big_endian.h"

namespace gateway {
namespace {

// Bounded big-endian reader over [p, p + n). Every read checks the bytes that
// remain first, so no input makes it read outside the range.
class Reader {
 public:
  Reader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}

  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return n_ - pos_; }
  const uint8_t* here() const { return p_ + pos_; }

  bool u8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = p_[pos_++];
    return true;
  }
  bool be32(int32_t& v) {
    if (remaining() < 4) return false;
    v = static_cast<int32_t>(cw::wire::LoadBe32(p_ + pos_));
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t k, std::string& out) {
    if (remaining() < k) return false;
    out.assign(reinterpret_cast<const char*>(p_ + pos_), k);
    pos_ += k;
    return true;
  }
  // An LV whose length word is below 4 is malformed.
  ParseError lv(std::string& out) {
    int32_t word = 0;
    if (!be32(word)) return ParseError::kTruncated;
    if (word < 4) return ParseError::kBadLength;
    if (!bytes(static_cast<std::size_t>(word) - 4, out)) return ParseError::kTruncated;
    return ParseError::kNone;
  }

 private:
  const uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

std::optional<std::string> decrypt(const Key& key, const uint8_t* body, std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  OrlCrypt cipher;
  cipher.SetArith(0, 0);
  cipher.SetKey(key.data(), 16);
  std::string plain(n, '\0');
  auto plainLen = static_cast<int32_t>(n);
  if (!cipher.Decrypt(body, static_cast<int32_t>(n), reinterpret_cast<unsigned char*>(plain.data()), plainLen)) {
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(plainLen));
  return plain;
}

std::string encrypt(const uint8_t* key16, const std::string& plain) {
  OrlCrypt cipher;
  cipher.SetArith(0, 0);
  cipher.SetKey(key16, 16);
  const int32_t size = cipher.FindEncryptSize(static_cast<int32_t>(plain.size()));
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  int32_t written = 0;
  cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()),
                 reinterpret_cast<unsigned char*>(out.data()), written);
  out.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return out;
}

template <typename T>
std::optional<T> fail(ParseError* err, ParseError e) {
  if (err != nullptr) *err = e;
  return std::nullopt;
}

// The key for encryptType 1 or 2; nothing for other types or an unknown account.
std::optional<Key> keyFor(uint8_t encryptType, const std::string& uin, const KeyLookup& keys) {
  if (encryptType == 2) return fallbackKey();
  return keys ? keys(uin) : std::nullopt;
}

// Reads the total word and checks it against the packet size.
ParseError readTotal(Reader& r, std::size_t n, int32_t& total) {
  if (!r.be32(total)) return ParseError::kTruncated;
  if (total < 0 || static_cast<std::size_t>(total) != n) return ParseError::kTotalMismatch;
  return ParseError::kNone;
}

}  // namespace

Key fallbackKey() {
  Key k{};
  std::memcpy(k.data(), codecwrapper_config::kFallbackKey, k.size());
  return k;
}

int32_t clientResult(int32_t retCode) { return cw::MapResultCode(retCode); }
int32_t clientResultUndecodable() { return cw::kResultCodeUndecodable; }

void appendBe32(std::string& out, uint32_t v) {
  char b[4];
  cw::wire::StoreBe32(b, v);
  out.append(b, 4);
}

void appendLv(std::string& out, std::string_view value) {
  appendBe32(out, static_cast<uint32_t>(value.size() + 4));
  out.append(value);
}

std::string_view meantPayload(std::string_view raw) {
  static constexpr std::string_view kEmptyLv("\0\0\0\4", 4);
  return raw == kEmptyLv ? std::string_view() : raw;
}

bool carriesCredentials(std::string_view serviceCmd) {
  static constexpr std::string_view kLogin = "login.auth";
  if (serviceCmd.size() != kLogin.size()) return false;
  for (std::size_t i = 0; i < kLogin.size(); ++i) {
    char c = serviceCmd[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLogin[i]) return false;
  }
  return true;
}

const char* toString(ParseError e) {
  switch (e) {
    case ParseError::kNone: return "none";
    case ParseError::kTruncated: return "truncated";
    case ParseError::kTotalMismatch: return "total length mismatch";
    case ParseError::kBadLength: return "length word below 4";
    case ParseError::kUnknownEncryptType: return "unknown encrypt type";
    case ParseError::kNoAccountKey: return "no account key";
    case ParseError::kDecryptFailed: return "decryption failed";
    case ParseError::kHeadLengthMismatch: return "head length mismatch";
  }
  return "?";
}

std::optional<Request> parseRequest(const uint8_t* p, std::size_t n, const KeyLookup& keys, ParseError* err) {
  if (p == nullptr) return fail<Request>(err, ParseError::kTruncated);
  Request q;
  Reader r(p, n);
  ParseError e = readTotal(r, n, q.total);
  if (e != ParseError::kNone) return fail<Request>(err, e);
  if (!r.be32(q.leadWord) || !r.u8(q.encryptType)) return fail<Request>(err, ParseError::kTruncated);
  if ((e = r.lv(q.d2)) != ParseError::kNone) return fail<Request>(err, e);
  if (!r.u8(q.callerFlag)) return fail<Request>(err, ParseError::kTruncated);
  if ((e = r.lv(q.uin)) != ParseError::kNone) return fail<Request>(err, e);

  std::string plain;
  if (q.encryptType == 0) {
    r.bytes(r.remaining(), plain);
  } else if (q.encryptType == 1 || q.encryptType == 2) {
    const std::optional<Key> key = keyFor(q.encryptType, q.uin, keys);
    if (!key) return fail<Request>(err, ParseError::kNoAccountKey);
    std::optional<std::string> decrypted = decrypt(*key, r.here(), r.remaining());
    if (!decrypted) return fail<Request>(err, ParseError::kDecryptFailed);
    plain = std::move(*decrypted);
  } else {
    return fail<Request>(err, ParseError::kUnknownEncryptType);
  }

  Reader b(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  std::string reserved;
  if (!b.be32(q.headLength) || !b.be32(q.seq) || !b.be32(q.appParam1) || !b.be32(q.appParam2) ||
      !b.bytes(q.reserved.size(), reserved)) {
    return fail<Request>(err, ParseError::kTruncated);
  }
  std::memcpy(q.reserved.data(), reserved.data(), q.reserved.size());
  for (std::string* field : {&q.a2, &q.serviceCmd, &q.reqToken, &q.imei, &q.ksid}) {
    if ((e = b.lv(*field)) != ParseError::kNone) return fail<Request>(err, e);
  }
  if (q.headLength < 0 || static_cast<std::size_t>(q.headLength) != b.pos()) {
    return fail<Request>(err, ParseError::kHeadLengthMismatch);
  }
  b.bytes(b.remaining(), q.payload);
  q.shortFormShape = q.a2.empty() && q.imei.empty() && q.ksid.empty();
  if (err != nullptr) *err = ParseError::kNone;
  return q;
}

std::optional<Request> parseRequest(std::string_view packet, const KeyLookup& keys, ParseError* err) {
  return parseRequest(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), keys, err);
}

std::string buildResponse(const Response& r, const uint8_t* key16) {
  std::string plain;
  const std::size_t headSize = 12 + 12 + r.respText.size() + r.serviceCmd.size() + r.reqToken.size();
  appendBe32(plain, static_cast<uint32_t>(r.headLength.value_or(static_cast<int32_t>(headSize))));
  appendBe32(plain, static_cast<uint32_t>(r.seq));
  appendBe32(plain, static_cast<uint32_t>(r.retCode));
  appendLv(plain, r.respText);
  appendLv(plain, r.serviceCmd);
  appendLv(plain, r.reqToken);
  plain.append(r.payload);

  std::string body;
  if (r.encryptType == 0 || r.encryptType == 3) {
    body = std::move(plain);
  } else {
    const Key fallback = fallbackKey();
    body = encrypt(key16 != nullptr ? key16 : fallback.data(), plain);
  }

  std::string head;
  appendBe32(head, static_cast<uint32_t>(r.leadWord));
  head.push_back(static_cast<char>(r.encryptType));
  head.push_back(static_cast<char>(r.callerFlag));
  appendLv(head, r.uin);

  std::string packet;
  const std::size_t total = 4 + head.size() + body.size();
  packet.reserve(total);
  appendBe32(packet, static_cast<uint32_t>(r.total.value_or(static_cast<int32_t>(total))));
  packet.append(head);
  packet.append(body);
  return packet;
}

std::optional<Response> parseResponse(const uint8_t* p, std::size_t n, const KeyLookup& keys, ParseError* err) {
  if (p == nullptr) return fail<Response>(err, ParseError::kTruncated);
  Response s;
  Reader r(p, n);
  int32_t total = 0;
  ParseError e = readTotal(r, n, total);
  if (e != ParseError::kNone) return fail<Response>(err, e);
  s.total = total;
  if (!r.be32(s.leadWord) || !r.u8(s.encryptType) || !r.u8(s.callerFlag)) {
    return fail<Response>(err, ParseError::kTruncated);
  }
  if ((e = r.lv(s.uin)) != ParseError::kNone) return fail<Response>(err, e);

  std::string plain;
  if (s.encryptType == 0 || s.encryptType == 3) {
    r.bytes(r.remaining(), plain);
  } else if (s.encryptType == 1 || s.encryptType == 2) {
    const std::optional<Key> key = keyFor(s.encryptType, s.uin, keys);
    if (!key) return fail<Response>(err, ParseError::kNoAccountKey);
    std::optional<std::string> decrypted = decrypt(*key, r.here(), r.remaining());
    if (!decrypted) return fail<Response>(err, ParseError::kDecryptFailed);
    plain = std::move(*decrypted);
  } else {
    return fail<Response>(err, ParseError::kUnknownEncryptType);
  }

  Reader b(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  int32_t headLength = 0;
  if (!b.be32(headLength) || !b.be32(s.seq) || !b.be32(s.retCode)) return fail<Response>(err, ParseError::kTruncated);
  s.headLength = headLength;
  for (std::string* field : {&s.respText, &s.serviceCmd, &s.reqToken}) {
    if ((e = b.lv(*field)) != ParseError::kNone) return fail<Response>(err, e);
  }
  b.bytes(b.remaining(), s.payload);
  if (err != nullptr) *err = ParseError::kNone;
  return s;
}

std::optional<Response> parseResponse(std::string_view packet, const KeyLookup& keys, ParseError* err) {
  return parseResponse(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), keys, err);
}

Split splitPackets(std::string_view stream, int32_t maxTotal) {
  Split s;
  while (s.consumed < stream.size()) {
    const std::size_t left = stream.size() - s.consumed;
    if (left < 4) {
      s.stop = Split::Stop::kPartial;
      s.total = 0;
      return s;
    }
    Reader r(reinterpret_cast<const uint8_t*>(stream.data() + s.consumed), left);
    int32_t total = 0;
    r.be32(total);
    s.total = total;
    if (total < 4 || total > maxTotal) {
      s.stop = Split::Stop::kBadTotal;
      return s;
    }
    const auto size = static_cast<std::size_t>(total);
    if (size > left) {
      s.stop = Split::Stop::kPartial;
      return s;
    }
    s.packets.push_back(stream.substr(s.consumed, size));
    s.consumed += size;
  }
  s.stop = Split::Stop::kEnd;
  s.total = 0;
  return s;
}

}  // namespace gateway
