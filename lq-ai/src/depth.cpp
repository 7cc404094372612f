// Depth estimation: the photo at the model's working size, normalised, and the model's raw
// relative depth back as a plane.
#include <cmath>

#include <fmt/format.h>

#include "lq/ai/vision.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/raster.h"

namespace lq::ai {

using lq::core::Plane;
using lq::core::RgbaImage;

// Prepares a photo for the depth model and turns the answer into a Plane. The working size fixes
// the input tensor, which is filled before the session lock is taken, so a long resize does not
// keep other users of the model waiting. Output dimensions are checked against the value count
// before the Plane is built.
WorkingSize depth_working_size(std::size_t width, std::size_t height) {
  const auto side = [](std::size_t longer, std::size_t shorter) {
    // Rounds to the nearest multiple of 14: 6000 x 4000 gives 777 / 14 = 55.5, so 56 and a long
    // side of 784.
    const double q = lq::round_half_away(static_cast<double>(longer) * 518.0 / static_cast<double>(shorter) / 14.0);
    // 1792 is 128 * 14, so the cap keeps the multiple; photos longer than about 3.46:1 get
    // squeezed.
    return std::min<std::size_t>(14 * std::max<std::size_t>(1, lq::to_size(q)), 1792);
  };
  if (width < height) return {518, side(height, width)};
  return {side(width, height), 518};
}

std::expected<Plane, std::string> estimate_depth(AiEngine& engine, const RgbaImage& image) {
  const WorkingSize ws = depth_working_size(image.width, image.height);
  const std::size_t plane = ws.width * ws.height;
  std::vector<float> input(lq::checked_mul(plane, 3));
  {
    const lq::Floats working = lq::core::resize_image_to(image, ws.width, ws.height);
    static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
    lq::par::for_rows(ws.height, [&](std::size_t y) {
      for (std::size_t x = 0; x < ws.width; ++x) {
        const std::size_t at = y * ws.width + x;
        for (std::size_t c = 0; c < 3; ++c) {
          const auto v = static_cast<float>(lq::srgb_encode(working[at * 4 + c]));
          // Four interleaved floats per pixel become three separate planes; the fourth is dropped.
          input[c * plane + at] = (v - kMean[c]) / kStd[c];
        }
      }
    });
  }
  if (!engine.depth) return std::unexpected(std::string("AI is busy"));
  auto session = engine.depth->lock();
  if (!session) return std::unexpected(std::string("AI is busy"));
  const std::int64_t shape[] = {1, 3, static_cast<std::int64_t>(ws.height), static_cast<std::int64_t>(ws.width)};
  auto outputs = run_model(*session->session, shape, input, "Depth model failed");
  if (!outputs) return std::unexpected(outputs.error());
  const std::vector<std::int64_t> dims = (*outputs)[0].shape;
  auto values = output_as_vec(*outputs);
  if (!values) return std::unexpected(values.error());
  if (dims.size() != 3 && dims.size() != 4)
    return std::unexpected(fmt::format("Unexpected depth output {}", dims_text(dims)));
  // Reading from the end accepts [1, H, W] and [1, 1, H, W]; a leading dimension above 1 fails the
  // count check below.
  const std::int64_t w = dims[dims.size() - 1], h = dims[dims.size() - 2];
  // A plane must hold exactly its width x height values.
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) != values->size())
    return std::unexpected(fmt::format("Unexpected depth output {}", dims_text(dims)));
  return Plane(static_cast<std::size_t>(w), static_cast<std::size_t>(h), *values);
}

}  // namespace lq::ai
