// Portrait segmentation: a box of the photo stretched to the model's 256 x 256 grid, six class
// probabilities per cell.
#include <cmath>

#include <fmt/format.h>

#include "lq/ai/vision.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/people.h"
#include "lq/core/portrait/raster.h"

namespace lq::ai {

using lq::core::FractionBox;
using lq::core::PeopleMap;
using lq::core::PixelRect;
using lq::core::RgbaImage;

namespace {
// Turns one box of a photo into a 256 x 256 map of class probabilities. The box is widened to
// whole pixels, cropped, resized and encoded as sRGB floats, then run through the session while
// its lock is held. The resulting map carries the rectangle that was really cropped, so its cells
// can be placed back on the photo.
constexpr std::size_t kGrid = 256;
}

PixelRect people_rect(std::size_t width, std::size_t height, const FractionBox& box) {
  const double W = static_cast<double>(width), H = static_cast<double>(height);
  // A box starting at or beyond the far edge still crops the last column or row.
  const std::size_t xs = std::min(lq::to_size(std::floor(box.x0 * W)), width - 1);
  const std::size_t ys = std::min(lq::to_size(std::floor(box.y0 * H)), height - 1);
  // Rounding the start down and the end up takes in each column the box touches: with width 100,
  // x0 0.255 and x1 0.501 give columns 25 to 50, 26 in all. The lower bound xs + 1 leaves at least
  // one column even when the box is empty or reversed.
  const std::size_t xe = std::clamp(lq::to_size(std::ceil(box.x1 * W)), xs + 1, width);
  const std::size_t ye = std::clamp(lq::to_size(std::ceil(box.y1 * H)), ys + 1, height);
  return {xs, ys, xe - xs, ye - ys};
}

std::expected<PeopleMap, std::string> segment_people(GuardedSession* session, const RgbaImage& image,
                                                     const FractionBox& box) {
  if (!session)
    return std::unexpected(
        std::string("The portrait AI file is missing (selfie_multiclass_256x256.onnx in the models folder)."));
  const PixelRect r = people_rect(image.width, image.height, box);
  std::vector<float> input(kGrid * kGrid * 3);
  {
    const RgbaImage crop = lq::core::crop_image(image, r.x, r.y, r.width, r.height);
    const lq::Floats cells = lq::core::resize_image_to(crop, kGrid, kGrid);
    // The resized cells have four values each and the fourth is skipped; the input stays
    // interleaved, as the shape {1, 256, 256, 3} below requires.
    for (std::size_t i = 0; i < kGrid * kGrid; ++i)
      for (std::size_t c = 0; c < 3; ++c) input[i * 3 + c] = static_cast<float>(lq::srgb_encode(cells[i * 4 + c]));
  }
  PeopleMap map;
  {
    auto held = session->lock();
    if (!held) return std::unexpected(std::string("AI is busy"));
    const std::int64_t shape[] = {1, 256, 256, 3};
    auto outputs = run_model(*held->session, shape, input, "Portrait model failed");
    if (!outputs) return std::unexpected(outputs.error());
    const std::vector<std::int64_t> dims = (*outputs)[0].shape;
    auto values = output_as_vec(*outputs);
    if (!values) return std::unexpected(values.error());
    // The count is checked as well as the shape, so the map always holds six scores for each cell.
    if (dims != std::vector<std::int64_t>{1, 256, 256, 6} || values->size() != kGrid * kGrid * 6)
      return std::unexpected(fmt::format("Unexpected portrait output {}", dims_text(dims)));
    map.scores = std::move(*values);
    lq::core::softmax_chunks(map.scores, lq::core::people_class_count);
  }
  map.width = kGrid;
  map.height = kGrid;
  const double W = static_cast<double>(image.width), H = static_cast<double>(image.height);
  // Built from the whole-pixel rectangle, so it can be slightly larger than the requested box:
  // 0.255 to 0.501 of width 100 becomes 0.25 to 0.51.
  map.box = {static_cast<double>(r.x) / W, static_cast<double>(r.y) / H, static_cast<double>(r.x + r.width) / W,
             static_cast<double>(r.y + r.height) / H};
  return map;
}

}  // namespace lq::ai
