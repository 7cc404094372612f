// lqcore render: renders an edit over an image with the engine's pipeline, whole or in
// full-size tiles after a record pass on a proxy.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "commands.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/render/tile_copy.h"
#include "lq/app/render/renders.h"
#include "lq/core/buffer.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/core/portrait/warp_apply.h"
#include "lq/core/portrait/warp_build.h"
#include "lq/core/simd.h"
#include "lq/core/tiles.h"
#include "lq/gpu/context.h"

namespace lqcore {
namespace {

// The GPU engine as the render sees it, naming on standard error each job the card did and each
// it declined (the processor then does it), so a picture from the card can be told from the
// processor's.
class ReportingEngine final : public lq::core::GpuEngine {
 public:
  explicit ReportingEngine(lq::core::GpuEngine& card) : card_(card) {}
  std::string name() const override { return card_.name(); }
  std::optional<lq::Floats> blur(std::span<const float> values, std::size_t width, std::size_t height,
                                 double radius) override {
    return report("blur", card_.blur(values, width, height, radius));
  }
  std::optional<lq::core::RgbaImage> basic(const lq::core::RgbaImage& image, const lq::core::ParamMap& params,
                                           const lq::core::PictureGeometry& geometry) override {
    return report("core.basic", card_.basic(image, params, geometry));
  }

