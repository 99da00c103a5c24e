// Global operator new/delete of the mixing tests, counting the allocations made inside an
// AllocationScope (the real-time render calls under test).
#include <atomic>
#include <cstdlib>
#include <new>

#include "mixing_support.hpp"

namespace {
// Depth and count belong to the thread, so a scope sees only its own thread's calls and needs no
// lock.
thread_local int scope_depth = 0;
// Opening a scope resets this to zero, so an inner scope also discards what the outer one had
// counted.
thread_local uint64_t scope_count = 0;
// Sums the counted calls of all threads and is not reset by scopes, hence atomic.
std::atomic<uint64_t> total{0};

// Runs inside operator new, so it must not allocate itself or it would recurse.
void note() noexcept {
  if (scope_depth > 0) {
    ++scope_count;
    total.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

namespace vm::audio::testing {
AllocationScope::AllocationScope() {
  ++scope_depth;
  scope_count = 0;
}
AllocationScope::~AllocationScope() { --scope_depth; }
uint64_t AllocationScope::count() const { return scope_count; }
uint64_t counted_allocations() { return total.load(); }
}  // namespace vm::audio::testing

void* operator new(std::size_t n) {
  note();
  // malloc(0) may return null, which would be taken for exhaustion, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
  note();
  const std::size_t al = static_cast<std::size_t>(a);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
  // become (100 + 63) / 64 * 64 = 128.
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Frees count too: the real-time side must not free either.
void operator delete(void* p) noexcept {
  // Deleting null frees nothing, so it is not counted.
  if (p) note();
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can share one path.
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
