#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "lq/core/adjust/lut.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/core/restore.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/simd_levels.h"

namespace lq::core {
namespace {

std::string base64(const std::vector<std::uint8_t>& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t n = (b[i] << 16) | ((i + 1 < b.size() ? b[i + 1] : 0) << 8) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < b.size() ? a[n & 63] : '=';
  }
  return out;
}

// A table whose grid point (r, g, b) holds values derived from `seed`, as its text form.
std::string lut_text(std::size_t n, std::uint16_t seed, const std::string& size_field = "", std::size_t drop = 0) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < n * n * n * 3; ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(seed + i * 257);
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  bytes.resize(bytes.size() - drop);
  return "lut1;" + (size_field.empty() ? std::to_string(n) : size_field) + ";" + base64(bytes);
}

TEST(LutText, KeyAndBase64) {
  EXPECT_EQ(lut_key(""), 735455236727589u);
  EXPECT_EQ(decode_base64_skipping("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(decode_base64_skipping("TW\r\nF u;="), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(decode_base64_skipping("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  EXPECT_EQ(decode_base64_skipping("TQ=="), (std::vector<std::uint8_t>{'M'}));
  EXPECT_EQ(decode_base64_skipping("T").size(), 1u);
  EXPECT_TRUE(decode_base64_skipping("!!??").empty());
}

TEST(LutText, ParsingRules) {
  const auto t = parse_lut_text(lut_text(3, 1000));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size, 3u);
  ASSERT_EQ(t->values.size(), 81u);
  EXPECT_EQ(t->values[0], 1000.0f / 65535.0f);
  EXPECT_EQ(t->values[1], 1257.0f / 65535.0f);

  EXPECT_TRUE(parse_lut_text(lut_text(2, 0, "+2")));
  for (const char* size : {"1", "65", "-3", "+", "2x", "0002", "99999999999999999999999"}) {
    const auto parsed = parse_lut_text(lut_text(2, 0, size));
    EXPECT_EQ(parsed != nullptr, std::string(size) == "0002") << size;
  }
  EXPECT_FALSE(parse_lut_text(lut_text(2, 0, "", 1)));   // one byte short
  EXPECT_TRUE(parse_lut_text(lut_text(2, 0) + "QUJD"));  // extra bytes ignored
  EXPECT_FALSE(parse_lut_text("lut2;2;" + std::string(64, 'A')));
  EXPECT_FALSE(parse_lut_text("lut1;2"));
  EXPECT_FALSE(parse_lut_text("lut1;;" + std::string(64, 'A')));
  EXPECT_FALSE(parse_lut_text(""));
  // Line breaks inside the payload decode the same.
  std::string broken = lut_text(3, 7);
  for (std::size_t i = 20; i < broken.size(); i += 40) broken.insert(i, "\n ");
  EXPECT_EQ(parse_lut_text(broken)->values, t ? parse_lut_text(lut_text(3, 7))->values : std::vector<float>{});
  // A payload far longer than the table needs is refused before it is decoded.
  EXPECT_FALSE(parse_lut_text(lut_text(2, 0) + std::string(1 << 20, 'A')));
}

TEST(LutText, ReadsThePagesWriter) {
  // Written by the page's encodeLut for these 24 values.
  const double values[24] = {0,         0.1,     0.2,     0.3,  0.4,  0.5,   0.6,   0.7,  0.8,  0.9,  1,    0.123456,
                             0.5000076, 0.99999, 0.00001, 0.25, 0.75, 0.333, 0.666, 0.05, 0.95, 0.45, 0.55, 0.65};
  const auto t = parse_lut_text("lut1;2;AACaGTMzzUxmZgCAmZkzs8zMZub//5sfAID+/wEAAED/vz9VfqrNDDLzM3PMjGam");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->values.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ(t->values[i], static_cast<float>(std::round(values[i] * 65535.0)) / 65535.0f) << i;
}

TEST(LutCache, RegistersFindsAndEmptiesAtSeventeen) {
  const std::string first = lut_text(2, 1);
  const auto [key, table] = take_lut(first);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(key, lut_key(first));
  const auto held = find_lut(static_cast<double>(key) + 0.75);  // fractions dropped
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(find_lut(0.5), nullptr);
  EXPECT_EQ(find_lut(std::nan("")), nullptr);
  EXPECT_EQ(take_lut("").table, nullptr);
  EXPECT_EQ(take_lut("lut1;2;AAAA").table, nullptr);

  // Fill the cache with 16 tables, then one more empties it.
  for (std::uint16_t s = 2; s <= 17; ++s) ASSERT_NE(take_lut(lut_text(2, s)).table, nullptr);
  EXPECT_EQ(find_lut(static_cast<double>(key)), nullptr);
  EXPECT_NE(find_lut(static_cast<double>(lut_key(lut_text(2, 17)))), nullptr);
  EXPECT_EQ(held->size, 2u);  // a render's own reference survives the emptying
  EXPECT_NE(take_lut(first).table, nullptr);
  EXPECT_NE(find_lut(static_cast<double>(key)), nullptr);
}

TEST(LutCache, ConcurrentRegistration) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = lut_text(2, static_cast<std::uint16_t>(100 + (t * 50 + i) % 40));
        const auto [key, table] = take_lut(text);
        EXPECT_NE(table, nullptr);
        (void)find_lut(static_cast<double>(key));
      }
    });
  for (auto& th : threads) th.join();
}

