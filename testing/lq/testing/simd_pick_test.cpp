// Built into every test program that has a "-plain" run (lq_add_plain_run adds it): the level in
// use is the one LQ_SIMD asks for, and simd_pick takes that level's version of a loop. Every
// version computes the same bits, so no other test notices a loop that runs another level's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "lq/core/simd.h"
#include "lq/core/testing/simd_levels.h"

namespace lq {
namespace {

SimdLevel ran_plain() { return SimdLevel::plain; }
LQ_TARGET_AVX2 SimdLevel ran_avx2() { return SimdLevel::avx2; }
LQ_TARGET_AVX512 SimdLevel ran_avx512() { return SimdLevel::avx512; }

// The level whose version simd_pick takes now.
std::string_view picked() { return simd_level_name(simd_pick(ran_plain, ran_avx2, ran_avx512)()); }

TEST(SimdPick, TheLevelInUseIsTheOneAskedForAndItsVersionRuns) {
  const char* asked = std::getenv("LQ_SIMD");
  const std::string_view wanted = asked && *asked ? asked : simd_level_name(processor_simd_level());
  for (SimdLevel level : kSimdLevels)
    if (simd_level_name(level) == wanted && level <= processor_simd_level())
      EXPECT_EQ(simd_level_name(simd_level()), wanted) << "the loops run at another level than LQ_SIMD asks for";
  EXPECT_EQ(picked(), simd_level_name(simd_level())) << "simd_pick took another level's version";
  for (SimdLevel level : kSimdLevels) {
    const core::testing::ScopedSimdLevel held(level);
    if (held.ok()) EXPECT_EQ(picked(), simd_level_name(level)) << "simd_pick took another level's version";
  }
}

}  // namespace
}  // namespace lq
