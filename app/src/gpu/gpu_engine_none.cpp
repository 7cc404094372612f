// The engine start of a build without a GPU compute layer: no adapter is ever listed.
#include <cstdlib>
#include <string_view>

#include "lq/app/gpu/gpu_state.h"

namespace lq::app {

std::expected<std::shared_ptr<RunningGpu>, std::string> start_gpu_engine() {
  const char* v = std::getenv("LQ_GPU");
  if (v) {
    const std::string_view s(v);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (s.size() == 3 && lower(s[0]) == 'o' && lower(s[1]) == 'f' && lower(s[2]) == 'f')
      return std::unexpected(std::string("GPU turned off (LQ_GPU=off)"));
  }
  return std::unexpected(std::string("No graphics card with compute support was found"));
}

}  // namespace lq::app
