#pragma once
// What the diagnostic command-line modes ask of the AI runtime: whether a folder holds usable AI
// files, the graphics-card check of one restore tool, and the self-check of a folder's models.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace lq::app {

// The graphics-card setting a restore check settled on.
struct GpuRestoreChoice {
  std::uint32_t level = 0;
  bool fp16 = false;
  bool metacommands = false;
};

struct AiChecks {
  // Whether the folder holds the AI runtime and models it can use.
  std::function<bool(const std::filesystem::path& folder)> ai_files_found;
  // Starts the AI engine on the graphics card and checks restore tool `tool` (0 denoise,
  // 1 sharpen, 2 denoise-smooth, 3 detail), leaving out the first `skip` combinations of
  // optimisation level and metacommands. The failure text begins with "DEVICE_LOST=" when the
  // graphics driver reset the card.
  std::function<std::expected<GpuRestoreChoice, std::string>(const std::filesystem::path& folder, std::size_t tool,
                                                             std::uint32_t skip)>
      check_restore_on_gpu;
  // Runs every ONNX model of `models` with the runtime in `runtime`: a report text, or an error.
  std::function<std::expected<std::string, std::string>(const std::filesystem::path& runtime,
                                                        const std::filesystem::path& models)>
      self_check_models;
};

// The checks of the AI runtime this program is built with.
AiChecks ai_runtime_checks();

}  // namespace lq::app
