// The vector level of the process: the processor's best, held lower by LQ_SIMD.
#include "lq/core/simd.h"

#include <atomic>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "lq/core/log/log_text.h"

namespace lq {

namespace {

std::optional<SimdLevel> level_named(std::string_view name) {
  for (SimdLevel level : kSimdLevels)
    if (simd_level_name(level) == name) return level;
  return std::nullopt;
}

// The processor's best level, held at LQ_SIMD when that names a lower one.
SimdLevel chosen_level() {
  const SimdLevel best = processor_simd_level();
  const char* asked = std::getenv("LQ_SIMD");
  if (!asked || !*asked) return best;
  const std::optional<SimdLevel> level = level_named(asked);
  if (!level) {
    core::write_log_line(
        fmt::format("LQ_SIMD={} is not one of plain, avx2, avx512; using {}", asked, simd_level_name(best)));
    return best;
  }
  if (*level > best) {
    core::write_log_line(
        fmt::format("LQ_SIMD={}: this processor has {} at most, using it", asked, simd_level_name(best)));
    return best;
  }
  return *level;
}

std::atomic<SimdLevel>& level_in_use() {
  static std::atomic<SimdLevel> level{chosen_level()};
  return level;
}

}  // namespace

std::string_view simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::avx512: return "avx512";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::plain: break;
  }
  return "plain";
}

SimdLevel processor_simd_level() {
  static const SimdLevel best = [] {
    __builtin_cpu_init();
    // Both answers include the system's support for the wider registers.
    if (__builtin_cpu_supports("x86-64-v4")) return SimdLevel::avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
    return SimdLevel::plain;
  }();
  return best;
}

SimdLevel simd_level() { return level_in_use().load(std::memory_order_relaxed); }

bool set_simd_level_for_tests(SimdLevel level) {
  if (level > processor_simd_level()) return false;
  level_in_use().store(level, std::memory_order_relaxed);
  return true;
}

}  // namespace lq
