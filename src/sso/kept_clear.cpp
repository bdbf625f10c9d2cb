#include "sso/kept_clear.h"

#include "platform/secure_wipe.h"
#include "wire/big_endian.h"

KeptClearPacket::~KeptClearPacket() { cw::SecureWipe(packet_); }

const std::string* KeptClearPacket::reuse(const ClearInputs& inputs, int32_t seq) {
  if (!valid_ || !(inputs == inputs_)) return nullptr;
  cw::wire::StoreBe32(packet_.data() + seqAt_, static_cast<uint32_t>(seq));
  return &packet_;
}

void KeptClearPacket::keep(const ClearInputs& inputs, const std::string& packet, std::size_t seqAt) {
  valid_ = false;
  packet_ = packet;
  seqAt_ = seqAt;
  // The four texts side by side in one string, the kept inputs' views into it.
  const InputText* from[] = {&inputs.uin, &inputs.serviceCmd, &inputs.imei, &inputs.ksid};
  texts_.clear();
  for (const InputText* text : from) texts_.append(text->bytes);
  inputs_ = inputs;
  InputText* to[] = {&inputs_.uin, &inputs_.serviceCmd, &inputs_.imei, &inputs_.ksid};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    to[i]->bytes = std::string_view(texts_).substr(at, from[i]->bytes.size());
    at += from[i]->bytes.size();
  }
  valid_ = true;
}
