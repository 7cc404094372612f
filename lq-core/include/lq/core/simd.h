#pragma once
// Vector code, written one way. A loop with vector versions keeps its arithmetic in one LQ_INLINE
// body and has one small function per level that calls it: the plain one with no
// mark, the others marked LQ_TARGET_AVX2 or LQ_TARGET_AVX512 (compiled for those instruction
// sets; the AVX-512 one may also use a body written with 512-bit intrinsics). The caller takes
// the version for the level in use with simd_pick:
//
//   void row_plain(...)                  { row_body(...); }
//   LQ_TARGET_AVX2 void row_avx2(...)    { row_body(...); }
//   LQ_TARGET_AVX512 void row_avx512(...) { row_body(...); }
//   const auto row = simd_pick(row_plain, row_avx2, row_avx512);
//
// Every version computes the same bits: the build never contracts into fused multiply-adds nor
// reassociates, so wider vectors only run more values side by side, and hand-written versions do
// lane by lane what the plain body does. The tests check this at every level the processor has.
//
// The level is chosen once per process: the processor's best, held lower by the environment
// variable LQ_SIMD ("plain", "avx2" or "avx512"; never above what the processor has). An unknown
// value is reported on standard error and the processor's best level is used.
#include <string_view>

#define LQ_TARGET_AVX2 [[gnu::target("avx2")]]
#define LQ_TARGET_AVX512 [[gnu::target("arch=x86-64-v4")]]

// Forced inline, so that each level's version of a loop carries its own copy of the body and of
// the helpers it calls. LQ_INLINE opens a function; LQ_INLINE_LAMBDA follows a lambda's
// parameter list.
#define LQ_INLINE [[gnu::always_inline]] inline
#define LQ_INLINE_LAMBDA __attribute__((always_inline))

// GCC 12 warns of the unset pass-through operand inside its own 512-bit intrinsics
// (_mm512_undefined_*), which those intrinsics never read. Code written with them sits between
// these two marks.
#define LQ_AVX512_INTRINSICS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define LQ_AVX512_INTRINSICS_END _Pragma("GCC diagnostic pop")

namespace lq {

enum class SimdLevel { plain, avx2, avx512 };

inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::plain, SimdLevel::avx2, SimdLevel::avx512};

// "plain", "avx2" or "avx512".
std::string_view simd_level_name(SimdLevel level);

// The highest level the processor and the system support.
SimdLevel processor_simd_level();

// The level the vector loops run at.
SimdLevel simd_level();

// Makes the loops run at `level` from now on, for tests that compare the levels. Answers false,
// changing nothing, when the processor lacks the level.
bool set_simd_level_for_tests(SimdLevel level);

// The version of a loop for the level in use. A loop without a 512-bit version passes its AVX2
// version twice.
template <class Fn>
Fn* simd_pick(Fn* plain, Fn* avx2, Fn* avx512) {
  switch (simd_level()) {
    case SimdLevel::avx512: return avx512;
    case SimdLevel::avx2: return avx2;
    case SimdLevel::plain: break;
  }
  return plain;
}

}  // namespace lq
