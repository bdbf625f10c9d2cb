#pragma once

// Small helpers shared by the SSO tests: literal bytes, big-endian writers for
// hand-made packets, a key store for one test, and a log capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/auth_data.h"
#include "platform/log.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace ssotest {

// "00 00 00 03 aa" -> bytes. Blanks are ignored.
inline std::string Hex(const std::string& text) {
  std::string out;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits.push_back(c);
    if (digits.size() == 2) {
      out.push_back(static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

inline std::string Be32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFFu);
  return out;
}

inline std::string Lv(const std::string& value) { return Be32(static_cast<uint32_t>(value.size() + 4)) + value; }

inline uint32_t ReadBe32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

inline std::string Key16(char fill) { return std::string(16, fill); }

// A fresh key store and short-head list for each test; debug logging off.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateAuthStore();
    cw::simple_uin::Create();
    gIsDebug = 0;
    gUinSimple = 0;
  }
  void TearDown() override {
    gIsDebug = 0;
    cw::log::SetSink(nullptr);
    cw::simple_uin::Destroy();
    DestroyAuthStore();
  }

  static void AddAccount(const std::string& uin, const std::string& key, const std::string& d2 = "",
                         const std::string& a2 = "", const std::string& reqToken = "") {
    auto* record = new CAuthData();
    record->slot(kAuthKey) = key;
    record->slot(kAuthD2) = d2;
    record->slot(kAuthA2) = a2;
    record->slot(kAuthReqToken) = reqToken;
    InsertAuthData(uin, record);
  }
};

// Collects the text of every log line while alive.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    cw::log::SetSink(&Collect);
  }
  ~LogCapture() { cw::log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Collect(int /*priority*/, const char* /*tag*/, const char* text) { Lines().emplace_back(text); }
};

}  // namespace ssotest
