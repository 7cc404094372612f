#pragma once
// Tests run at every vector level: a suite derived from AtEachSimdLevel and instantiated with
// LQ_AT_EACH_SIMD_LEVEL runs each of its tests once per level (named /plain, /avx2, /avx512),
// and reports a level the processor lacks as skipped, with the reason.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lq/core/simd.h"

namespace lq::core::testing {

// Holds the loops at one level for its lifetime, then gives back the level that was in use.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level) : ok_(set_simd_level_for_tests(level)) {}
  ~ScopedSimdLevel() { set_simd_level_for_tests(saved_); }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;
  // False when the processor lacks the level (the loops then stay where they were).
  bool ok() const { return ok_; }

 private:
  SimdLevel saved_ = simd_level();  // set before ok_, which changes the level
  bool ok_;
};

class AtEachSimdLevel : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    level_.emplace(GetParam());
    if (!level_->ok())
      GTEST_SKIP() << "this processor has no " << simd_level_name(GetParam()) << " vectors (it has "
                   << simd_level_name(processor_simd_level()) << " at most)";
  }
  void TearDown() override { level_.reset(); }

 private:
  std::optional<ScopedSimdLevel> level_;
};

inline std::string simd_level_test_name(const ::testing::TestParamInfo<SimdLevel>& info) {
  return std::string(simd_level_name(info.param));
}

}  // namespace lq::core::testing

#define LQ_AT_EACH_SIMD_LEVEL(Suite)                                            \
  INSTANTIATE_TEST_SUITE_P(Simd, Suite, ::testing::ValuesIn(::lq::kSimdLevels), \
                           ::lq::core::testing::simd_level_test_name)
