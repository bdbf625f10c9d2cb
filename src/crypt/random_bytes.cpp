#include "crypt/random_bytes.h"

#include <pthread.h>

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
std::atomic<bool> g_forkHook{false};

}  // namespace

void SystemRandomBytes(unsigned char* dst, std::size_t count) {
  if (count > kPoolBytes) {
    detail::FillFromSystem(dst, count);
    return;
  }
  Pool& pool = t_pool;
  if (count > pool.left) {
    // The few bytes left are dropped: one refill serves whole frames.
    if (!g_forkHook.exchange(true, std::memory_order_relaxed)) pthread_atfork(nullptr, nullptr, ForgetPool);
    detail::FillFromSystem(pool.bytes, kPoolBytes);
    pool.left = kPoolBytes;
  }
  std::memcpy(dst, pool.bytes + (kPoolBytes - pool.left), count);
  pool.left -= count;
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
