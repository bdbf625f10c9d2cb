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

// What a clear request packet is built from as the request gives it, seq
// aside (the request head's reserved bytes being zero). The texts are views:
// of the caller's texts for a request about to be built, of the kept copy's
// own storage for the packet kept.
struct ClearRequest {
  // The uin, the command and the imei as the caller read them (each text's
  // count, then its units), compared as one run; empty when the caller has
  // them only as the bytes below. Either form names the texts exactly: two
  // requests whose runs are equal have equal texts.
  InputText texts;
  // The same texts as the packet carries them. A request that gives `texts`
  // need not give these: they are compared only when `texts` is empty.
  InputText uin;
  InputText serviceCmd;
  InputText imei;
  InputText ksid;
  int32_t appParam1 = 0;
  int32_t appParam2 = 0;
  char callerFlag = 0;
};

// What a clear request packet is built under besides the request: the head
// form and the account copy its tokens come from (found, and the store
// generation it was taken at; 0 without an account, whose tokens are empty).
struct ClearState {
  bool simple = false;
  bool account = false;
  uint64_t generation = 0;

  bool operator==(const ClearState&) const = default;
};

class KeptClearPacket {
 public:
  KeptClearPacket() = default;
  // The packet may carry the account's tokens: wiped when it goes.
  ~KeptClearPacket();
  KeptClearPacket(const KeptClearPacket&) = delete;
  KeptClearPacket& operator=(const KeptClearPacket&) = delete;

  // The kept packet's uin, as it carries it, when a request of `request`
  // would be that packet as far as the request goes; else null. The state it
  // would be built under is reuse's to compare.
  const std::string_view* sameRequest(const ClearRequest& request) const;
  // The kept packet with `seq` written in, when it was built under `state`;
  // else null. Valid until the next keep().
  const std::string* reuse(const ClearState& state, int32_t seq);
  // Keeps `packet`, built from `request` under `state`, whose seq word starts
  // at `seqAt`.
  void keep(const ClearRequest& request, const ClearState& state, const std::string& packet, std::size_t seqAt);
  // Nothing kept: the next clear request is built afresh.
  void forget() { valid_ = false; }

 private:
  bool valid_ = false;
  ClearRequest request_;  // its texts point into texts_
  ClearState state_;
  std::string texts_;
  std::string packet_;
  std::size_t seqAt_ = 0;
};
