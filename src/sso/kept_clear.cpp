#include "sso/kept_clear.h"

#include "platform/secure_wipe.h"
#include "wire/big_endian.h"
#include "wire/bytes.h"

// Out of line: one copy serves every text.
[[gnu::noinline]] bool InputText::operator==(const InputText& other) const {
  return cw::wire::SameBytes(bytes, other.bytes);
}

KeptClearPacket::~KeptClearPacket() { cw::SecureWipe(packet_); }

const std::string_view* KeptClearPacket::sameRequest(const ClearRequest& request) const {
  if (!valid_) return nullptr;
  const ClearRequest& kept = request_;
  // A packet kept from a request that gave no run of texts has an empty one,
  // which no request that gives its run equals.
  const bool sameTexts =
      !request.texts.bytes.empty()
          ? request.texts == kept.texts
          : request.uin == kept.uin && request.serviceCmd == kept.serviceCmd && request.imei == kept.imei;
  if (!sameTexts || !(request.ksid == kept.ksid) || request.appParam1 != kept.appParam1 ||
      request.appParam2 != kept.appParam2 || request.callerFlag != kept.callerFlag) {
    return nullptr;
  }
  return &kept.uin.bytes;
}

const std::string* KeptClearPacket::reuse(const ClearState& state, int32_t seq) {
  if (!valid_ || !(state == state_)) return nullptr;
  cw::wire::StoreBe32(packet_.data() + seqAt_, static_cast<uint32_t>(seq));
  return &packet_;
}

void KeptClearPacket::keep(const ClearRequest& request, const ClearState& state, const std::string& packet,
                           std::size_t seqAt) {
  valid_ = false;
  packet_ = packet;
  seqAt_ = seqAt;
  request_ = request;
  state_ = state;
  // The texts side by side in one string, the kept request's views into it.
  InputText* texts[] = {&request_.texts, &request_.uin, &request_.serviceCmd, &request_.imei, &request_.ksid};
  texts_.clear();
  for (const InputText* text : texts) texts_.append(text->bytes);
  const char* at = texts_.data();
  for (InputText* text : texts) {
    text->bytes = std::string_view(at, text->bytes.size());
    at += text->bytes.size();
  }
  valid_ = true;
}
