// CSSOHead::deSerialize on arbitrary bytes: the response layout
//   leadWord (4) | encryptType (1) | callerFlag (1) | uin (LV)
// must be read within the bytes given, and what it reports must match them.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "sso/sso_head.h"
#include "wire/big_endian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > INT_MAX) return 0;
  const auto* src = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);

  CSSOHead head;
  int pos = -1;
  const bool ok = head.deSerialize(src, len, pos);
  FUZZ_CHECK(pos >= 0 && pos <= len);
  if (!ok) {
    // Only short input or a uin running past it may fail.
    if (len >= 10) {
      const int64_t uinLen = int64_t{static_cast<int32_t>(cw::wire::LoadBe32(src + 6))} - 4;
      FUZZ_CHECK(uinLen > len - 10);
    }
    return 0;
  }
  FUZZ_CHECK(len >= 10);
  FUZZ_CHECK(head.leadWord == static_cast<int32_t>(cw::wire::LoadBe32(src)));
  FUZZ_CHECK(head.encryptType == data[4]);
  FUZZ_CHECK(head.callerFlag == static_cast<char>(data[5]));
  FUZZ_CHECK(static_cast<std::size_t>(pos) == 10 + head.uin.size());
  FUZZ_CHECK(std::memcmp(head.uin.data(), src + 10, head.uin.size()) == 0);
  return 0;
}
