#pragma once
// The photos the app's benchmarks open and export: JPEG files written once into a private folder
// that is removed when the program ends, and the typical edit they are exported with.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lq/app/photo.h"
#include "lq/core/par.h"
#include "lq/core/steps.h"

namespace lq::app::bench {

namespace fs = std::filesystem;

struct BenchFolder {
  fs::path path;
  BenchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "lq-bench-photos-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline const fs::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path;
}

// 16-bit RGB pixels of w x h with smooth colour and a fine texture of the given strength.
inline std::vector<std::uint16_t> photo_pixels(std::size_t w, std::size_t h, double texture) {
  std::vector<std::uint16_t> v(w * h * 3);
  lq::par::for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double u = double(x) / w, t = double(y) / h;
      const double grain = texture * std::sin(double(x * 7 + y * 13));
      std::uint16_t* px = &v[(y * w + x) * 3];
      px[0] = static_cast<std::uint16_t>(65535 * std::clamp(u * u + grain, 0.0, 1.0));
      px[1] = static_cast<std::uint16_t>(65535 *
                                         std::clamp(0.5 + 0.4 * std::sin(12.0 * u + 7.0 * t) + grain, 0.0, 1.0));
      px[2] = static_cast<std::uint16_t>(65535 * std::clamp(t * (1.0 - u) + grain, 0.0, 1.0));
    }
  });
  return v;
}

// A JPEG of w x h with smooth colour and fine texture (so that it compresses like a photo).
inline std::string photo_file(std::size_t w, std::size_t h, const std::string& name) {
  const fs::path p = bench_folder() / name;
  if (fs::exists(p)) return p.string();
  std::vector<std::uint16_t> v = photo_pixels(w, h, 0.03);
  if (!write_photo(p.string(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(v), 8, {}))
    std::abort();
  return p.string();
}

// A typical core.basic edit: exposure, contrast, highlights, shadows, clarity, texture, dehaze,
// vibrance, vignette and grain.
inline std::vector<lq::core::StepDto> typical_edit() {
  return {lq::core::StepDto{"core.basic",
                            {{"exposure", 0.35},
                             {"contrast", 20},
                             {"highlights", -40},
                             {"shadows", 35},
                             {"clarity", 25},
                             {"texture", 15},
                             {"dehaze", 20},
                             {"vibrance", 18},
                             {"vignette", -25},
                             {"grain", 20}},
                            1.0,
                            true}};
}

// The peak resident memory of a process (VmHWM of its /proc/<pid>/status) in megabytes; 0 when
// the process has ended.
inline double peak_rss_mb_of(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0.0;
}

// This process's peak resident memory since the last reset_peak_rss (or since it started). A
// benchmark that resets it first reads its own peak.
inline double peak_rss_mb() { return peak_rss_mb_of("self"); }

// Starts the peak of peak_rss_mb afresh from the memory the process holds now, after handing
// the heap's free memory back to the system (what earlier benchmarks freed would count otherwise).
inline void reset_peak_rss() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace lq::app::bench
