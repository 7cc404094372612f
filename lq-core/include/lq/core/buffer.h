#pragma once
// Vectors whose elements start uninitialised: full-size buffers are written by parallel loops
// right after allocation, and zero-filling them first would cost a serial pass over memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace lq {

void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// Large blocks freed are kept in a small pool, bounded in total bytes, and handed out again for
// a later request of the same rounded size or down to half of it: tiles and blur planes come
// and go many times in a render, and a fresh block would be faulted in and zeroed each time.
// `take_large_block` gives nullptr when no block of a fitting size is kept.
void* take_large_block(std::size_t rounded_bytes) noexcept;
void give_large_block(void* p, std::size_t rounded_bytes) noexcept;
// Returns every kept block to the system (e.g. when a long render has ended).
void release_large_blocks() noexcept;

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  // Large blocks are aligned to 2 MiB and marked for transparent huge pages: a full-size
  // picture then takes a few hundred page faults instead of a hundred thousand.
  static constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugeThreshold) return std::allocator<T>::allocate(n);
    const std::size_t rounded = rounded_bytes(bytes);
    if (void* kept = take_large_block(rounded)) return static_cast<T*>(kept);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, rounded);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kHugeThreshold) std::allocator<T>::deallocate(p, n);
    else give_large_block(p, rounded_bytes(n * sizeof(T)));
  }
  static std::size_t rounded_bytes(std::size_t bytes) noexcept {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept {
  return true;
}

// Element-wise comparison with an ordinary vector (found by argument-dependent lookup).
template <class T>
bool operator==(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// `Bytes(n)` and `Floats(n)` leave their n elements unset; `Floats(n, 0.0f)` fills them.
using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using Floats = std::vector<float, DefaultInitAllocator<float>>;
// 16-bit samples of a full-size result, written by the tiles in parallel.
using Samples16 = std::vector<std::uint16_t, DefaultInitAllocator<std::uint16_t>>;

}  // namespace lq
