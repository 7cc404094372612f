// lqcore's AI maps: the maps file that stands in for the AI analysis (read by render --ai-maps),
// and beauty-plan, which reads the face from a picture and its maps.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "commands.h"
#include "lq/core/json.h"
#include "lq/core/portrait/beauty_plan.h"

namespace lqcore {
namespace {

using lq::Json;
using lq::core::AiMaps;

// Bounds both sides of the maps, which also keeps width × height at 1280 × 1280 = 1638400 cells or
// fewer, so the product cannot overflow.
constexpr std::size_t kLongSide = 1280;

// One flat plane of width x height numbers; empty means absent.
std::expected<lq::Floats, std::string> read_plane(const Json& value, std::string_view name, std::size_t cells) {
  if (!value.is_array()) return std::unexpected(fmt::format("AI maps: “{}” must be an array of numbers", name));
  if (value.empty()) return lq::Floats{};
  // Planes carry no size of their own: the length must match the file's width and height exactly,
  // as a shorter one would be read past its end by code that indexes by cell.
  if (value.size() != cells) {
    return std::unexpected(
        fmt::format("AI maps: “{}” holds {} values; width × height is {}", name, value.size(), cells));
  }
  lq::Floats plane;
  plane.reserve(cells);
  for (const Json& v : value) {
    if (!v.is_number()) return std::unexpected(fmt::format("AI maps: “{}” must be an array of numbers", name));
    const double d = v.get<double>();  // beyond the float range reads as infinity
    constexpr double top = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Converting a double outside the float range is undefined, so the range is tested first: 1e39
    // becomes infinity, -1e39 minus infinity, and 0.5 is simply narrowed.
    plane.push_back(d > top ? inf : d < -top ? -inf : static_cast<float>(d));
  }
  return plane;
}

// Reads up to `most` planes; fewer are accepted, and so is an empty plane among them. Each is
// checked by read_plane under an indexed name, so an error points at “people[1]”, for example, and
// the first bad plane ends the reading.
std::expected<std::vector<lq::Floats>, std::string> read_planes(const Json& value, std::string_view name,
                                                                std::size_t cells, std::size_t most) {
  if (!value.is_array()) return std::unexpected(fmt::format("AI maps: “{}” must be an array of planes", name));
  if (value.size() > most) {
    return std::unexpected(fmt::format("AI maps: “{}” holds {} planes; at most {}", name, value.size(), most));
  }
  std::vector<lq::Floats> planes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto plane = read_plane(value[i], fmt::format("{}[{}]", name, i), cells);
    if (!plane) return std::unexpected(plane.error());
    planes.push_back(std::move(*plane));
  }
  return planes;
}

// Checks only the shape of each pair. Neither the number of points nor their range is limited
// here, so a caller must not count on either.
std::expected<std::vector<lq::core::FacePoint>, std::string> read_points(const Json& value) {
  const std::string bad = "AI maps: “face_points” must be an array of [x, y] pairs of numbers";
  if (!value.is_array()) return std::unexpected(bad);
  std::vector<lq::core::FacePoint> points;
  for (const Json& p : value) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return std::unexpected(bad);
    points.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  return points;
}

// The parser stores a whole number without a sign as unsigned, so -3 and 2.0 are refused by type,
// before the range test refuses 0 and 1281. A missing member gets the same message.
std::expected<std::size_t, std::string> read_side(const Json& root, const char* name) {
  const auto it = root.find(name);
  if (it == root.end() || !it->is_number_unsigned() || it->get<std::size_t>() == 0 ||
      it->get<std::size_t>() > kLongSide) {
    return std::unexpected(fmt::format("AI maps: “{}” must be a whole number from 1 to {}", name, kLongSide));
  }
  return it->get<std::size_t>();
}

int beauty_usage() {
  std::fprintf(stderr, "usage: lqcore beauty-plan --in IMAGE --ai-maps FILE [--strength S]\n");
  return 2;
}

}  // namespace