 private:
  template <class T>
  static std::optional<T> report(const char* job, std::optional<T> done) {
    std::fprintf(stderr, "[gpu] %s: %s\n", job, done ? "graphics card" : "declined, on the processor");
    return done;
  }
  lq::core::GpuEngine& card_;
};

std::unexpected<Failure> render_usage() {
  return std::unexpected(
      Failure{2,
              "usage: lqcore render --steps FILE.json --in IN --out OUT [--mask-view] [--full-size] [--gpu]\n"
              "                     [--tiled [--proxy-width N]] [--region X,Y,W,H] [--ai-maps FILE]"});
}

std::unexpected<Failure> failed(std::string text) { return std::unexpected(Failure{1, std::move(text)}); }

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "X,Y,W,H" in picture pixels.
std::optional<lq::core::PixelRect> parse_rect(std::string_view text) {
  std::size_t parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const auto v = parse_size(text.substr(0, comma));
    if (!v) return std::nullopt;
    parts[i] = *v;
    text = i < 3 ? text.substr(comma + 1) : std::string_view{};
  }
  return lq::core::PixelRect{parts[0], parts[1], parts[2], parts[3]};
}

using lq::app::render_error_text;

// The refusal of an area that does not lie inside the picture, or nothing.
std::optional<std::string> outside_picture(const lq::core::PixelRect& area, std::size_t width, std::size_t height) {
  if (area.x < width && area.y < height && area.width <= width - area.x && area.height <= height - area.y)
    return std::nullopt;
  return fmt::format("The region lies outside the picture ({}x{})", width, height);
}

void report_tile(std::size_t done, std::size_t total) {
  std::fprintf(stderr, "[render] tile %zu of %zu\n", done, total);
}

// The full-size road of a raw float picture: the record pass on a proxy `proxy_width` pixels
// wide, then the tiles of `area`, copied into an image of the area's size. With a warp the proxy
// is warped whole and each tile reads only the part of the picture its warped rectangle needs.
std::expected<lq::core::RgbaImage, std::string> render_in_tiles(const lq::core::RgbaImage& picture,
                                                                std::span<const lq::core::StepDto> steps,
                                                                std::size_t proxy_width,
                                                                const lq::core::PixelRect& area,
                                                                std::shared_ptr<const lq::core::AiMaps> ai_maps,
                                                                std::shared_ptr<const lq::core::WarpModel> warp) {
  using namespace lq::core;
  std::optional<RgbaImage> scaled = proxy_width < picture.width
                                        ? std::optional(downscale_to_width(picture, proxy_width))
                                        : std::nullopt;
  if (warp) scaled = warp_image(*warp, scaled ? *scaled : picture);
  auto cache = record_tile_stats(scaled ? *scaled : picture, picture.width, steps, true, nullptr, std::move(ai_maps),
                                 warp);
  if (!cache) return std::unexpected(render_error_text(cache.error()));
  RgbaImage out = new_image(area.width, area.height);
  auto done = render_tiled(
      **cache, picture.width, picture.height, area, steps, true, nullptr,
      [&](const PixelRect& r) {
        const auto crop = [&](const PixelRect& c) { return crop_image(picture, c.x, c.y, c.width, c.height); };
        return warp ? warp_region(*warp, r, picture.width, picture.height, crop) : crop(r);
      },
      [&](RenderedTile t) { lq::app::copy_tile_rows(out, area, t); }, report_tile);
  if (!done) return std::unexpected(render_error_text(done.error()));
  return out;
}

// The full-size road of a decoded photo, as the program's export takes it, except that a step's
// mask view is kept (the export drops it): the record pass on the working proxy (or on a proxy
// `proxy_width` pixels wide), and every tile of `area` read from the 16-bit source. JPEG and TIFF
// results are encoded tile by tile.
std::expected<void, std::string> render_decoded_photo(lq::app::DecodedPhoto photo, const std::string& in_path,
                                                      const std::string& out_path,
                                                      std::span<const lq::core::StepDto> steps,
                                                      std::optional<std::size_t> proxy_width,
                                                      const lq::core::PixelRect& area,
                                                      std::shared_ptr<const lq::core::AiMaps> ai_maps) {
  using namespace lq::core;
  const std::size_t W = photo.image.width, H = photo.image.height;
  const bool whole = area.x == 0 && area.y == 0 && area.width == W && area.height == H;
  // An edit that leaves the photo as it is, written from 16-bit samples, reads nothing of the
  // proxy: none is made (the area average of a 24 MP photo would be about an eighth of that
  // export's processor time), and the whole photo is re-encoded over the decoded samples, which
  // the file is written from as the rows arrive.
  const bool unedited = writes_srgb16(out_path) && lq::app::leaves_photo_unedited(steps);
  if (unedited && whole) {
    Rgb16Image& source = photo.image;
    return lq::app::render_and_write(out_path, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                                     source.pixels, 8, {},
                                     [&](const lq::app::RowsDoneFn& rows_done) -> std::expected<void, std::string> {
                                       lq::app::render_unedited_in_place(source, report_tile, rows_done);
                                       return {};
                                     });
  }
  // A region of such an edit is mapped from the source: a placeholder stands for the proxy.
  RgbaImage proxy = unedited      ? new_image(1, 1)
                    : proxy_width ? source_to_width(photo.image, *proxy_width)
                                  : lq::app::make_proxy(photo.image);
  auto doc = lq::app::new_document(1, "lqcore", in_path, photo.bits, std::move(photo.meta), std::move(photo.image),
                                   std::move(proxy), std::nullopt, 0);
  auto prepared = lq::app::prepare_render_with_maps(*doc, steps, std::move(ai_maps));
  if (!prepared) return std::unexpected(prepared.error());
  if (writes_srgb16(out_path)) {
    // Left unset: the tiles write every sample. The file is written as the rows arrive.
    lq::Samples16 samples(lq::checked_mul(area.width, area.height, 3));
    return lq::app::render_and_write(out_path, static_cast<std::uint32_t>(area.width),
                                     static_cast<std::uint32_t>(area.height), samples, 8, {},
                                     [&](const lq::app::RowsDoneFn& rows_done) {
                                       return lq::app::render_area_into(*doc, **prepared, area, steps, report_tile,
                                                                        samples, rows_done);
                                     });
  }
  RgbaImage out = new_image(area.width, area.height);
  auto done = lq::app::render_area(
      *doc, **prepared, area, steps, [&](RenderedTile t) { lq::app::copy_tile_rows(out, area, t); }, report_tile);
  lq::release_large_blocks();
  if (!done) return done;
  return write_image(out, out_path);
}

// render_decoded_photo of a photo file.
std::expected<void, std::string> render_photo_in_tiles(const std::string& in_path, const std::string& out_path,
                                                       std::span<const lq::core::StepDto> steps,
                                                       std::optional<std::size_t> proxy_width,
                                                       std::optional<lq::core::PixelRect> region,
                                                       std::shared_ptr<const lq::core::AiMaps> ai_maps) {
  auto photo = lq::app::read_photo(in_path);
  if (!photo) return std::unexpected(photo.error());
  const std::size_t W = photo->image.width, H = photo->image.height;
  const lq::core::PixelRect area = region.value_or(lq::core::PixelRect{0, 0, W, H});
  if (auto refused = outside_picture(area, W, H)) return std::unexpected(*refused);
  return render_decoded_photo(std::move(*photo), in_path, out_path, steps, proxy_width, area, std::move(ai_maps));
}

}  // namespace

