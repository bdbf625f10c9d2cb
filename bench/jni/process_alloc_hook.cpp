// Replaces the heap entry points of the whole allocation benchmark process
// (the JVM's and the library's calls resolve here) and forwards to glibc.
// Counts only on threads that asked for it, so JIT and GC threads stay out.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "alloc_count.h"

extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t align, std::size_t n);
void* __libc_valloc(std::size_t n);
void* __libc_pvalloc(std::size_t n);
void __libc_free(void* p);
}

namespace {
// Initial-exec TLS of the executable: reading it never allocates.
thread_local bool tCounting = false;
thread_local AllocCount tCount;

inline void Count(std::size_t n) {
  if (tCounting) {
    ++tCount.calls;
    tCount.bytes += n;
  }
}
}  // namespace

void SetThreadAllocCounting(bool on) { tCounting = on; }
AllocCount ThreadAllocations() { return tCount; }

extern "C" {
__attribute__((visibility("default"))) void* malloc(std::size_t n) {
  Count(n);
  return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t n) {
  Count(count * n);
  return __libc_calloc(count, n);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t n) {
  Count(n);
  return __libc_realloc(p, n);
}
__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }
__attribute__((visibility("default"))) void* memalign(std::size_t align, std::size_t n) {
  Count(n);
  return __libc_memalign(align, n);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t align, std::size_t n) {
  Count(n);
  return __libc_memalign(align, n);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t align, std::size_t n) {
  Count(n);
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
__attribute__((visibility("default"))) void* valloc(std::size_t n) {
  Count(n);
  return __libc_valloc(n);
}
__attribute__((visibility("default"))) void* pvalloc(std::size_t n) {
  Count(n);
  return __libc_pvalloc(n);
}
}
