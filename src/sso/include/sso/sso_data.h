#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_data.h"
#include "platform/export.h"
#include "sso/kept_clear.h"
#include "sso/simple_uin.h"
#include "sso/sso_head.h"
#include "sso/sso_req_head.h"
#include "wire/builder.h"

// Exported data symbol, plain C name.
extern "C" {
// 1 when the frame initialised last uses the short request head, else 0.
CW_EXPORT extern uint8_t gUinSimple;
}

// Where a response's body lies in its packet, how it is protected and where
// its decryption goes, as CSSOData::openResponse found it.
struct ResponseBody {
  enum Kind : uint8_t {
    kUnreadable,  // the packet, its outer head or its protection cannot be read
    kClear,       // encryptType 0 or 3: the body is the plain body
    kEncrypted,   // the body is decrypted under `key` into `plain`
  };
  Kind kind = kUnreadable;
  const char* data = nullptr;  // inside the packet given to openResponse
  int32_t length = 0;
  // kEncrypted: 16 bytes, the fallback key or the frame's copy of the
  // account's key; valid until the frame's next openResponse.
  const unsigned char* key = nullptr;
  // kEncrypted: the frame's scratch, with room for `length` bytes (a plain
  // body is never longer than its cipher text); valid until the frame's next
  // openResponse or readDecryptedBody.
  unsigned char* plain = nullptr;
};

// A request's inputs as the request encoder has them: the texts as bytes of
// known length (not zero-terminated).
struct RequestArgs {
  int callerFlag = 0;
  std::string_view uin;
  int seq = 0;
  int appParam1 = 0;
  int appParam2 = 0;
  std::string_view imei;
  std::string_view ksid;
  std::string_view serviceCmd;
};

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
  virtual ~CSSOData();  // its only virtual operation

  // Back to the state of a new frame. The strings keep their storage, so one
  // frame can serve packet after packet without allocating.
  void reset();

  // Fills the frame for a request. `uin`, `imei` and `serviceCmd` are
  // zero-terminated (a null one counts as empty); `payload` may be null; a
  // null `payload` or a `payloadLen` below 1 leaves the payload as it is
  // (empty in a new frame). The heads are filled as initRequest fills them,
  // over what they hold (a new or reset frame's defaults).
  void init(int callerFlag, const char* uin, int seq, int appParam1, int appParam2, const char* imei,
            const std::string& ksid, const char* serviceCmd, const char* payload, int payloadLen);
  // Fills both heads for a request: first as a new frame's, then with `args`.
  // Decides the request head form (reqHead.simple, published as gUinSimple).
  // The payload is left as it is: init or payloadSpace set it. The account's
  // d2, a2 and reqToken are not copied into the heads: serialize writes them
  // from the frame's copy of the account (none without a stored account).
  // `texts` as for keptClear; it must stay valid until serialize.
  void initRequest(const RequestArgs& args, std::string_view texts = {});
  // The payload, resized to `n` bytes for the caller to fill: only bytes past
  // its earlier length are zero-filled on the way.
  char* payloadSpace(std::size_t n) {
    payload.resize(n);
    return payload.data();
  }
  // While debug logging is off: the last clear packet this frame built, with
  // args.seq written in, when a request of `args` and the frame's payload
  // would be exactly that packet; else null. Compares `args` where they are,
  // copying nothing into the frame, and only when they match the kept
  // packet's looks at the account and the short-head list as initRequest
  // does (gUinSimple set). Valid until the next serialize.
  // `texts`: the uin, the command and the imei as the caller read them, each
  // text's count first, in one run (ClearRequest::texts); with it the three
  // texts of `args` are not needed. Empty: the texts are those of `args`.
  const std::string* keptClear(const RequestArgs& args, std::string_view texts = {});
  // Replaces `out` with the complete request packet, built afresh (a clear
  // one is kept for keptClear). Returns false, with `out` empty, only when the
  // packet would not fit its 31-bit total length word. The account's key is
  // the one init found.
  bool serialize(std::string& out);
  // Parses one complete response packet of `len` bytes, length word included.
  // Never reads past `len`; nothing is logged. The three steps below for one
  // packet, its body decrypted on its own.
  bool deSerialize(const char* src, int len);

  // A response in steps, so that the bodies of several packets can be
  // decrypted side by side: openResponse, then for a body in clear
  // readResponseBody, for one to decrypt its decryption (the caller's, alone
  // or in a batch) and readDecryptedBody. Nothing is logged.
  //
  // Reads the total word and the outer head of one complete packet of `len`
  // bytes and resolves the body's protection: in clear for types 0 and 3, the
  // fallback key for type 2, for type 1 the key of ssoHead.uin's account,
  // copied from the store under its generation (none without a record or
  // with a key slot under 16 bytes: kUnreadable). A body to decrypt gets the
  // frame's scratch as its destination.
  ResponseBody openResponse(const char* src, int len);
  // Parses the plain body (request head, then the payload) of `len` bytes.
  bool readResponseBody(const char* plain, int32_t len);
  // The same with the outcome of the body's decryption into body.plain:
  // `decrypted` its result, `plainLen` the plain length it gave. A scratch
  // that grew large is wiped and given back.
  bool readDecryptedBody(bool decrypted, int32_t plainLen);
  // False once the key store changed since openResponse resolved a type 1
  // body's key: what was decrypted (or refused) under it may be stale.
  bool responseKeyCurrent() const;

  CSSOHead ssoHead;
  CSSOReqHead reqHead;
  std::string payload;

 private:
  // Tests lower packetLimit_ through it, to reach serialize's refusal without
  // a packet of 2 GiB.
  friend struct CSSODataTestAccess;
  // The largest packet serialize builds: its total length word is a signed
  // 32-bit count.
  static std::size_t packetLimit_;

  // The request's fields into the heads, and the form decision.
  void fill(const RequestArgs& args, std::string_view texts);
  // The one look at the store and the short-head list for a request: the
  // account copy made current for `uin`, and whether the uin uses the short
  // head, which is published as gUinSimple here and nowhere else.
  bool lookUp(std::string_view uin);
  // The packet under the chosen protection: a body in clear written with it
  // in one pass, else the plain body into the scratch and its cipher text
  // into the packet. A clear packet is kept for the next heartbeat.
  bool frame(std::string& out, uint8_t encryptType);
  // The log lines of the chosen protection (and the key store's accounts).
  void logProtection(uint8_t encryptType) const;
  // The scratch's plain body, encrypted under the chosen key, into `packet`.
  bool encryptPlain(cw::wire::Builder& packet, uint8_t encryptType) const;
  // Request head and payload (an empty LV when there is none); where seq
  // was written.
  std::size_t writePlainBody(cw::wire::Builder& out) const;
  // What the packet in clear is built from, read from the frame's fields.
  ClearRequest clearRequest() const;
  // What it is built under: the head form and the account copy.
  ClearState clearState(bool simple) const;
  // A clear packet can be kept: no payload and the reserved bytes zero.
  bool keepable() const;

  // The account of the last request or response, copied from the store and
  // kept while the store does not change; reset() leaves it.
  AccountSnapshot account_;
  // The last openResponse resolved its key from the store (type 1).
  bool responseKeyFromStore_ = false;
  // The plain body of a request on its way to the cipher, or of a response
  // coming out of it. Grown, never shrunk while in use; wiped when trimmed
  // and when the frame goes, since it holds tokens and decrypted payloads.
  std::string plain_;
  KeptClearPacket kept_;
  // The run of texts of the request filled last (keptClear), for the packet kept.
  std::string_view texts_;
};
