#pragma once
#include <atomic>
// LQ_VECTOR_CLONES marks a hot loop for an AVX2 version chosen at start-up beside the plain one.
// Both versions compute the same bits: the build never contracts into fused multiply-adds nor
// reassociates, so wider vectors only run more pixels side by side. ThreadSanitizer's runtime is
// not ready when the loader runs the version resolvers, so its builds keep the plain version.
//
// LQ_WIDE_VECTORS marks a version of a loop written for 512-bit vectors (AVX-512 with its 32
// registers); the caller runs it only when wide_vectors() says the processor and the system
// support them. Lane by lane it computes what the other versions compute.
#define LQ_WIDE_VECTORS [[gnu::target("arch=x86-64-v4")]]

namespace lq {
// Set by tests, so that a machine with 512-bit vectors also checks the narrow versions' bits.
inline std::atomic<bool> narrow_vectors_only{false};

inline bool wide_vectors() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v4") != 0;
  }();
  return has && !narrow_vectors_only.load(std::memory_order_relaxed);
}
}  // namespace lq

#if defined(__SANITIZE_THREAD__)
#define LQ_VECTOR_CLONES
#else
#define LQ_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
