// The watermark: position codes, placement (stacking, fit), the brand variant, blending values
// and the refusals that leave the pixels untouched.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

#include "lq/app/render/watermark.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

std::vector<std::uint8_t> png_rgba(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), px.begin(), px.end());
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(Watermark, PositionCodesFallBackToCornerThenBottomRight) {
  Watermark m;
  m.art_pos = "BR";
  m.logo_pos = "tl";
  EXPECT_EQ(resolve_position_codes(m), (std::pair<std::string, std::string>{"br", "tl"}));
  m.corner = "mc";
  EXPECT_EQ(resolve_position_codes(m).first, "mc");
  m.art_pos = "tcx";
  m.logo_pos = std::nullopt;
  EXPECT_EQ(resolve_position_codes(m), (std::pair<std::string, std::string>{"mc", "mc"}));
}

TEST(Watermark, PlacementTable) {
  struct Case {
    std::uint32_t W, H, m;
    std::optional<MarkSize> brand;
    const char* bcode;
    std::optional<MarkSize> logo;
    const char* lcode;
    std::optional<MarkRect> want_brand, want_logo;
  };
  const Case cases[] = {
      // stacked at bottom right: gap 60, total 560
      {6000, 4000, 120, MarkSize{600, 200}, "br", MarkSize{400, 300}, "br", MarkRect{5280, 3680, 600, 200},
       MarkRect{5480, 3320, 400, 300}},
      // margin 0: the logo's bottom edge touches the brand mark
      {6000, 4000, 0, MarkSize{600, 200}, "br", MarkSize{400, 300}, "br", MarkRect{5400, 3800, 600, 200},
       MarkRect{5600, 3500, 400, 300}},
      // exact fit, and one pixel too wide
      {100, 50, 10, MarkSize{80, 10}, "tl", std::nullopt, "tl", MarkRect{10, 10, 80, 10}, std::nullopt},
      {100, 50, 10, MarkSize{81, 10}, "tl", std::nullopt, "tl", std::nullopt, std::nullopt},
      // same code, stack too tall: the brand mark alone at top centre
      {100, 50, 5, MarkSize{20, 20}, "tc", MarkSize{20, 20}, "tc", MarkRect{40, 5, 20, 20}, std::nullopt},
      // different codes: each alone
      {100, 100, 0, MarkSize{10, 10}, "mr", MarkSize{4, 6}, "bl", MarkRect{90, 45, 10, 10}, MarkRect{0, 94, 4, 6}},
  };
  for (const auto& c : cases) {
    const Placement p = place_watermark(c.W, c.H, c.m, c.brand, c.bcode, c.logo, c.lcode);
    EXPECT_EQ(p.brand, c.want_brand) << c.W << "x" << c.H << " " << c.bcode;
    EXPECT_EQ(p.logo, c.want_logo) << c.W << "x" << c.H << " " << c.lcode;
  }
}

TEST(Watermark, BlendValuesAndClipping) {
  std::vector<std::uint16_t> px(4 * 2 * 3, 0);
  Rgba8Image mark{3, 1, {255, 255, 255, 255, 255, 255, 255, 128, 9, 9, 9, 0}};
  blend_watermark_parallel(px, 4, 2, mark, 1, 1, 1.0f);
  EXPECT_EQ(px[(1 * 4 + 1) * 3], 65535);
  EXPECT_EQ(px[(1 * 4 + 2) * 3], 32896);  // roundf(255 * 257 * 128 / 255)
  EXPECT_EQ(px[(1 * 4 + 3) * 3], 0);      // alpha 0 never changes the photo
  // A mark hanging over the right and bottom edges is clipped to the photo.
  blend_watermark_parallel(px, 4, 2, Rgba8Image{3, 3, std::vector<std::uint8_t>(36, 255)}, 3, 1, 1.0f);
  EXPECT_EQ(px.size(), 24u);
  EXPECT_EQ(px[(1 * 4 + 3) * 3], 65535);
  // Opacity 0 draws nothing.
  std::vector<std::uint16_t> before = px;
  blend_watermark_parallel(px, 4, 2, mark, 0, 0, 0.0f);
  EXPECT_EQ(px, before);
}

