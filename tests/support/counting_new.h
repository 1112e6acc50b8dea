// counting_new.h: a replacement operator new that counts, while counting
// is on, the bytes asked for: the largest request and the sum of them all.
// It defines the global allocation functions, so exactly one source file
// of a program includes it: a program of its own, so that the other suites
// keep the sanitizers' allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace dib::test {

struct AllocationCounter {
  bool on = false;
  std::size_t largest = 0;
  std::size_t total = 0;
};

inline AllocationCounter counter;

// What f asks for while it runs: the largest request and the sum.
template <typename F>
AllocationCounter Counting(F&& f) {
  counter = AllocationCounter{};
  counter.on = true;
  std::forward<F>(f)();
  counter.on = false;
  return counter;
}

namespace counting_new {

inline void* Allocate(std::size_t n) {
  if (counter.on) {
    counter.largest = std::max(counter.largest, n);
    counter.total += n;
  }
  if (void* p = std::malloc(n == 0 ? 1 : n))
    return p;
  throw std::bad_alloc();
}

inline void* AllocateOrNull(std::size_t n) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace counting_new
}  // namespace dib::test

void* operator new(std::size_t n) {
  return dib::test::counting_new::Allocate(n);
}
void* operator new[](std::size_t n) {
  return dib::test::counting_new::Allocate(n);
}
// The kernel stand-in the module brings asks with nothrow; its blocks are
// freed through the plain operator delete below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return dib::test::counting_new::AllocateOrNull(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return dib::test::counting_new::AllocateOrNull(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
