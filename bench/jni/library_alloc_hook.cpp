// Linked only into the counted copy of libcodecwrapper.so, together with
// -Wl,--wrap for the heap entry points: every heap call made by code inside
// that copy (the library and its statically linked libstdc++) comes here first.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "alloc_count.h"

namespace {
std::atomic<uint64_t> gCalls{0};
std::atomic<uint64_t> gBytes{0};

void Count(std::size_t n) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t count, std::size_t n);
void* __real_realloc(void* p, std::size_t n);
int __real_posix_memalign(void** out, std::size_t align, std::size_t n);
void* __real_aligned_alloc(std::size_t align, std::size_t n);
void* __real_memalign(std::size_t align, std::size_t n);

void* __wrap_malloc(std::size_t n) {
  Count(n);
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t count, std::size_t n) {
  Count(count * n);
  return __real_calloc(count, n);
}
void* __wrap_realloc(void* p, std::size_t n) {
  Count(n);
  return __real_realloc(p, n);
}
int __wrap_posix_memalign(void** out, std::size_t align, std::size_t n) {
  Count(n);
  return __real_posix_memalign(out, align, n);
}
void* __wrap_aligned_alloc(std::size_t align, std::size_t n) {
  Count(n);
  return __real_aligned_alloc(align, n);
}
void* __wrap_memalign(std::size_t align, std::size_t n) {
  Count(n);
  return __real_memalign(align, n);
}

__attribute__((visibility("default"))) AllocCount cw_bench_library_allocations() {
  return {gCalls.load(std::memory_order_relaxed), gBytes.load(std::memory_order_relaxed)};
}
}
