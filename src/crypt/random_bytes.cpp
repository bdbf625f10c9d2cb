#include "crypt/random_bytes.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "system_random.h"

namespace cw::crypt {
namespace {

// A frame takes 3 to 10 bytes, so one refill serves a few dozen frames.
constexpr std::size_t kPoolBytes = 256;

// Bytes drawn from the system but not yet handed out, per thread: no lock,
// and a byte is handed out once. Trivially destructible, so threads need no
// exit hook.
struct Pool {
  unsigned char bytes[kPoolBytes];
  std::size_t left;
};
thread_local Pool t_pool{};

std::atomic<RandomBytesSource> g_source{nullptr};

// A child process starts with a copy of the forking thread's pool: it drops
// it, or parent and child would hand out the same bytes.
void ForgetPool() { t_pool.left = 0; }

}  // namespace

void SystemRandomBytes(unsigned char* dst, std::size_t count) {
  Pool& pool = t_pool;
  while (count > 0) {
    if (pool.left == 0) {
      static const int forkHook = pthread_atfork(nullptr, nullptr, ForgetPool);
      static_cast<void>(forkHook);
      detail::FillFromSystem(pool.bytes, kPoolBytes);
      pool.left = kPoolBytes;
    }
    const std::size_t n = std::min(count, pool.left);
    std::memcpy(dst, pool.bytes + (kPoolBytes - pool.left), n);
    pool.left -= n;
    dst += n;
    count -= n;
  }
}

void DrawRandomBytes(unsigned char* dst, std::size_t count) {
  const RandomBytesSource source = g_source.load(std::memory_order_acquire);
  if (source != nullptr) {
    source(dst, count);
  } else {
    SystemRandomBytes(dst, count);
  }
}

RandomBytesSource SetRandomBytesSource(RandomBytesSource source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace cw::crypt