// The text of a table whose grid point (r, g, b) holds f(r / D, g / D, b / D), quantised to 16 bits.
template <class F>
std::string table_text(std::size_t n, F&& f) {
  std::vector<std::uint8_t> bytes;
  const double d = static_cast<double>(n - 1);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) {
        const Rgb out = f(r / d, g / d, b / d);
        for (double v : {out.r, out.g, out.b}) {
          const auto q = static_cast<std::uint16_t>(std::lround(clamp01(v) * 65535.0));
          bytes.push_back(static_cast<std::uint8_t>(q));
          bytes.push_back(static_cast<std::uint8_t>(q >> 8));
        }
      }
  return "lut1;" + std::to_string(n) + ";" + base64(bytes);
}

Rgb identity(double r, double g, double b) { return {r, g, b}; }

// Pixels spread over the cube (linear values), alpha varied and out of range.
RgbaImage colour_image() {
  RgbaImage img = new_image(17, 13);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.pixels[4 * i] = static_cast<float>((i * 37 % 101) / 100.0);
    img.pixels[4 * i + 1] = static_cast<float>((i * 53 % 97) / 96.0);
    img.pixels[4 * i + 2] = static_cast<float>((i * 11 % 89) / 88.0);
    img.pixels[4 * i + 3] = static_cast<float>(i % 5) * 0.6f - 0.5f;
  }
  return img;
}

TEST(LutLookup, IdentityReturnsTheInputWithin16BitQuantisation) {
  for (std::size_t n : {2u, 17u, 33u}) {
    const auto table = parse_lut_text(table_text(n, identity));
    ASSERT_TRUE(table);
    RgbaImage img = colour_image();
    const RgbaImage before = img;
    apply_lut(*table, img, 1.0);
    for (std::size_t i = 0; i < img.pixel_count(); ++i) {
      for (std::size_t c = 0; c < 3; ++c)
        ASSERT_NEAR(srgb_encode(img.pixels[4 * i + c]), srgb_encode(before.pixels[4 * i + c]), 1.0 / 65535.0)
            << n << " " << i;
      ASSERT_EQ(img.pixels[4 * i + 3], before.pixels[4 * i + 3]);  // alpha untouched, even out of range
    }
  }
}

