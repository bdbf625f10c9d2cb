#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"
#include "sso/sso_head.h"
#include "sso/sso_req_head.h"

// Uins that use the short request head, in insertion order, duplicates kept.
using SimpleUinList = std::vector<std::string>;
CW_EXPORT extern SimpleUinList* g_SimpleUinArray;
// 1 when the frame initialised last uses the short request head, else 0.
CW_EXPORT extern uint8_t gUinSimple;

enum : uint8_t {
  ENCRYPT_NONE = 0,
  ENCRYPT_ACCOUNT_KEY = 1,
  ENCRYPT_FALLBACK_KEY = 2,
  ENCRYPT_NONE_ALT = 3,  // received only: body in clear
};

// Lower-cases `s` in place, byte by byte; only A to Z change.
void ZulCommonLower(std::string& s);

// One SSO packet: outer head, request head and payload.
class CSSOData {
 public:
  CSSOData();
  virtual ~CSSOData();

  void init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
            const std::string& ksid, const char* serviceCmd, const char* payload, int payloadLen);
  // Replaces `out` with the complete request packet.
  void serialize(std::string& out);
  // Parses one complete response packet of `len` bytes, length word included.
  bool deSerialize(const char* src, int len);

  CSSOHead ssoHead;
  CSSOReqHead reqHead;
  std::string payload;
};
