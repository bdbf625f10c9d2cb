#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Heartbeats repeat with only seq changed. A frame keeps its last clear packet
// with what it was built from, and a clear request whose inputs are all the
// same is that packet with the new seq written in.

// A text of the inputs, compared byte for byte (a short one without a
// library call).
struct InputText {
  std::string_view bytes;
  bool operator==(const InputText& other) const;
};

// Everything a clear request packet is built from but seq, the request
// head's reserved bytes being zero. Two requests whose inputs compare equal
// give packets that differ in seq alone. The texts are
// views: of the caller's texts for a request about to be built, of the kept
// copy's own storage for the packet kept.
struct ClearInputs {
  InputText uin;
  InputText serviceCmd;
  InputText imei;
  InputText ksid;
  int32_t appParam1 = 0;
  int32_t appParam2 = 0;
  char callerFlag = 0;
  bool simple = false;  // the short request head
  // The account copy the tokens came from: found, and the store generation
  // it was taken at (0 without an account, whose tokens are the heads' own
  // and empty).
  bool account = false;
  uint64_t generation = 0;

  bool operator==(const ClearInputs&) const = default;
};

class KeptClearPacket {
 public:
  KeptClearPacket() = default;
  // The packet may carry the account's tokens: wiped when it goes.
  ~KeptClearPacket();
  KeptClearPacket(const KeptClearPacket&) = delete;
  KeptClearPacket& operator=(const KeptClearPacket&) = delete;

  // The kept packet with `seq` written in, when it was built from `inputs`;
  // else null. Valid until the next keep().
  const std::string* reuse(const ClearInputs& inputs, int32_t seq);
  // Keeps `packet`, built from `inputs`, whose seq word starts at `seqAt`.
  void keep(const ClearInputs& inputs, const std::string& packet, std::size_t seqAt);
  // Nothing kept: the next clear request is built afresh.
  void forget() { valid_ = false; }

 private:
  bool valid_ = false;
  ClearInputs inputs_;  // its texts point into texts_
  std::string texts_;
  std::string packet_;
  std::size_t seqAt_ = 0;
};