std::expected<void, Failure> run_render(Args args) {
  std::string steps_path, in_path, out_path, maps_path;
  bool mask_view = false;
  bool tiled = false;
  bool full_size = false;
  bool gpu = false;
  std::optional<std::size_t> proxy_width;
  std::optional<lq::core::PixelRect> region;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--mask-view") {
      mask_view = true;
    } else if (a == "--tiled") {
      tiled = true;
    } else if (a == "--full-size") {
      full_size = true;
    } else if (a == "--gpu") {
      gpu = true;
    } else if (a == "--proxy-width" && i + 1 < args.size()) {
      proxy_width = parse_size(args[++i]);
      if (!proxy_width || *proxy_width == 0) return render_usage();
    } else if (a == "--region" && i + 1 < args.size()) {
      region = parse_rect(args[++i]);
      if (!region || region->width == 0 || region->height == 0) return render_usage();
    } else if (a == "--ai-maps" && i + 1 < args.size()) {
      maps_path = args[++i];
    } else if ((a == "--steps" || a == "--in" || a == "--out") && i + 1 < args.size()) {
      (a == "--steps" ? steps_path : a == "--in" ? in_path : out_path) = args[++i];
    } else {
      return render_usage();
    }
  }
  if (steps_path.empty() || in_path.empty() || out_path.empty()) return render_usage();
  if (proxy_width && !tiled && !region) return render_usage();
  // Tiled renders replay recorded statistics and never use the graphics card.
  if (gpu && (tiled || region)) return render_usage();
  std::fprintf(stderr, "vectors: %s\n", lq::simd_level_name(lq::simd_level()).data());

  auto steps = read_steps_file(steps_path);
  if (!steps) return failed(steps.error());
  // --mask-view shows the mask of the last active step instead of the result.
  if (mask_view) {
    for (auto it = steps->rbegin(); it != steps->rend(); ++it) {
      if (!lq::core::is_active(*it)) continue;
      lq::core::insert_param(it->parameters, "maskView", 1.0);
      break;
    }
  }
  std::shared_ptr<const lq::core::AiMaps> ai_maps;
  if (!maps_path.empty()) {
    auto maps = read_ai_maps_file(maps_path);
    if (!maps) return failed(maps.error());
    ai_maps = std::make_shared<const lq::core::AiMaps>(std::move(*maps));
  }
  if ((tiled || region) && is_photo_path(in_path)) {
    auto done = render_photo_in_tiles(in_path, out_path, *steps, proxy_width, region, std::move(ai_maps));
    if (!done) return failed(done.error());
    return {};
  }
  auto image = read_image(in_path);
  if (!image) return failed(image.error());
  // Body and face reshaping moves the picture before any step runs.
  std::shared_ptr<const lq::core::WarpModel> warp;
  if (auto model = lq::core::build_warp(*steps, ai_maps.get(), image->width, image->height))
    warp = std::make_shared<const lq::core::WarpModel>(std::move(*model));
  if (tiled || region) {
    const lq::core::PixelRect area = region.value_or(lq::core::PixelRect{0, 0, image->width, image->height});
    if (auto refused = outside_picture(area, image->width, image->height)) return failed(*refused);
    auto out = render_in_tiles(*image, *steps, proxy_width.value_or(image->width), area, ai_maps, warp);
    if (!out) return failed(out.error());
    if (auto ok = write_image(*out, out_path); !ok) return failed(ok.error());
    return {};
  }
  // Without --full-size the whole picture renders as a preview does.
  if (warp) *image = lq::core::warp_image(*warp, *image);
  lq::core::RenderContext context;
  context.full_size = full_size;
  context.ai_maps = ai_maps.get();
  context.warp = warp.get();
  // --gpu offers core.basic and the large blurs to the GPU engine; what it declines runs here.
  std::shared_ptr<lq::gpu::GpuContext> engine;
  std::optional<ReportingEngine> reporting;
  if (gpu) {
    auto started = lq::gpu::start_gpu_engine();
    if (started) {
      engine = std::move(*started);
      std::fprintf(stderr, "[gpu] using %s (%s, %s)\n", engine->adapter_name.c_str(), engine->kind.c_str(),
                   engine->backend.c_str());
      context.gpu = &reporting.emplace(*engine);
    } else {
      std::fprintf(stderr, "[gpu] none: %s\n", started.error().c_str());
    }
  }
  auto progress = [](std::size_t index, std::size_t count, std::string_view effect) {
    std::fprintf(stderr, "[render] step %zu of %zu: %.*s\n", index + 1, count, static_cast<int>(effect.size()),
                 effect.data());
  };
  auto result = lq::core::render_recipe(std::move(*image), *steps, context, progress);
  if (!result) return failed(render_error_text(result.error()));
  if (auto ok = write_image(*result, out_path); !ok) return failed(ok.error());
  return {};
}

int cmd_render(Args args) {
  auto done = run_render(args);
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().text.c_str());
  return done.error().code;
}

}  // namespace lqcore
