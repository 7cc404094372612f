// lqcore find-dust / find-waterline: the restoration analyses of a picture, as the page gets them.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>

#include "commands.h"
#include "lq/core/restore/dust.h"
#include "lq/core/restore/water.h"

namespace lqcore {
namespace {

// Reads the single IN argument; prints the usage or the reader's error and answers its exit code.
std::expected<lq::core::RgbaImage, int> read_input(Args args, const char* usage) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: lqcore %s IN\n", usage);
    return std::unexpected(2);
  }
  auto image = read_image(args[0]);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return std::unexpected(1);
  }
  return std::move(*image);
}

}  // namespace

int cmd_find_dust(Args args) {
  auto image = read_input(args, "find-dust");
  if (!image) return image.error();
  std::string out = "[";
  for (const auto& spot : lq::core::find_dust_spots(*image)) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}", static_cast<std::int64_t>(lq::core::pack_spot(spot)));
  }
  std::printf("%s]\n", out.c_str());
  return 0;
}

int cmd_find_waterline(Args args) {
  auto image = read_input(args, "find-waterline");
  if (!image) return image.error();
  const auto line = lq::core::detect_waterline(*image);
  if (!line) {
    std::printf("null\n");
    return 0;
  }
  std::printf("%s\n", fmt::format("{{\"position\": {}, \"score\": {}}}", line->position, line->score).c_str());
  return 0;
}

}  // namespace lqcore
