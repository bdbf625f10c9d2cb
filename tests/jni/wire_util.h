#pragma once

// Test-side builders and readers of SSO packets, written apart from the
// library's own code so that each checks the other.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "crypt/orl_crypt.h"

namespace jt::wire {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

inline uint32_t Get32(const Bytes& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

inline void PutLv(Bytes& b, const std::string& s) {
  Put32(b, static_cast<uint32_t>(s.size() + 4));
  b.insert(b.end(), s.begin(), s.end());
}

// The value of the LV field at `at`, which moves past it.
inline std::string TakeLv(const Bytes& b, size_t& at) {
  const uint32_t n = Get32(b, at);
  EXPECT_GE(n, 4u);
  EXPECT_LE(at + n, b.size());
  std::string v(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return v;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Encrypt(const Bytes& plain, const uint8_t* key) {
  OrlCrypt crypt;
  crypt.SetArith(0, 0);
  crypt.SetKey(key, 16);
  Bytes out(static_cast<size_t>(crypt.FindEncryptSize(static_cast<int32_t>(plain.size()))));
  int32_t len = 0;
  crypt.Encrypt(plain.data(), static_cast<int32_t>(plain.size()), out.data(), len);
  out.resize(static_cast<size_t>(len));
  return out;
}

inline std::optional<Bytes> Decrypt(const uint8_t* body, size_t n, const uint8_t* key) {
  OrlCrypt crypt;
  crypt.SetArith(0, 0);
  crypt.SetKey(key, 16);
  Bytes out(n);
  auto len = static_cast<int32_t>(n);
  if (!crypt.Decrypt(body, static_cast<int32_t>(n), out.data(), len)) return std::nullopt;
  out.resize(static_cast<size_t>(len));
  return out;
}

// The plain body of a response: head (length, seq, retCode, three texts), payload.
inline Bytes ResponseBody(int32_t seq, int32_t retCode, const std::string& cmd, const Bytes& payload,
                          const std::string& text = "", const std::string& token = "") {
  Bytes texts;
  PutLv(texts, text);
  PutLv(texts, cmd);
  PutLv(texts, token);
  Bytes body;
  Put32(body, static_cast<uint32_t>(12 + texts.size()));
  Put32(body, static_cast<uint32_t>(seq));
  Put32(body, static_cast<uint32_t>(retCode));
  return Concat({body, texts, payload});
}

// A complete response packet; the body is encrypted under `key` unless it is null.
inline Bytes ResponsePacket(uint8_t encryptType, const std::string& uin, const Bytes& plainBody,
                            const uint8_t* key = nullptr) {
  Bytes head;
  Put32(head, 3);
  head.push_back(encryptType);
  head.push_back(0);  // callerFlag
  PutLv(head, uin);
  const Bytes body = key != nullptr ? Encrypt(plainBody, key) : plainBody;
  Bytes total;
  Put32(total, static_cast<uint32_t>(4 + head.size() + body.size()));
  return Concat({total, head, body});
}

}  // namespace jt::wire
