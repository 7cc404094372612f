/*
 * Tests the image buffers, the sRGB tables, the 8-bit encoder, the area-average downscale, region
 * copies, the parallel loops and the numeric helpers. Optimised paths are held against a simpler
 * reference: the downscale against a literal double-precision average, each SIMD level against the
 * plain one, the threshold encoder against its formula, and parallel runs against a single thread.
 * Several of these comparisons are exact, so a change in rounding or summation can fail them even
 * when the picture looks the same.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/testing/simd_levels.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;
using lq::images::sample_ramps;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The area average written out literally, for comparison.
std::vector<double> naive_area_average(const Rgb16Image& s, std::size_t w) {
  // Samples are decoded before they are summed, so the average is taken in linear light.
  const auto& lut = srgb16_to_linear_table();
  const std::size_t W = s.width, H = s.height;
  // The height keeps the aspect ratio but never drops to 0: 1000 x 3 at width 7 gives 0.021, which
  // rounds to 0 and becomes 1.
  const std::size_t h = std::max<std::size_t>(1,
                                              static_cast<std::size_t>(std::round(double(H) * double(w) / double(W))));
  const double sx = double(W) / double(w), sy = double(H) / double(h);
  std::vector<double> out(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // The output pixel's footprint in source coordinates. Its edges usually fall inside source
      // pixels.
      const double x0 = x * sx, x1 = x0 + sx, y0 = y * sy, y1 = y0 + sy;
      double sum[3] = {}, ws = 0;
      for (std::size_t r = std::size_t(std::floor(y0)); double(r) < y1 && r < H; ++r)
        for (std::size_t c = std::size_t(std::floor(x0)); double(c) < x1 && c < W; ++c) {
          // The weight is the overlap in x times the overlap in y. From 64 to 63 columns a
          // footprint is 1.0159 wide, so the first one takes column 0 with 1 and column 1 with
          // 0.0159.
          const double wt = std::max(0.0, std::min(x1, c + 1.0) - std::max(x0, double(c))) *
                            std::max(0.0, std::min(y1, r + 1.0) - std::max(y0, double(r)));
          for (int k = 0; k < 3; ++k) sum[k] += wt * lut[s.pixels[(r * W + c) * 3 + k]];
          ws += wt;
        }
      // Dividing by the weights actually gathered keeps the average right where the footprint is
      // cut off at the picture's border. The small floor prevents a division by zero.
      for (int k = 0; k < 3; ++k) out[(y * w + x) * 3 + k] = sum[k] / std::max(ws, 1e-12);
    }
  return out;
}

TEST(ImageBuffers, ConstructorsCheckTheirInvariants) {
  EXPECT_THROW(new_image(0, 5), Panic);
  // Each buffer here is one value short: 2 x 2 RGBA needs 16, 2 x 2 RGB needs 12 and a 3 x 3 plane
  // needs 9.
  EXPECT_THROW(RgbaImage(2, 2, std::vector<float>(15)), Panic);
  EXPECT_THROW(wrap_rgb16(2, 2, Samples16(11)), Panic);
  EXPECT_THROW(Plane(3, 3, std::vector<float>(8)), Panic);
  // The panic's text, or a note that there was none.
  const auto panic_text = [](const auto& make) -> std::string {
    try {
      make();
    } catch (const Panic& p) {
      return p.what();
    }
    return "(no panic)";
  };
  EXPECT_EQ(panic_text([] { RgbaImage(2, 2, std::vector<float>(3)); }), "Expected RGBA data of width*height*4 values.");
  EXPECT_EQ(panic_text([] { new_image(1, 0); }), "Image dimensions must be positive.");
  EXPECT_EQ(panic_text([] { new_image(0, 5); }), "Image dimensions must be positive.");
  // Sizes whose product overflows cannot match any buffer.
  EXPECT_THROW(RgbaImage(SIZE_MAX / 2, 4, std::vector<float>(8)), Panic);
  // A zero-sized source is accepted by the wrapper.
  EXPECT_NO_THROW(wrap_rgb16(0, 0, {}));
  const RgbaImage z = new_image(2, 1);
  // A new image is zero in every channel, alpha included, so it starts out transparent.
  for (float v : z.pixels) EXPECT_EQ(v, 0.0f);
}

TEST(ImageBuffers, RegionsOutsideThePictureAreRefused) {
  const Rgb16Image s = sample_ramps(8, 6, 977, 131, 4099);
  // The rectangle starts at column 4 and is 5 wide, so it ends at 9 in a picture 8 wide.
  EXPECT_THROW(source_region(s, {4, 0, 5, 1}), Panic);
  // SIZE_MAX + 2 wraps round to 1, so a bounds check that simply added the two would accept this
  // rectangle.
  EXPECT_THROW(source_region(s, {SIZE_MAX, 0, 2, 1}), Panic);
  const RgbaImage img = new_image(4, 4);
  EXPECT_THROW(crop_image(img, 3, 3, 2, 1), Panic);
  EXPECT_THROW(image_from_srgb8(std::vector<std::uint8_t>(11), 2, 2, 3), Panic);
  EXPECT_THROW(image_from_srgb8(std::vector<std::uint8_t>(16), 2, 2, 2), Panic);
}

TEST(ColourTables, ValuesAtTheirEdges) {
  // The table has an entry for 1.0 itself at index 65536. Its value is the largest float below 1,
  // so an encoded white is not exactly 1.
  EXPECT_EQ(linear_to_srgb_table()[65536], 0.99999994f);
  EXPECT_EQ(linear_to_srgb_lookup(1.0f), 0.99999994f);
  // NaN has no valid table index and must give 0.
  EXPECT_EQ(linear_to_srgb_lookup(kNaN), 0.0f);
  EXPECT_EQ(srgb16_to_linear_table()[65535], 1.0f);
  EXPECT_EQ(srgb16_to_linear_table_single()[65535], 1.0f);
  EXPECT_EQ(srgb16_to_linear_table()[0], 0.0f);
  // Code 1000 sits on the linear branch (v / 12.92); 40000 on the power branch.
  EXPECT_FLOAT_EQ(srgb16_to_linear_table()[1000], float(1000.0 / 65535.0 / 12.92));
  EXPECT_FLOAT_EQ(srgb16_to_linear_table()[40000], float(std::pow((40000.0 / 65535.0 + 0.055) / 1.055, 2.4)));
  // The single-precision table may differ slightly from the other one in the middle of the range,
  // so only closeness is asked for. At full scale both give exactly 1.
  EXPECT_NEAR(srgb16_to_linear_table_single()[40000], srgb16_to_linear_table()[40000], 1e-6);
}

TEST(ColourTables, BuiltOnceWhenManyThreadsAskTogether) {
  std::vector<std::thread> threads;
  std::vector<const float*> seen(8);
  // Odd threads ask for the decoding table and even ones for the encoding table. Each writes its
  // own slot, so the vector needs no lock, and it is read only after the joins.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { seen[t] = t % 2 ? srgb16_to_linear_table().data() : linear_to_srgb_table().data(); });
  for (auto& t : threads) t.join();
  // Comparing with slot 0 or 1 by parity shows that all who asked for the same table got the same
  // storage.
  for (int t = 2; t < 8; ++t) EXPECT_EQ(seen[t], seen[t % 2]);
}

TEST(EightBit, EncodesWithClampsAndRoundingAwayFromZero) {
  RgbaImage img = new_image(6, 1);
  // Infinity in a colour channel encodes to 0 like NaN, while a finite value above 1 clamps to
  // 255. Alpha is scaled without the sRGB curve: 0.5 gives 127.5 and so 128 as alpha, but 188 as a
  // colour. An alpha of 0.002 gives 0.51 and so 1.
  const float values[6][4] = {{kNaN, kInf, 1.5f, 0.5f},        {-0.2f, 0.0f, 1.0f, kNaN},
                              {-kInf, 0.5f, 0.0031308f, 1.5f}, {0.2140411f, 0.2140411f, 0.2140411f, 0.4980392f},
                              {1e-9f, 0.f, 0.f, -1.f},         {0.f, 0.f, 0.f, 0.002f}};
  for (int p = 0; p < 6; ++p)
    for (int c = 0; c < 4; ++c) img.pixels[p * 4 + c] = values[p][c];
  const auto b = image_to_8bit(img, 4);
  const std::uint8_t expected[24] = {0,   0,   255, 128, 0, 0, 255, 0, 0, 188, 10, 255,
                                     127, 127, 127, 127, 0, 0, 0,   0, 0, 0,   0,  1};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(b[i], expected[i]) << "byte " << i;
  const auto rgb = image_to_8bit(img, 3);
  // Three channels drop the alpha: 6 pixels give 18 bytes, and bytes 3 and 5 are the second
  // pixel's red and blue.
  ASSERT_EQ(rgb.size(), 18u);
  EXPECT_EQ(rgb[3], 0);
  EXPECT_EQ(rgb[5], 255);
}

// Each level's path gives the plain path's bytes for every kind of value in every channel, with
// and without alpha, and for every count of pixels left over at the end of a chunk.
class EightBitAtLevel : public lq::core::testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(EightBitAtLevel);

TEST_P(EightBitAtLevel, EncodesAsThePlainPath) {
  std::vector<float> v;
  // The bit patterns of non-negative floats rise with their values, so counting from 0 up to this
  // pattern walks through 0..1 in order.
  const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
  // The counter has 64 bits because a 32-bit one would wrap before it could pass the limit, and
  // the loop would not end. The stride also lands on negative values, infinities and NaNs.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65521)
    v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  for (std::uint32_t bits = 0; bits <= one; bits += 4093) v.push_back(std::bit_cast<float>(bits));
  // Around the float where each byte starts, and around the alpha's half steps.
  for (int b = 1; b < 256; ++b) {
    // A byte b begins where the encoded value reaches b - 0.5 steps. For colours that point is
    // decoded to linear, for alpha it is used as it is.
    const float edge = static_cast<float>(srgb_decode((b - 0.5) / 255.0));
    const float half = static_cast<float>((b - 0.5) / 255.0);
    for (float f : {edge, half})
      for (int k = -3; k <= 3; ++k) v.push_back(std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) + k));
  }
  v.insert(v.end(),
           {kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f, 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f),
            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), -1e-30f});
  // Each value once in each of the four channels.
  std::vector<float> px;
  for (int shift = 0; shift < 4; ++shift)
    for (std::size_t i = 0; i < v.size(); ++i) px.push_back(v[(i + shift) % v.size()]);
  // The short counts leave pixels over after whole vectors, which the long run alone may not do.
  for (std::size_t pixels : {px.size() / 4, std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{7}}) {
    RgbaImage img(pixels, 1, Floats(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(pixels * 4)));
    for (std::size_t channels : {3u, 4u}) {
      const Bytes fast = image_to_8bit(img, channels);
      Bytes plain;
      {
        // The plain level is held only inside this block, so the next round's fast call runs at
        // the level under test again.
        const lq::core::testing::ScopedSimdLevel held(lq::SimdLevel::plain);
        plain = image_to_8bit(img, channels);
      }
      ASSERT_EQ(fast.size(), plain.size());
      for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(fast[i], plain[i]) << "value " << img.pixels[i / channels * 4 + i % channels] << ", " << channels
                                     << " channels";
    }
  }
}

TEST(EightBit, DecodeThenEncodeIsTheIdentityOnEveryByte) {
  std::vector<std::uint8_t> bytes(256 * 3);
  // Dividing by 3 makes each pixel a grey, so the 256 pixels hold every byte value in all three
  // channels.
  for (int i = 0; i < 256 * 3; ++i) bytes[i] = static_cast<std::uint8_t>(i / 3);
  const RgbaImage img = image_from_srgb8(bytes, 256, 1, 3);
  for (std::size_t p = 0; p < 256; ++p) EXPECT_EQ(img.pixels[p * 4 + 3], 1.0f);
  const auto back = image_to_8bit(img, 3);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()));
  const std::uint8_t rgba[4] = {255, 0, 128, 51};
  const RgbaImage one = image_from_srgb8(rgba, 1, 1, 4);
  EXPECT_EQ(one.pixels[0], 1.0f);
  // Alpha is only divided by 255 and not decoded: 51 becomes 0.2.
  EXPECT_EQ(one.pixels[3], 51.0f / 255.0f);
}

TEST(AreaAverage, SourceToWidthMatchesTheFormula) {
  // The expected heights cover rounding up (66.67 to 67), rounding down (1.34 to 1), the minimum
  // of 1 (from 0.021) and a tall picture (16).
  struct Case {
    std::size_t W, H, w, expect_h;
  } cases[] = {{300, 200, 100, 67}, {97, 13, 10, 1}, {64, 64, 63, 63}, {1000, 3, 7, 1}, {5, 40, 2, 16}};
  for (const auto& c : cases) {
    const Rgb16Image s = sample_ramps(c.W, c.H, 977, 131, 4099);
    const RgbaImage out = source_to_width(s, c.w);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.expect_h) << c.W << "x" << c.H;
    const auto ref = naive_area_average(s, c.w);
    for (std::size_t i = 0; i < out.pixel_count(); ++i) {
      // The reference is computed in double and narrowed to float only here, and the match is
      // exact. Changing the precision or the order of the sums in source_to_width can therefore
      // break it.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out.pixels[i * 4 + k], float(ref[i * 3 + k])) << i;
      ASSERT_EQ(out.pixels[i * 4 + 3], 1.0f);
    }
  }
}

TEST(AreaAverage, ThreeThousandByTwoThousandToOneThousand) {
  // Only the size matters here: 667 = round(666.67) rows, each footprint 3 x 2.9985.
  const Rgb16Image s = wrap_rgb16(3000, 2000, Samples16(3000 * 2000 * 3, 30000));
  const RgbaImage out = source_to_width(s, 1000);
  EXPECT_EQ(out.width, 1000u);
  EXPECT_EQ(out.height, 667u);
  // This is the bottom right pixel, whose footprint ends at the source's border. In a flat picture
  // it must still give the source's own value.
  EXPECT_FLOAT_EQ(out.pixels[(666 * 1000 + 999) * 4], srgb16_to_linear_table()[30000]);
}

TEST(AreaAverage, RequestsOutsideTheRangeGiveFullSize) {
  const Rgb16Image s = sample_ramps(9, 7, 977, 131, 4099);
  const RgbaImage full = source_region(s, {0, 0, 9, 7});
  // Width 0, the source's own width and a larger width all return the full picture, so nothing is
  // ever enlarged.
  for (std::size_t w : {std::size_t{0}, std::size_t{9}, std::size_t{40}})
    EXPECT_EQ(source_to_width(s, w).pixels, full.pixels);
  EXPECT_EQ(source_to_long_side(s, 9).pixels, full.pixels);
  // Unlike a width of 0, a long side of 0 does not mean full size: it gives the smallest picture.
  EXPECT_EQ(source_to_long_side(s, 0).width, 1u);
  EXPECT_EQ(source_to_long_side(s, 4).width, 4u);
  const Rgb16Image tall = sample_ramps(7, 9, 977, 131, 4099);
  EXPECT_EQ(source_to_long_side(tall, 4).width, 3u);  // round(4 * 7 / 9) = round(3.11)

  const RgbaImage img = flat(9, 7, 0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(downscale_to_width(img, 0).pixels, img.pixels);
  EXPECT_EQ(downscale_to_width(img, 12).pixels, img.pixels);
}

TEST(AreaAverage, DownscaleAveragesAlphaToo) {
  RgbaImage img = flat(4, 2, 1.0f, 0.0f, 0.5f, 1.0f);
  // Alpha becomes 0 in columns 2 and 3 of both rows. At half width the left output pixel covers
  // only opaque pixels and the right one only transparent ones.
  for (std::size_t y = 0; y < 2; ++y) img.row(y)[4 * 2 + 3] = img.row(y)[4 * 3 + 3] = 0.0f;
  const RgbaImage out = downscale_to_width(img, 2);
  ASSERT_EQ(out.height, 1u);
  EXPECT_EQ(out.pixels[3], 1.0f);
  EXPECT_EQ(out.pixels[7], 0.0f);
  EXPECT_EQ(out.pixels[2], 0.5f);
  const RgbaImage wide = downscale_to_width(flat(3000, 2, 0.25f, 0.25f, 0.25f, 1.0f), 10);
  // 2 * 10 / 3000 rounds to 0, so the minimum height of 1 applies here as well.
  EXPECT_EQ(wide.height, 1u);
  EXPECT_FLOAT_EQ(wide.pixels[0], 0.25f);
}

TEST(Regions, SourceRegionAndCropCopyTheRectangle) {
  const Rgb16Image s = sample_ramps(10, 8, 977, 131, 4099);
  const RgbaImage whole = source_region(s, {0, 0, 10, 8});
  const RgbaImage part = source_region(s, {3, 2, 4, 5});
  const RgbaImage cropped = crop_image(whole, 3, 2, 4, 5);
  EXPECT_EQ(part.pixels, cropped.pixels);
  // The region's first pixel is column 3 of row 2, so its red is sample (2 * 10 + 3) * 3 = 69 of
  // the source.
  EXPECT_EQ(part.pixels[0], srgb16_to_linear_table()[s.pixels[(2 * 10 + 3) * 3]]);
}

TEST(Parallel, SerialAndParallelRunsAgree) {
  const Rgb16Image s = sample_ramps(333, 217, 977, 131, 4099);
  const RgbaImage parallel = source_to_width(s, 101);
  // The limit lasts until the end of the test, so the parallel result has to be computed before
  // this line. The reduction below runs under the limit too.
  par::ThreadLimit one(1);
  EXPECT_EQ(par::thread_count(), 1u);
  EXPECT_EQ(source_to_width(s, 101).pixels, parallel.pixels);
  // Each range returns its own length, so a range left out or counted twice would move the sum
  // away from 1000.
  const double sum = par::reduce(
      1000, 7, 0.0, [](std::size_t b, std::size_t e) { return double(e - b); },
      [](double a, double b) { return a + b; });
  EXPECT_EQ(sum, 1000.0);
}

// Processor time the whole process uses while the calling thread sleeps for `wall`.
std::chrono::nanoseconds busy_while_sleeping(std::chrono::milliseconds wall) {
  const auto cpu = [] {
    // This clock counts the processor time of all the process's threads, so it shows other threads
    // spinning while the caller sleeps.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(wall);
  return cpu() - before;
}

// Threads woken ahead wait for the next loop and no longer: a thread left waiting would spin on
// a processor for its whole hold (here an hour), and the calls that wake them never block.
TEST(Parallel, ThreadsWokenAheadStopWaitingAtTheNextLoopOrTheirTime) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::now();
  par::wake_ahead(std::chrono::hours(1));
  // With a hold of an hour, a call that waited for its threads would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  std::vector<int> rows(256);
  // This loop has to end the hour's hold, and its rows must still all be computed correctly.
  par::for_rows(rows.size(), [&](std::size_t r) { rows[r] = static_cast<int>(r) * 3; });
  for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], static_cast<int>(r) * 3);
  // One thread left spinning would use about 200 ms of processor time in this window, twice the
  // limit.
  EXPECT_LT(busy_while_sleeping(200ms), 100ms);

  par::wake_ahead(20ms);  // no loop follows
  // The pause is well past the 20 ms hold, so the measurement starts after the threads should have
  // given up on their own.
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(busy_while_sleeping(200ms), 100ms);
}

TEST(Numeric, SaturatingConversionsAndHelpers) {
  EXPECT_EQ(to_size(std::nan("")), 0u);
  EXPECT_EQ(to_size(-3.0), 0u);
  // Values too large for the type saturate, where a plain cast would be undefined behaviour. NaN
  // and negative values give 0.
  EXPECT_EQ(to_size(1e300), SIZE_MAX);
  EXPECT_EQ(to_size(2.9), 2u);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  // With equal edges the curve becomes a step that is already 1 at the edge itself, and no 0 / 0
  // arises.
  EXPECT_EQ(smoothstep(0.5, 0.5, 0.49), 0.0);
  EXPECT_EQ(smoothstep(0.5, 0.5, 0.5), 1.0);
  EXPECT_EQ(smoothstep(0.0, 1.0, std::nan("")), 0.0);
  EXPECT_EQ(clamp01(-std::numeric_limits<double>::infinity()), 0.0);
  // The distance goes the short way round the circle, 20 degrees across 0 and not 340.
  EXPECT_EQ(hue_distance(350, 10), 20.0);
  const auto hs = hue_sat(0.0, 0.0, 1.0);
  EXPECT_EQ(hs.hue, 240.0);
  EXPECT_EQ(hs.sat, 1.0);
  // A hue of -60 wraps to 300, which is magenta: red and blue both full.
  const Rgb c = hue_color(-60.0);
  EXPECT_EQ(c.r, 1.0);
  EXPECT_EQ(c.b, 1.0);
  const Rgb n = hue_color(std::nan(""));
  EXPECT_EQ(n.r, 1.0);
}

}  // namespace
}  // namespace lq::core

namespace lq::core {
namespace {

// The threshold encoder must give the formula's byte for every float. Far from a threshold
// both are plainly equal; check every float within 4096 steps of each threshold, and a
// stride through the rest of 0..1.
TEST(EightBit, ThresholdEncoderAgreesWithTheFormula) {
  const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
  std::vector<std::uint32_t> starts;
  std::uint32_t prev = 0;
  // This coarse walk also finds the thresholds: starts collects the first sampled pattern after
  // each change of byte.
  for (std::uint32_t bits = 0; bits <= one; bits += 997) {
    const float f = std::bit_cast<float>(bits);
    ASSERT_EQ(srgb8_from_linear(f), srgb8_from_linear_direct(f)) << f;
    if (srgb8_from_linear_direct(f) != srgb8_from_linear_direct(std::bit_cast<float>(prev))) starts.push_back(bits);
    prev = bits;
  }
  // There are 255 changes between the 256 bytes. Requiring at least 200 ensures that the close
  // check below really has thresholds to work on.
  ASSERT_GE(starts.size(), 200u);
  // A start can lie up to 997 steps past the true threshold, so the window reaches further down
  // than up. The condition on s keeps the unsigned subtraction from wrapping.
  for (std::uint32_t s : starts)
    for (std::uint32_t bits = s > 5000 ? s - 5000 : 0; bits < s + 4096 && bits <= one; ++bits) {
      const float f = std::bit_cast<float>(bits);
      ASSERT_EQ(srgb8_from_linear(f), srgb8_from_linear_direct(f)) << f;
    }
  // Apart from 1 itself, these lie outside the range walked above: negative, non-finite and larger
  // than 1.
  for (float f : {-0.0f, -1e-30f, kNaN, kInf, -kInf, 1.0f, 1.0000001f, 3e38f})
    EXPECT_EQ(srgb8_from_linear(f), srgb8_from_linear_direct(f)) << f;
}

}  // namespace
}  // namespace lq::core