// Builds the maps member by member and stops at the first error. Members the file leaves out keep
// their default value, while unknown names are refused, so a misspelt key cannot pass for an
// absent map.
std::expected<AiMaps, std::string> read_ai_maps_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  // The last argument turns parse exceptions off: malformed text comes back as a discarded value,
  // which the next test catches.
  const Json root = Json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return std::unexpected(fmt::format("AI maps: {} is not a JSON object", path));
  }
  AiMaps maps;
  // Both sides are read before the loop because members may come in any order, and checking a
  // plane needs the cell count.
  auto width = read_side(root, "width");
  if (!width) return std::unexpected(width.error());
  auto height = read_side(root, "height");
  if (!height) return std::unexpected(height.error());
  maps.width = *width;
  maps.height = *height;
  const std::size_t cells = maps.width * maps.height;

  for (const auto& [key, value] : root.items()) {
    std::expected<void, std::string> ok;
    // Replaces the target only once the whole plane has been read, and returns the error to be
    // tested after the chain of branches.
    auto plane_into = [&](lq::Floats& target) {
      auto plane = read_plane(value, key, cells);
      if (!plane) return std::expected<void, std::string>(std::unexpected(plane.error()));
      target = std::move(*plane);
      return std::expected<void, std::string>();
    };
    if (key == "width" || key == "height") continue;
    if (key == "depth") ok = plane_into(maps.depth);
    else if (key == "sky") ok = plane_into(maps.sky);
    else if (key == "focus") ok = plane_into(maps.focus);
    else if (key == "luma") ok = plane_into(maps.luma);
    else if (key == "people" || key == "face_parts") {
      // The two keys share their reading and differ only in the number of planes allowed and in
      // the member they fill.
      auto planes = read_planes(value, key, cells,
                                key == "people" ? lq::core::people_plane::count : lq::core::face_part_plane_count);
      if (!planes) return std::unexpected(planes.error());
      (key == "people" ? maps.people : maps.face_parts) = std::move(*planes);
    } else if (key == "face_points") {
      auto points = read_points(value);
      if (!points) return std::unexpected(points.error());
      maps.face_points = std::move(*points);
    } else {
      return std::unexpected(fmt::format("AI maps: unknown member “{}”", key));
    }
    // Only the single-plane branches set `ok`; the others return their own errors above.
    if (!ok) return std::unexpected(ok.error());
  }
  return maps;
}

int cmd_beauty_plan(Args args) {
  std::string in_path, maps_path;
  double strength = 0.5;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option takes a value, so a last argument without a follower is a usage error whatever
    // it says.
    if (i + 1 >= args.size()) return beauty_usage();
    if (a == "--in") {
      in_path = args[++i];
    } else if (a == "--ai-maps") {
      maps_path = args[++i];
    } else if (a == "--strength") {
      const std::string& text = args[++i];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), strength);
      // The whole text must be a number: "0.5x" stops early and is refused. "inf" and "nan" do
      // parse, hence the finite test. No range is enforced, so 7 goes on to the planner.
      if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(strength)) return beauty_usage();
    } else {
      return beauty_usage();
    }
  }
  if (in_path.empty() || maps_path.empty()) return beauty_usage();
  auto maps = read_ai_maps_file(maps_path);
  if (!maps) {
    std::fprintf(stderr, "%s\n", maps.error().c_str());
    return 1;
  }
  auto image = read_image(in_path);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    return 1;
  }
  const auto plan = lq::core::plan_auto_beauty(*maps, *image, strength);
  // Having no plan is a valid outcome: it prints null and exits with 0, which tells it apart from
  // an unreadable input (1).
  if (!plan) {
    std::printf("null\n");
    return 0;
  }
  const lq::core::FaceReading& r = plan->reading;
  // The readings go to standard error so that standard output holds nothing but the JSON.
  std::fprintf(stderr,
               "[beauty] skin %.3f rough %.4f spots %.4f red %.3f circles %.3f smile %.3f ratio %.3f eyes %.3f "
               "lips %.3f whites %.3f around %.3f/%.1f iris %.3f hidden %d\n",
               r.skin_luma, r.roughness, r.spots, r.redness, r.dark_circles, r.smile_lines, r.face_ratio, r.eye_open,
               r.lip_saturation, r.white_saturation, r.around_eyes_luma, r.around_eyes_hue, r.iris_contrast,
               r.eyes_hidden ? 1 : 0);
  std::printf("%s\n", lq::core::beauty_plan_json(*plan).dump(2).c_str());
  return 0;
}

}  // namespace lqcore
