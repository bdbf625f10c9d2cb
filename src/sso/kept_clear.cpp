#include "sso/kept_clear.h"

#include "platform/secure_wipe.h"
#include "wire/big_endian.h"
#include "wire/bytes.h"

// Out of line: one copy serves the four texts.
[[gnu::noinline]] bool InputText::operator==(const InputText& other) const {
  return cw::wire::SameBytes(bytes, other.bytes);
}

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
  inputs_ = inputs;
  // The four texts side by side in one string, the kept inputs' views into it.
  InputText* texts[] = {&inputs_.uin, &inputs_.serviceCmd, &inputs_.imei, &inputs_.ksid};
  texts_.clear();
  for (const InputText* text : texts) texts_.append(text->bytes);
  const char* at = texts_.data();
  for (InputText* text : texts) {
    text->bytes = std::string_view(at, text->bytes.size());
    at += text->bytes.size();
  }
  valid_ = true;
}
