#pragma once

#include <cstdint>

namespace cw {

// The result code of success.
inline constexpr int32_t kResultCodeSuccess = 1000;
// Result code delivered for a complete packet that did not parse or decrypt.
// Not 1000 (success) and not one of the codes the gateway's result codes map to.
inline constexpr int32_t kResultCodeUndecodable = 1099;

// Maps a response head's result code to the code the Java side sees.
constexpr int32_t MapResultCode(int32_t retCode) {
  switch (retCode) {
    case 0: return kResultCodeSuccess;
    case 6: return 1002;
    case 9: return 2001;
    case 12: return 2002;
    case 13: return 2003;
    default: return retCode;
  }
}

}  // namespace cw
