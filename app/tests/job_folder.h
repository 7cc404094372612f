#pragma once
// A filter job folder as the plug-in makes it, for the tests of the host round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lq/app/photo.h"
#include "lq/core/json.h"
#include "temp_folder.h"

namespace lq::app::test {

// A 16-bit photo of w × h pixels with a fixed pattern.
inline void make_photo(const std::filesystem::path& p, std::uint32_t w = 40, std::uint32_t h = 30) {
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 977) % 65536);
  ASSERT_TRUE(write_photo(p.string(), w, h, std::move(px), 16, PhotoMeta{}));
}

// A filter job folder: "input.tif" and "edit.lqjob" with the given extra members.
inline std::filesystem::path make_job(const std::filesystem::path& dir, const std::string& extra) {
  make_photo(dir / "input.tif");
  lq::Json job = {{"version", 1},
                  {"filter", true},
                  {"document", "Layer 1"},
                  {"input", (dir / "input.tif").string()},
                  {"output", (dir / "output.tif").string()},
                  {"done", (dir / "done.json").string()}};
  std::string text = job.dump();
  if (!extra.empty()) text.insert(1, extra + ",");
  write_text(dir / "edit.lqjob", text);
  return dir / "edit.lqjob";
}

// The mean sample of the photo at `path`, or -1 when it is none.
inline double mean_level(const std::filesystem::path& path) {
  auto photo = read_photo(path.string());
  if (!photo || photo->image.pixels.empty()) return -1;
  double sum = 0;
  for (const std::uint16_t v : photo->image.pixels) sum += v;
  return sum / static_cast<double>(photo->image.pixels.size());
}

}  // namespace lq::app::test
