// Targets without lanes: DecryptBatch runs its jobs one by one.
#include "lanes.h"

namespace cw::crypt::lanes {

KernelList Available() { return {nullptr, 0}; }

}  // namespace cw::crypt::lanes
