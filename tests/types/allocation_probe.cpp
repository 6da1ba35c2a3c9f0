// Replaces the global operator new of the test executable; kept in a file of its own so that no
// allocation is inlined next to a standard deallocation.
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

namespace drovik::types::testing {

void start_tracking_allocations() {
  g_largest = 0;
  g_tracking = true;
}

std::size_t stop_tracking_allocations() {
  g_tracking = false;
  return g_largest;
}

}  // namespace drovik::types::testing

void* operator new(std::size_t n) {
  if (void* p = operator new(n, std::nothrow)) return p;
  throw std::bad_alloc();
}

// The nothrow form is replaced as well (std::stable_sort takes its buffer with it), so that every
// block that reaches the replaced delete came from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_tracking && n > g_largest) g_largest = n;
  return std::malloc(n == 0 ? 1 : n);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
