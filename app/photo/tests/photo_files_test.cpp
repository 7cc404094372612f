// Profiles with stray bytes, profiles a PNG cannot carry, the
// picture decoders for marks and logos, and Lanczos resampling.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lq/app/photo.h"
#include "lq/testing/expected.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

// n counts pixels, not samples: grey(64, v) holds 192 values, enough for 8 x 8 RGB.
std::vector<std::uint16_t> grey(std::size_t n, std::uint16_t v) { return std::vector<std::uint16_t>(n * 3, v); }

TEST(PhotoFiles, ProfileWithStrayBytesIsTrimmedAndCarriedIntoPng) {
  LQ_REQUIRE_FIXTURE(adobe, std::string(test::kIcc) + "/colord/AdobeRGB1998.icc");
  test::TempDir dir;
  std::vector<std::uint8_t> icc = test::read_bytes(adobe);
  const std::size_t declared = icc.size();
  // Four bytes beyond the length the profile has by itself; after the round trip through the JPEG
  // they must be gone, or the PNG further down would get them too.
  icc.insert(icc.end(), {0, 0, 0, 7});
  PhotoMeta meta;
  meta.colour.icc = icc;
  ASSERT_TRUE(write_photo((dir / "a.jpg").string(), 8, 8, grey(64, 30000), 8, meta));
  auto photo = read_photo((dir / "a.jpg").string());
  ASSERT_TRUE(photo) << photo.error();
  ASSERT_TRUE(photo->meta.colour.icc);
  EXPECT_EQ(photo->meta.colour.icc->size(), declared);
  // Writes from the photo's own pixel buffer, along with the meta as read, so the profile that
  // reaches the PNG is the trimmed one.
  ASSERT_TRUE(write_photo_in_place((dir / "a.png").string(), 8, 8, photo->image.pixels, 8, photo->meta));
  auto png = read_photo((dir / "a.png").string());
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(png->meta.colour.icc);
  EXPECT_EQ(png->meta.colour.icc->size(), declared);
}

TEST(PhotoFiles, ProfileThePngWriterRefusesFailsTheWrite) {
  LQ_REQUIRE_FIXTURE(gray, std::string(test::kIcc) + "/Gray.icc");
  test::TempDir dir;
  PhotoMeta meta;
  meta.colour.icc = test::read_bytes(gray);  // a grey profile cannot tag an RGB PNG
  // An earlier file under the target's name: the failed write must leave these three bytes, and
  // the folder must hold this one entry afterwards.
  test::write_bytes(dir / "t.png", {'o', 'l', 'd'});
  auto r = write_photo((dir / "t.png").string(), 4, 4, grey(16, 100), 8, meta);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The photo's colour profile cannot be stored in a PNG file")) << r.error();
  EXPECT_EQ(test::read_bytes(dir / "t.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary
}

TEST(PhotoFiles, MarksDecodeToRgba8) {
  test::TempDir dir;
  ASSERT_TRUE(write_photo((dir / "m.tif").string(), 3, 2, grey(6, 65535), 16, PhotoMeta{}));
  auto m = read_rgba8_file((dir / "m.tif").string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->width, 3u);
  // 3 x 2 pixels of four bytes: 16-bit white comes down to 255, and the alpha the file does not
  // have is filled in as opaque.
  EXPECT_EQ(m->pixels, std::vector<std::uint8_t>(24, 255));
  EXPECT_FALSE(read_rgba8_file((dir / "m.gif").string()));
  EXPECT_FALSE(decode_png_rgba8(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(PhotoFiles, LanczosResize) {
  // grey(3, 1) holds 9 samples where 2 x 2 pixels need 12.
  EXPECT_EQ(error_of(resize_rgb16(grey(3, 1), 2, 2, 1, 1)), "resize: bad buffer");
  auto same = resize_rgb16(grey(4, 9), 2, 2, 2, 2);
  EXPECT_EQ(*same, grey(4, 9));
  // A flat picture stays flat at any size; values never leave the sample range.
  auto flat = resize_rgb16(grey(100 * 60, 40000), 100, 60, 33, 17);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, grey(33 * 17, 40000));
  std::vector<std::uint16_t> edge(20 * 20 * 3);
  // i / 3 is the pixel and its remainder by 20 the column: the ten left columns are black, the ten
  // right ones white. Lanczos weights go negative beside such an edge, so results must be clamped,
  // not wrapped.
  for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = (i / 3) % 20 < 10 ? 0 : 65535;
  auto up = resize_rgb16(edge, 20, 20, 57, 31);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->size(), 57u * 31 * 3);
  EXPECT_EQ((*up)[0], 0);
  // The last pixel of the first row, column 56 of 57.
  EXPECT_EQ((*up)[56 * 3], 65535);
  Rgba8Image logo{2, 1, {255, 0, 0, 255, 255, 0, 0, 255}};
  auto r = resize_rgba8(logo, 5, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels.size(), 5u * 3 * 4);
  EXPECT_EQ(r->pixels[0], 255);
  // An opaque logo stays opaque: alpha is resampled with the colours and must not fall off at the
  // border.
  EXPECT_EQ(r->pixels[3], 255);
}

}  // namespace
}  // namespace lq::app
