#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_data.h"
#include "platform/export.h"
#include "sso/simple_uin.h"
#include "sso/sso_head.h"
#include "sso/sso_req_head.h"

// Exported data symbol, plain C name.
extern "C" {
// 1 when the frame initialised last uses the short request head, else 0.
CW_EXPORT extern uint8_t gUinSimple;
}

enum : uint8_t {
  ENCRYPT_NONE = 0,
  ENCRYPT_ACCOUNT_KEY = 1,
  ENCRYPT_FALLBACK_KEY = 2,
  ENCRYPT_NONE_ALT = 3,  // received only: body in clear
};

// Lower-cases `s` in place, byte by byte; only A to Z change, whatever the
// process locale.
void ZulCommonLower(std::string& s);

// One SSO packet: outer head, request head and payload.
//
// Request packet: total (4, counts itself) | outer head | body, where the body
// is the request head followed by the payload (00 00 00 04 when empty), in
// clear for heartbeats, else encrypted under the account key or the fallback key.
// Response packet: total | outer head | body (in clear for encryptType 0 and 3),
// whose plain form is the response request head followed by the payload.
class CSSOData {
 public:
  CSSOData();
  virtual ~CSSOData();

  // Back to the state of a new frame. The strings keep their storage, so one
  // frame can serve packet after packet without allocating.
  void reset();

  // Fills the frame for a request. `uin`, `imei` and `serviceCmd` are
  // zero-terminated (a null one counts as empty); `payload` may be null; a
  // negative `payloadLen` counts as no payload. Also decides the request head form
  // (sets gUinSimple and reqHead.simple). A stored account's d2, a2 and
  // reqToken are written by serialize from the frame's copy of the account;
  // without one, the heads' own fields are written.
  void init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
            const std::string& ksid, const char* serviceCmd, const char* payload, int payloadLen);
  // Replaces `out` with the complete request packet. Returns false, with `out`
  // empty, only when the packet would not fit its 31-bit total length word.
  // The account's key is the one init found.
  bool serialize(std::string& out);
  // Parses one complete response packet of `len` bytes, length word included.
  // Never reads past `len`; nothing is logged.
  bool deSerialize(const char* src, int len);

  CSSOHead ssoHead;
  CSSOReqHead reqHead;
  std::string payload;

 private:
  // The request's plain body, built into the frame's scratch.
  bool buildPlainBody();
  // Total word, outer head and the body under the chosen protection.
  bool frame(std::string& out, uint8_t encryptType);
  // The d2 the outer head carries (the account's, else the head's own) and
  // the outer head's length with it.
  std::string_view sentD2() const;
  std::size_t sentHeadLength() const;
  // The last packet sent in clear and what it was built from; a clear packet
  // whose every input but seq is the same is that packet with the new seq.
  bool reuseClear(std::string& out);
  void keepClear(const std::string& packet);
  bool sameClearInputs() const;
  bool keepable() const;

  // The account of the last request or response, copied from the store and
  // kept while the store does not change; reset() leaves it.
  AccountSnapshot account_;
  // The plain body of a request on its way to the cipher, or of a response
  // coming out of it. Grown, never shrunk while in use.
  std::string plain_;

  struct KeptClear {
    bool valid = false;
    std::string packet;
    std::size_t seqAt = 0;
    std::string uin, serviceCmd, imei, ksid;
    int32_t appParam1 = 0, appParam2 = 0;
    char callerFlag = 0;
    bool simple = false;
    unsigned char reserved[12] = {};
    bool account = false;
    uint64_t generation = 0;
  };
  KeptClear kept_;
};

// The protection of a request body: in clear for the heartbeats, the fallback
// key for login.auth, grayuinpro.check and accounts without a usable key, else
// the account key. Commands compare lower-cased.
uint8_t ChooseProtection(const std::string& serviceCmd, bool haveAccountKey);
