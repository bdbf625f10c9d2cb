#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/builder.h"

// Head at the front of an SSO body, in front of the payload.
//
// Request (full form):
//   length | seq | appParam1 | appParam2 | 12 zero bytes |
//   a2 (LV) | serviceCmd (LV) | reqToken (LV) | imei (LV) | ksid (LV)
// The short form writes a2, imei and ksid as empty LVs whatever they hold.
// Response:
//   length | seq | retCode | respText (LV) | serviceCmd (LV) | reqToken (LV)
// with the payload right after the last LV.
class CSSOReqHead {
 public:
  CSSOReqHead();
  // Virtual, its only virtual operation, as the class's layout has it.
  virtual ~CSSOReqHead();

  // Back to the defaults of a new head; the strings keep their storage.
  void reset();

  void init(int seq, int appParam1, int appParam2, const std::string& a2, const std::string& serviceCmd,
            const std::string& reqToken, const std::string& deviceId, const std::string& ksid);
  // Head length of the current form: the number of bytes serialize writes
  // (saturated at INT32_MAX; the frame refuses packets that large anyway).
  int Length() const;
  // Replaces `out` with the request layout of the current form.
  void serialize(std::string& out) const;
  // Writes the request layout of the current form; its length word is patched
  // in once the last field is written. Returns where in `out` seq was written.
  std::size_t writeTo(cw::wire::Builder& out) const { return writeTo(out, a2, reqToken); }
  // The same with other tokens (the frame's, straight from its account copy).
  std::size_t writeTo(cw::wire::Builder& out, std::string_view a2Value, std::string_view reqTokenValue) const;
  // Parses a response head from the `len` bytes at `src`; on success `pos` is
  // the offset of the payload. On failure the fields read so far keep their
  // values. Never reads past `len`.
  bool deSerialize(const char* src, int len, int& pos);

  int32_t seq;
  int32_t appParam1;
  int32_t appParam2;
  unsigned char reserved[12];
  std::string a2;
  std::string serviceCmd;
  std::string reqToken;
  std::string imei;
  std::string ksid;
  int32_t retCode;
  std::string respText;
  // Short form (a2, imei and ksid written empty). The frame's init sets it
  // together with the process-wide gUinSimple, so the choice travels with the
  // frame. A standalone head writes the full form.
  bool simple;
};
