#pragma once

#include <cstdint>
#include <string>

// Head at the front of an SSO body, in front of the payload.
class CSSOReqHead {
 public:
  CSSOReqHead();
  virtual ~CSSOReqHead();

  void init(int seq, int appParam1, int appParam2, const std::string& a2, const std::string& serviceCmd,
            const std::string& reqToken, const std::string& imei, const std::string& ksid);
  // Head length of the current form: the number of bytes serialize writes.
  int Length() const;
  // Clears `out` and writes the request layout of the current form.
  void serialize(std::string& out) const;
  // Appends the request layout of the current form to `out`.
  void appendTo(std::string& out) const;
  // Parses a response head; on success `pos` is the offset of the payload.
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
  // together with the process-wide gUinSimple, so the choice travels with the frame.
  bool simple;
};