TEST(LutLookup, StrengthMixesInEncodedValues) {
  // Every colour looks up to (0.9, 0.1, 0.5) encoded.
  const auto table = parse_lut_text(table_text(5, [](double, double, double) { return Rgb{0.9, 0.1, 0.5}; }));
  ASSERT_TRUE(table);
  const double lut[3] = {std::lround(0.9 * 65535) / 65535.0, std::lround(0.1 * 65535) / 65535.0,
                         std::lround(0.5 * 65535) / 65535.0};
  struct Case {
    double strength, used;
  };
  for (const Case k : {Case{0.5, 0.5}, Case{1.0, 1.0}, Case{1.7, 1.0}, Case{-3.0, 0.0},
                       Case{std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
    RgbaImage img = colour_image();
    img.pixels[0] = 1.8f;   // above 1: clamped before the lookup
    img.pixels[1] = -0.3f;  // below 0
    img.pixels[2] = std::numeric_limits<float>::infinity();
    const RgbaImage before = img;
    apply_lut(*table, img, k.strength);
    for (std::size_t i = 0; i < img.pixel_count(); ++i)
      for (std::size_t c = 0; c < 3; ++c) {
        const double m = srgb_encode(before.pixels[4 * i + c]);
        const double want = srgb_decode(m + (static_cast<float>(lut[c]) - m) * k.used);
        ASSERT_NEAR(img.pixels[4 * i + c], want, 1e-6) << k.strength << " " << i << " " << c;
      }
    // Strength 0 still clamps every channel into 0..1.
    if (k.used == 0.0) {
      EXPECT_EQ(img.pixels[0], 1.0f);
      EXPECT_EQ(img.pixels[1], 0.0f);
      EXPECT_EQ(img.pixels[2], 0.0f);
    }
  }
}

// At the top edge (and above it) a coordinate lies in the last cell with fraction 1: a cell that
// began at the last grid point would reach one point past the table.
TEST(LutLookup, TheTopEdgeIsTheLastCellWithFractionOne) {
  for (const std::int32_t n : {2, 3, 17, 33, 64}) {
    const double d = n - 1;
    struct Case {
      double x;
      std::int32_t index;
      double t;
    };
    for (const Case c : {Case{1.0, n - 2, 1.0}, Case{7.5, n - 2, 1.0}, Case{(n - 2) / d, n - 2, 0.0}, Case{0.0, 0, 0.0},
                         Case{-1.0, 0, 0.0}}) {
      const LutCell cell = lut_grid_cell(c.x, n);
      EXPECT_EQ(cell.index, c.index) << "n " << n << ", x " << c.x;
      EXPECT_NEAR(cell.t, c.t, 1e-12) << "n " << n << ", x " << c.x;
    }
  }
}

// The lookup runs in vectors at each level. Tables of the smallest, a middle and the largest
// grid, with values from a seed (no smooth curve hides a wrong cell), over a textured picture
// with values out of range in a few places, at full and part strength: pinned checksums.
class LutLookupAtLevel : public testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(LutLookupAtLevel);

TEST_P(LutLookupAtLevel, KeepsItsBits) {
  struct Case {
    std::size_t n;
    double strength;
    std::uint64_t expected;
  };
  const Case cases[] = {{2, 1.0, 0x3b4649179bffcabull},
                        {17, 0.65, 0xc2933e524ae7c18eull},
                        {33, 1.0, 0x8b6a84cd4059bcbeull},
                        {64, 0.3, 0xb10f242d618948f9ull}};
  RgbaImage picture = testing::textured_picture(301, 7);
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY, -0.5f, 3.0f, 1e-40f, -0.0f, 1.0f};
  for (std::size_t i = 0; i < 24; ++i) picture.pixels[(i * 173) % picture.pixels.size()] = odd[i % 8];
  for (const Case& c : cases) {
    const auto table = parse_lut_text(lut_text(c.n, static_cast<std::uint16_t>(c.n * 977)));
    ASSERT_TRUE(table) << c.n;
    RgbaImage img = picture;
    apply_lut(*table, img, c.strength);
    const std::uint64_t sum = testing::bits_checksum(img.pixels);
    EXPECT_EQ(sum, c.expected) << c.n << std::hex << " got 0x" << sum;
  }
}

StepDto lut_step(const std::string& text, double strength = 100) {
  const std::string doc = R"([{"effectId":"filter.lut","enabled":true,"opacity":1,"parameters":{"lut":")" + text +
                          R"(","lutName":"look","strength":)" + std::to_string(strength) + "}}]";
  auto steps = parse_steps_json(doc);
  EXPECT_TRUE(steps);
  return steps ? steps->front() : StepDto{};
}

TEST(LutStep, RendersTheStepsOwnTable) {
  const RgbaImage img = colour_image();
  // Red halved by the table, at strength 50 %: three quarters of the encoded red.
  const std::string halve = table_text(9, [](double r, double g, double b) { return Rgb{r / 2, g, b}; });
  const auto out = render_recipe(img, std::vector{lut_step(halve, 50)}, {}, nullptr);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    ASSERT_NEAR(srgb_encode(out->pixels[4 * i]), 0.75 * srgb_encode(img.pixels[4 * i]), 2e-5) << i;
    ASSERT_EQ(out->pixels[4 * i + 3], img.pixels[4 * i + 3]);
  }

  // A step that carries only a number under "lutKey" renders no table, not even the clamp.
  RgbaImage wild = colour_image();
  wild.pixels[0] = 2.5f;
  const std::string key = std::to_string(lut_key(halve));
  auto numeric = parse_steps_json(R"([{"effectId":"filter.lut","enabled":true,"opacity":1,"parameters":{"lutKey":)" +
                                  key + "}}]");
  ASSERT_TRUE(numeric);
  EXPECT_FALSE(numeric->front().parameters.contains("lutKey"));
  const auto same = render_recipe(wild, *numeric, {}, nullptr);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, wild.pixels);
  // The same with a table text that does not parse.
  const auto bad = render_recipe(wild, std::vector{lut_step("lut1;2;AAAA")}, {}, nullptr);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pixels, wild.pixels);
}

TEST(LutStep, EveryTableOfARenderWithMoreTablesThanTheCacheHolds) {
  // Twenty distinct tables, each shifting the encoded colour up by a little more than 0.01.
  std::vector<StepDto> steps;
  double total = 0.0;
  for (int i = 0; i < 20; ++i) {
    const double shift = 0.01 + i * 0.0001;
    total += shift;
    steps.push_back(lut_step(table_text(3, [&](double r, double g, double b) {
      return Rgb{r + shift, g + shift, b + shift};
    })));
  }
  // Reading the last four emptied the cache: the first tables are no longer found by key.
  EXPECT_EQ(find_lut(steps.front().parameters.at("lutKey")), nullptr);
  RgbaImage img = new_image(4, 4);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>(srgb_decode(0.2));
  const auto out = render_recipe(img, steps, {}, nullptr);
  ASSERT_TRUE(out);
  // The shift is linear, so the lookups are exact up to the 16-bit steps of the tables.
  EXPECT_NEAR(srgb_encode(out->pixels[0]), 0.2 + total, 20 * 1e-5);
}

}  // namespace
}  // namespace lq::core
