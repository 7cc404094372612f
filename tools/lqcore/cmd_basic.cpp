// lqcore parse-steps and convert.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "lq/core/steps.h"

namespace lqcore {

std::expected<std::vector<lq::core::StepDto>, std::string> read_steps_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return lq::core::parse_steps_json(*text);
}

int cmd_parse_steps(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: lqcore parse-steps FILE.json\n");
    return 2;
  }
  auto steps = read_steps_file(args[0]);
  if (!steps) {
    std::fprintf(stderr, "%s\n", steps.error().c_str());
    return 1;
  }
  lq::Json out = lq::Json::array();
  for (const auto& s : *steps) out.push_back(lq::core::step_to_json(s));
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

int cmd_convert(Args args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: lqcore convert IN OUT\n");
    return 2;
  }
  // Photo to photo keeps samples, profile and EXIF; an output that is neither raw nor a photo
  // file is refused by the photo writer.
  if (is_photo_path(args[0]) && std::filesystem::path(args[1]).extension() != ".raw") {
    if (auto ok = convert_photo(args[0], args[1]); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      return 1;
    }
    return 0;
  }
  auto image = read_image(args[0]);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return 1;
  }
  if (auto ok = write_image(*image, args[1]); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace lqcore
