#pragma once
// Whether, and with which settings, a restore model gives the processor's pictures on the
// graphics card; and the model self-check of a folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/ai/files.h"

namespace lq::ai {

// The two synthetic 384 x 384 test pictures, planar RGB.
std::vector<float> restore_test_picture(int which);

// One entry of the settings list.
struct GpuSetting {
  std::uint8_t level = 3;
  bool metacommands = true;
};
// The eight settings in trial order for a kind.
std::vector<GpuSetting> gpu_settings_list(RestoreKind kind);

struct TimedRun {
  float max = 0.0f;
  double mean = 0.0;
  double ms_per_part = 0.0;
};
std::expected<std::vector<float>, std::string> test_run_once(ModelSession& session, std::span<const float> picture);
std::expected<TimedRun, std::string> timed_test_run(ModelSession& session, std::span<const std::vector<float>> pictures,
                                                    std::span<const std::vector<float>> references);
// The error text up to its first line break, at most `limit` characters.
std::string first_line(std::string_view text, std::size_t limit);
std::expected<AiSession, std::string> open_on_gpu_only(const AiEngine& engine, const ModelSource& source,
                                                       std::uint8_t level, bool metacommands);
// The graphics-card settings that give the processor's pictures, or an error text
// ("DEVICE_LOST=N" when setting N made the card drop out).
std::expected<RestoreSettings, std::string> check_restore_on_gpu(const AiEngine& engine, RestoreKind kind,
                                                                 unsigned skip);

// The next entry of a listing whose name ends in ".onnx".
std::optional<std::filesystem::path> next_onnx_file(std::filesystem::directory_iterator& listing);
// Zero tensors for a model's inputs, in order, or the first input's failure.
std::expected<std::vector<ZeroInput>, std::string> dummy_inputs(const std::vector<TensorInfo>& inputs);
// Opens and runs every model of `models` on the graphics card at each level; the report text.
std::expected<std::string, std::string> self_check_models(const std::filesystem::path& runtime_folder,
                                                          const std::filesystem::path& models,
                                                          std::span<const std::uint8_t> levels);

}  // namespace lq::ai
