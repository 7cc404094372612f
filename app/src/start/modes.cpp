/*
 * Runs the program's command-line modes: a silent job, a probe of AI restoring on the graphics
 * card, or a check of GPU operations. The arguments are first parsed into a Switch, then the
 * chosen mode returns its exit code and texts, which are printed in one place. The checks are
 * passed in as an argument, so the modes themselves hold no AI code.
 */
#include "lq/app/start/modes.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "lq/app/host/silent_job.h"
#include "lq/core/files/write.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeviceLost = "DEVICE_LOST=";

void print(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

// An unknown word gives no value, which read_switch turns into tool 0.
std::optional<std::size_t> ai_tool_kinds(std::string_view word) {
  if (word == "denoise") return 0;
  if (word == "sharpen") return 1;
  if (word == "denoise-smooth") return 2;
  if (word == "detail") return 3;
  return std::nullopt;
}

std::uint32_t read_skip_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : text) {
    // One wrong character discards the whole number: "3x" gives 0, not 3.
    if (c < '0' || c > '9') return 0;
    // Capping at 7 after every digit keeps long input from overflowing: "12" goes 1, then min(12,
    // 7) = 7.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 7);
  }
  return value;
}

Switch read_switch(std::span<char* const> argv) {
  if (argv.size() < 2 || !argv[1]) return {};
  const std::string_view first(argv[1]);
  // A missing or null argument reads as empty, so a short command line still selects its mode.
  const auto arg = [&](std::size_t i) -> std::string_view {
    return i < argv.size() && argv[i] ? std::string_view(argv[i]) : std::string_view();
  };
  if (first == "--probe-denoise")
    return DenoiseProbe{fs::path(arg(2)), ai_tool_kinds(arg(3)).value_or(0), read_skip_count(arg(4))};
  if (first == "--check-gpu-ops") return GpuOpsCheck{fs::path(arg(2)), fs::path(arg(3))};
  return {};
}

// Exit codes: 0 with the chosen settings, 2 without AI files, 5 when the device was lost, 4 for
// any other error.
ModeResult run_denoise_probe(const DenoiseProbe& probe, const AiChecks& checks) {
  if (!checks.ai_files_found(probe.folder)) return {2, "", fmt::format("no AI files in {}\n", probe.folder.string())};
  const auto choice = checks.check_restore_on_gpu(probe.folder, probe.tool, probe.skip);
  if (choice)
    return {0,
            fmt::format("LEVEL={}\nFP16={}\nMETA={}\n", choice->level, choice->fp16 ? 1 : 0,
                        choice->metacommands ? 1 : 0),
            ""};
  if (choice.error().starts_with(kDeviceLost))
    return {5, fmt::format("LOST={}\n", std::string_view(choice.error()).substr(kDeviceLost.size())),
            "the graphics driver reset the card — the app checks again in a new process\n"};
  return {4, "", choice.error() + "\n"};
}

ModeResult run_gpu_ops_check(const GpuOpsCheck& check, const AiChecks& checks) {
  auto report = checks.self_check_models(check.runtime, check.models);
  // A failed check still exits with 0; its error becomes the report text.
  std::string text = report ? std::move(*report) : fmt::format("check failed: {}", report.error());
  // Without a models folder the report goes to the current directory.
  const fs::path file = check.models.empty() ? fs::path("report.txt") : check.models / "report.txt";
  (void)core::write_bytes_safely(file.string(), text);
  return {0, std::move(text), ""};
}

// No value means that no mode was asked for. The silent job is tried first, and its code ends the
// matter.
std::optional<int> run_command_line_mode(std::span<char* const> argv) {
  if (auto code = run_silent_job_argument(argv)) return code;
  const Switch chosen = read_switch(argv);
  ModeResult result;
  if (const auto* probe = std::get_if<DenoiseProbe>(&chosen)) result = run_denoise_probe(*probe, ai_runtime_checks());
  else if (const auto* check = std::get_if<GpuOpsCheck>(&chosen))
    result = run_gpu_ops_check(*check, ai_runtime_checks());
  else return std::nullopt;
  print(stdout, result.out);
  print(stderr, result.err);
  return result.code;
}

}  // namespace lq::app
