// lqcore auto-tone: the automatic tone proposal for an image, as one JSON object.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lq/core/adjust/auto_tone.h"

namespace lqcore {

// Prints one line of JSON on success; a wrong argument count gives 2 and an unreadable image 1,
// both with nothing on standard output.
int cmd_auto_tone(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: lqcore auto-tone IN\n");
    return 2;
  }
  auto image = read_image(args[0]);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return 1;
  }
  const lq::core::AutoToneResult result = lq::core::auto_tone(*image, nullptr);
  // Started as an object so that a proposal without values prints {} and not null.
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& [key, value] : result.values) values[std::string(key)] = value;
  const nlohmann::ordered_json out = {{"scene", lq::core::scene_name(result.scene)}, {"values", std::move(values)}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace lqcore
