#pragma once
// The command-line modes examined before anything else starts: a silent filter job, the AI
// denoise probe ("--probe-denoise") and the graphics-card operations check ("--check-gpu-ops").
// Each ends the process with its own exit code; none opens the log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "lq/app/ai/ai_checks.h"

namespace lq::app {

// "denoise" 0, "sharpen" 1, "denoise-smooth" 2, "detail" 3; none for any other word.
std::optional<std::size_t> ai_tool_kinds(std::string_view word);
// The probe's skip count: a decimal number with an optional leading "+", at most 7; 0 for any
// other text.
std::uint32_t read_skip_count(std::string_view text);

struct DenoiseProbe {
  std::filesystem::path folder;
  std::size_t tool = 0;
  std::uint32_t skip = 0;
};
struct GpuOpsCheck {
  std::filesystem::path runtime;
  std::filesystem::path models;
};
using Switch = std::variant<std::monostate, DenoiseProbe, GpuOpsCheck>;
// The switch given as the first argument after the program (compared exactly), with its
// arguments' defaults filled in; none (monostate) for anything else.
Switch read_switch(std::span<char* const> argv);

// What a mode prints and its exit code.
struct ModeResult {
  int code = 0;
  std::string out;
  std::string err;
};
// "LEVEL=", "FP16=", "META=" (0), "no AI files in {}" (2), "LOST=" and the reset notice (5),
// any other failure (4).
ModeResult run_denoise_probe(const DenoiseProbe& probe, const AiChecks& checks);
// The self-check's report (or "check failed: {}"), also written to "report.txt" in the models
// folder (a failed write ignored); always exit code 0.
ModeResult run_gpu_ops_check(const GpuOpsCheck& check, const AiChecks& checks);

// The start checks: a silent job named on the command line, then the switches. The mode's exit
// code after it printed its output; none when the window program should start.
std::optional<int> run_command_line_mode(std::span<char* const> argv);

}  // namespace lq::app
