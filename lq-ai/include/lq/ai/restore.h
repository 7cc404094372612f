#pragma once
// Tiled AI restoration: a restore model run over a whole photograph in overlapping 384 x 384
// parts with feathered seams, each part checked before it is blended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/ai/files.h"
#include "lq/core/buffer.h"

namespace lq::ai {

inline constexpr std::size_t kPartSize = 384;
inline constexpr std::size_t kPartValues = 3 * kPartSize * kPartSize;  // 442,368

// 16-bit samples left unset when allocated (the result is written right after).
using Samples16 = std::vector<std::uint16_t, lq::DefaultInitAllocator<std::uint16_t>>;

struct RestoreResult {
  Samples16 pixels;  // interleaved RGB, the source's size
  std::string device;
  double seconds = 0.0;
  std::size_t parts = 0;
};

using RestoreProgress = std::function<void(std::size_t done, std::size_t total)>;
using CancelQuery = std::function<bool()>;

// Start positions of the parts along an axis: -32, 288, 608, ... until the last core reaches the end.
std::vector<std::int64_t> part_starts(std::size_t length);
// Moves `kind` to the front; returns the entries cut off beyond `keep`, or none.
std::optional<std::vector<RestoreKind>> note_recent_kind(std::vector<RestoreKind>& list, RestoreKind kind,
                                                         std::size_t keep);
// The part input at (x0, y0): planar RGB of 16-bit values / 65535, mirrored outside the photo.
void fill_part_input(std::span<const std::uint16_t> source, std::size_t width, std::size_t height, std::int64_t x0,
                     std::int64_t y0, std::span<float> part);

// Restores a 16-bit RGB photo with the kind's model. Blocking; progress after every part.
std::expected<RestoreResult, std::string> restore_tiled(AiEngine& engine, RestoreKind kind,
                                                        std::span<const std::uint16_t> source, std::size_t width,
                                                        std::size_t height, std::optional<RestoreSettings> settings,
                                                        const RestoreProgress& progress, const CancelQuery& cancelled);

// ---- part checks ----

// How far a kind's part may move before it is unusual, and before it is always cross-checked.
struct ChangeLimits {
  double unusual = 0.0;
  double always_check = 0.0;
};
ChangeLimits change_limits(RestoreKind kind);
inline constexpr double kBlowUpLimit = 40.0;
inline constexpr float kAgreeMax = 3.0f;
inline constexpr double kAgreeMean = 0.25;

struct OutputDifference {
  float max = 0.0f;   // of 255
  double mean = 0.0;  // of 255
};
// The largest and mean difference of a and b, in units of 255.
OutputDifference compare_outputs(std::span<const float> a, std::span<const float> b);
bool outputs_agree(const OutputDifference& d);
// The mean absolute change of an output against its part input, in units of 255.
double part_change(std::span<const float> output, std::span<const float> input);
// The two retry noise lists of a sharpen run (one and two 8-bit steps of Gaussian noise).
const std::array<std::vector<float>, 2>& retry_noise();
// Writes a part's input and graphics-card output as raw floats into the per-user data folder;
// failures are silent.
void save_part_tensors(std::string_view short_name, std::size_t part, std::span<const float> input,
                       std::span<const float> output);
// The per-user data folder ("Lumaquill" in $LOCALAPPDATA, else in $XDG_DATA_HOME or
// ~/.local/share), created 0700; none when it cannot be made safely.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace lq::ai
