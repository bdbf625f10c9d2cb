// CSSOData::deSerialize on arbitrary packets, checked against the gateway
// peer's independent parser: whatever the peer's strict parser accepts, the
// client must accept too (unless the request head's length word runs past the
// plain body, which only the client checks), with the same fields.
//
// One account, 10001, has a key, so that bodies under the account key as well
// as under the fallback key and in clear get past decryption.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_data.h"
#include "fuzz_check.h"
#include "gateway_peer/peer.h"
#include "sso/sso_data.h"

namespace {

const gateway::Key kAccountKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const std::string kAccount = "10001";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  CreateAuthStore();
  auto* record = new CAuthData();
  record->slot(kAuthKey).assign(reinterpret_cast<const char*>(kAccountKey.data()), kAccountKey.size());
  record->slot(kAuthD2) = "d2";
  InsertAuthData(kAccount, record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > INT_MAX) return 0;
  CSSOData frame;
  const bool ok = frame.deSerialize(reinterpret_cast<const char*>(data), static_cast<int>(size));
  FUZZ_CHECK(frame.ssoHead.uin.size() <= size);
  if (ok) {
    FUZZ_CHECK(frame.payload.size() <= size);
    FUZZ_CHECK(frame.reqHead.appParam1 == -1);
  }

  const gateway::KeyLookup keys = [](const std::string& uin) -> std::optional<gateway::Key> {
    if (uin == kAccount) return kAccountKey;
    return std::nullopt;
  };
  const std::optional<gateway::Response> peer = gateway::parseResponse(data, size, keys);
  if (!peer) return 0;
  const int64_t plainLen =
      24 + int64_t(peer->respText.size() + peer->serviceCmd.size() + peer->reqToken.size() + peer->payload.size());
  const int64_t headLen = peer->headLength.value_or(0);
  if (headLen - 4 > plainLen - 4) {
    FUZZ_CHECK(!ok);
    return 0;
  }
  FUZZ_CHECK(ok);
  FUZZ_CHECK(frame.ssoHead.leadWord == peer->leadWord);
  FUZZ_CHECK(frame.ssoHead.encryptType == peer->encryptType);
  FUZZ_CHECK(static_cast<uint8_t>(frame.ssoHead.callerFlag) == peer->callerFlag);
  FUZZ_CHECK(frame.ssoHead.uin == peer->uin);
  FUZZ_CHECK(frame.reqHead.seq == peer->seq);
  FUZZ_CHECK(frame.reqHead.retCode == peer->retCode);
  FUZZ_CHECK(frame.reqHead.respText == peer->respText);
  FUZZ_CHECK(frame.reqHead.serviceCmd == peer->serviceCmd);
  FUZZ_CHECK(frame.reqHead.reqToken == peer->reqToken);
  FUZZ_CHECK(frame.payload == peer->payload);
  return 0;
}