TEST(Watermark, BrandVariantFollowsThePhotoUnderIt) {
  Watermark m;
  m.light = png_rgba(4, 4, {250, 250, 250, 255});
  m.dark = png_rgba(4, 4, {5, 5, 5, 255});
  m.margin = 0;
  std::vector<std::uint16_t> white(8 * 8 * 3, 65535), grey(8 * 8 * 3, 32768);
  ASSERT_TRUE(apply_watermark(white, 8, 8, m));
  EXPECT_EQ(white[(7 * 8 + 7) * 3], 5 * 257);  // dark ink over white
  ASSERT_TRUE(apply_watermark(grey, 8, 8, m));
  EXPECT_EQ(grey[(7 * 8 + 7) * 3], 250 * 257);  // light ink over mid-grey
  EXPECT_EQ(grey[0], 32768);
}

TEST(Watermark, RefusalsLeaveThePixelsAlone) {
  test::TempFolder dir;
  std::vector<std::uint16_t> px(8 * 8 * 3, 1234);
  const auto before = px;
  Watermark m;
  m.light = png_rgba(2, 2, {1, 2, 3, 255});
  auto r = apply_watermark(px, 8, 8, m);  // dark empty
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("watermark: ")) << r.error();
  m.light.clear();
  m.image = (dir / "missing.png").string();
  r = apply_watermark(px, 8, 8, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Watermark image “" + *m.image + "”: No such file or directory");
  m.image = (dir / "logo.gif").string();
  r = apply_watermark(px, 8, 8, m);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Watermark image “")) << r.error();
  EXPECT_EQ(px, before);
}

TEST(Watermark, LogoScaledToItsWidthKeepingTheAspect) {
  test::TempFolder dir;
  const auto bytes = png_rgba(100, 50, {255, 0, 0, 255});
  const auto logo = dir / "logo.png";
  FILE* f = std::fopen(logo.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::vector<std::uint16_t> px(100 * 100 * 3, 0);
  Watermark m;
  m.image = logo.string();
  m.image_width = 25;
  m.margin = 0;
  m.logo_pos = "tl";
  ASSERT_TRUE(apply_watermark(px, 100, 100, m));
  // 25 x 13 (12.5 rounded away from zero) at the top left.
  EXPECT_EQ(px[(12 * 100 + 24) * 3], 65535);
  EXPECT_EQ(px[(13 * 100 + 0) * 3], 0);
  EXPECT_EQ(px[(0 * 100 + 25) * 3], 0);
  // A logo that cannot fit is skipped before any resampling; imageWidth 0 gives 1 x 1.
  m.image_width = 1000;
  std::vector<std::uint16_t> untouched(100 * 100 * 3, 0);
  ASSERT_TRUE(apply_watermark(untouched, 100, 100, m));
  EXPECT_EQ(untouched, std::vector<std::uint16_t>(100 * 100 * 3, 0));
  m.image_width = 0;
  ASSERT_TRUE(apply_watermark(untouched, 100, 100, m));
  EXPECT_EQ(untouched[0], 65535);
  EXPECT_EQ(untouched[3], 0);
  // A tall logo at width 0 is 1 x 1 as well, not 1 pixel wide and twice as high.
  const auto tall = png_rgba(50, 100, {255, 0, 0, 255});
  f = std::fopen(logo.c_str(), "wb");
  std::fwrite(tall.data(), 1, tall.size(), f);
  std::fclose(f);
  std::vector<std::uint16_t> dot(100 * 100 * 3, 0);
  ASSERT_TRUE(apply_watermark(dot, 100, 100, m));
  EXPECT_EQ(dot[0], 65535);
  EXPECT_EQ(dot[100 * 3], 0);
}

}  // namespace
}  // namespace lq::app
