#pragma once
// Whether an AI restore kind may run on the graphics card: decided by the program's own
// "--probe-denoise" mode in a child process (a hang or a driver reset there cannot harm the
// editor), and remembered in the kind's check file while the program and models stay the same.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/app/ai/ai_state.h"
#include "lq/app/platform/process.h"

namespace lq::app {

// The kind's check file, its crash marker, and the fingerprint of the program and model files.
struct GpuCheckFiles {
  std::filesystem::path check_file;
  std::filesystem::path running_marker;
  std::string fingerprint;
};

// A graphics-card setting, or none for the processor.
using GpuVerdict = std::optional<lq::ai::RestoreSettings>;

// What the check needs from the system; tests hand in a scripted child.
struct GpuCheckSystem {
  std::optional<std::filesystem::path> program;  // the program's own executable
  std::function<std::expected<LimitedRun, std::string>(
      const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::chrono::milliseconds drain)>
      run;
  std::chrono::milliseconds retry_wait{2000};
  // Whether the loaded AI runtime has a graphics-card route at all; unset, the check alone decides.
  std::function<bool()> card_route;
};
// The running program and real child processes.
GpuCheckSystem default_gpu_check_system();

// A check file's verdict line: "{level},{fp16|fp32},{meta|nometa}", "cpu" or "cpu?".
std::string verdict_line(const GpuVerdict& verdict, bool confirmed_cpu);
// The value of the first line that begins with `name` and whose rest, trimmed, reads as an
// unsigned 8-bit number.
std::optional<std::uint8_t> report_value(std::string_view text, std::string_view name);
// The verdict for `kind`: remembered in the check file, or found by the child check.
GpuVerdict check_ai_gpu(const std::optional<GpuCheckFiles>& files, RestoreKind kind, AiState* ai,
                        const GpuCheckSystem& system = default_gpu_check_system());

}  // namespace lq::app
