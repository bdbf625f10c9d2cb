// CSSOReqHead::deSerialize on arbitrary bytes: the response layout
//   length | seq | retCode | respText (LV) | serviceCmd (LV) | reqToken (LV)
// must be read within the bytes given; the payload offset it reports is where
// the three fields end.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "sso/sso_req_head.h"
#include "wire/big_endian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > INT_MAX) return 0;
  const auto* src = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);

  CSSOReqHead head;
  int pos = -1;
  const bool ok = head.deSerialize(src, len, pos);
  if (!ok) return 0;
  FUZZ_CHECK(pos >= 24 && pos <= len);
  FUZZ_CHECK(static_cast<std::size_t>(pos) ==
             24 + head.respText.size() + head.serviceCmd.size() + head.reqToken.size());
  // The length word bounds the input it came with.
  FUZZ_CHECK(int64_t{static_cast<int32_t>(cw::wire::LoadBe32(src))} - 4 <= int64_t{len} - 4);
  FUZZ_CHECK(head.seq == static_cast<int32_t>(cw::wire::LoadBe32(src + 4)));
  FUZZ_CHECK(head.retCode == static_cast<int32_t>(cw::wire::LoadBe32(src + 8)));
  // Responses carry no caller values.
  FUZZ_CHECK(head.appParam1 == -1 && head.appParam2 == -1);
  return 0;
}
