// Targets without lanes: DecryptBatch runs its jobs one by one.
#include "lanes.h"

namespace cw::crypt::lanes {

std::size_t Available(Kernel* /*out*/) { return 0; }

}  // namespace cw::crypt::lanes
