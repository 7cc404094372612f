// lqcore render: renders an edit over an image with the engine's pipeline.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <variant>

#include "commands.h"
#include "lq/core/pipeline.h"

namespace lqcore {
namespace {

int render_usage() {
  std::fprintf(stderr, "usage: lqcore render --steps FILE.json --in IN --out OUT [--mask-view]\n");
  return 2;
}

// The user's wording of a failed render.
std::string render_error_text(const lq::core::RenderError& error) {
  if (const auto* u = std::get_if<lq::core::Unsupported>(&error))
    return fmt::format("Effect not available in the native engine yet: {}", u->effect_id);
  return "Processing cancelled";
}

}  // namespace

int cmd_render(Args args) {
  std::string steps_path, in_path, out_path;
  bool mask_view = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--mask-view") {
      mask_view = true;
    } else if ((a == "--steps" || a == "--in" || a == "--out") && i + 1 < args.size()) {
      (a == "--steps" ? steps_path : a == "--in" ? in_path : out_path) = args[++i];
    } else {
      return render_usage();
    }
  }
  if (steps_path.empty() || in_path.empty() || out_path.empty()) return render_usage();

  auto text = read_text_file(steps_path);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  auto steps = lq::core::parse_steps_json(*text);
  if (!steps) {
    std::fprintf(stderr, "%s\n", steps.error().c_str());
    return 1;
  }
  // --mask-view shows the mask of the last active step instead of the result.
  if (mask_view) {
    for (auto it = steps->rbegin(); it != steps->rend(); ++it) {
      if (!lq::core::is_active(*it)) continue;
      lq::core::insert_param(it->parameters, "maskView", 1.0);
      break;
    }
  }
  auto image = read_image(in_path);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return 1;
  }
  const lq::core::RenderContext context;
  auto progress = [](std::size_t index, std::size_t count, std::string_view effect) {
    std::fprintf(stderr, "[render] step %zu of %zu: %.*s\n", index + 1, count, static_cast<int>(effect.size()),
                 effect.data());
  };
  auto result = lq::core::render_recipe(std::move(*image), *steps, context, progress);
  if (!result) {
    std::fprintf(stderr, "%s\n", render_error_text(result.error()).c_str());
    return 1;
  }
  if (auto ok = write_image(*result, out_path); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace lqcore
