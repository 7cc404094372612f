/*
 * Checks tiled rendering with an effect that depends on the whole picture, so tiles match a whole
 * render only if recorded blurs and statistics are replayed in the right order. A record pass over
 * a proxy fills a TileCache; the tiled render then asks for each tile's region with its apron,
 * runs the steps and delivers the tile without the apron. run_tiled notes these calls in a
 * TiledRun for the tests to inspect. Early stops, edits with nothing active, a smaller proxy and
 * two renders sharing one cache are covered as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <latch>
#include <mutex>
#include <thread>

#include "lq/core/blur.h"
#include "lq/core/pipeline.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

using Plan = std::vector<TilePlan>;

TEST(TiledRender, TilesComeRowByRowWithTheApronClippedToThePicture) {
  // Tiles are 1536 wide and high with an apron of 160. 4000 splits into 1536 + 1536 + 928 and 3000
  // into 1536 + 1464, so edge tiles are cut short, not padded.
  const Plan p = plan_tiles(4000, 3000, PixelRect{0, 0, 4000, 3000});
  ASSERT_EQ(p.size(), 6u);
  const PixelRect tiles[] = {{0, 0, 1536, 1536},    {1536, 0, 1536, 1536},    {3072, 0, 928, 1536},
                             {0, 1536, 1536, 1464}, {1536, 1536, 1536, 1464}, {3072, 1536, 928, 1464}};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i].tile, tiles[i]) << i;
  // A corner tile has an apron on its two inner sides only. Tile 4 gets one on the left, on the
  // right and above, hence 1536 + 320 by 1464 + 160, as its lower side is the edge of the picture.
  EXPECT_EQ(p[0].region, (PixelRect{0, 0, 1536 + 160, 1536 + 160}));
  EXPECT_EQ(p[4].region, (PixelRect{1536 - 160, 1536 - 160, 1536 + 320, 1464 + 160}));
  EXPECT_EQ(p[5].region, (PixelRect{3072 - 160, 1536 - 160, 928 + 160, 1464 + 160}));

  EXPECT_EQ(plan_tiles(1536, 800, PixelRect{0, 0, 1536, 800}).size(), 1u);
  // One pixel more than a full tile already costs a second tile, here one pixel wide.
  EXPECT_EQ(plan_tiles(1537, 800, PixelRect{0, 0, 1537, 800}).size(), 2u);
  // A region whose area starts at x0 = 1000 reads the picture from x = 840.
  const Plan region = plan_tiles(5000, 3000, PixelRect{1000, 500, 300, 200});
  ASSERT_EQ(region.size(), 1u);
  // The apron is clipped to the picture and not to the requested area, so it may reach outside the
  // area: 300 + 320 = 620 wide and 200 + 320 = 520 high.
  EXPECT_EQ(region[0].region, (PixelRect{840, 340, 620, 520}));
  EXPECT_TRUE(plan_tiles(100, 100, PixelRect{10, 10, 0, 50}).empty());
  EXPECT_TRUE(plan_tiles(100, 100, PixelRect{10, 10, 50, 0}).empty());
}

// A stand-in effect that needs the whole picture: a large blur (recorded), a small blur
// (computed per tile), two statistics, and positions in the picture frame.
std::expected<RgbaImage, RenderError> global_effect(const StepDto&, RgbaImage image, const RenderContext& context) {
  if (context.cancelled()) return std::unexpected(Cancelled{});
  const std::size_t w = image.width, h = image.height;
  const Region frame = picture_frame(context, w, h);
  // The long side comes from the full picture, not from this image. Taken from the tile's own
  // size, the blur radius would change from tile to tile.
  const double L = double(std::max(frame.full_width, frame.full_height));
  std::vector<float> luma(w * h);
  for (std::size_t i = 0; i < w * h; ++i)
    luma[i] = 0.2126f * image.pixels[i * 4] + 0.7152f * image.pixels[i * 4 + 1] + 0.0722f * image.pixels[i * 4 + 2];
  // Half the long side reaches far beyond a tile and its apron, so a tile can get this blur only
  // from the plane stored in the record pass.
  auto large = blur_plane(context, luma, w, h, 0.5 * L);
  if (!large) return std::unexpected(Cancelled{});
  // This blur stays below the storing limit, so each tile computes it and the apron has to supply
  // the neighbours it reaches.
  auto small = blur_plane(context, luma, w, h, 6.0);
  if (!small) return std::unexpected(Cancelled{});
  // Both statistics are requested on each run and in this order. A request skipped in one pass
  // would shift the slots of all later ones.
  const auto sums = cached_plane_sums(context.tile_cache, image.pixels);
  const auto hist = cached_histogram(context.tile_cache, image.pixels);
  // The divisor is held at 1 or more, so a zero sum cannot cause a division by zero.
  const double mean = sums[0] / std::max(sums[3], 1.0);
  const double share = hist[4 + 100] / std::max(1.0, sums[3]);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // The frame offset makes this the position in the picture. In a region that starts at 48 of
      // a 200 wide picture, x = 22 gives 70 / 200 = 0.35, the same as in a whole render; x alone
      // would restart the ramp in each tile.
      const double pos = double(frame.x + x) / double(frame.full_width);
      // Only the three colours are mixed; alpha keeps its value.
      for (int c = 0; c < 3; ++c)
        image.pixels[i * 4 + c] = static_cast<float>(0.5 * image.pixels[i * 4 + c] + 0.3 * (*large)[i] +
                                                     0.1 * (*small)[i] + 0.05 * mean + 0.01 * share + 0.02 * pos);
    }
  return image;
}

// The patterns repeat after 101, 89 and 7 steps, which does not line up with the tile sizes used
// below, so a tile taken from the wrong place shows up as a difference.
RgbaImage test_picture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      p[0] = float((x * 37 + y * 11) % 101) / 100.0f;
      p[1] = float((x * 5 + y * 29) % 89) / 88.0f;
      p[2] = float((x + y) % 7) / 6.0f;
      p[3] = 1.0f;
    }
  return img;
}

// Three steps are active and one is not. The slot counts checked below rest on this list: 3 * 2 =
// 6 planes, and 3 * 2 + 1 = 7 statistics with the mask's point colours. The inactive step sits in
// the middle to show that it takes no slot.
std::vector<StepDto> global_steps() {
  std::vector<StepDto> steps;
  steps.push_back(StepDto{"core.basic", {}, 1.0, true});
  // A colour-range mask: its point colours go through the statistics slots.
  steps.push_back(StepDto{"core.basic",
                          {{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0X", 30.0}, {"maskP0Y", 40.0}},
                          0.8,
                          true});
  steps.push_back(StepDto{"filter.grain", {}, 0.0, true});  // inactive
  steps.push_back(StepDto{"core.basic", {}, 0.6, true});
  return steps;
}

// What one tiled render did: `asked` holds the regions with apron, `delivered` the tiles without
// it, `progress` the pairs of done and total. `out` covers just the requested area and is empty
// until run_tiled sets it.
struct TiledRun {
  std::vector<PixelRect> asked;
  std::vector<PixelRect> delivered;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::optional<RgbaImage> out;
};

std::expected<void, RenderError> run_tiled(TiledRun& run, TileCache& cache, const RgbaImage& picture,
                                           const PixelRect& area, std::span<const StepDto> steps, std::size_t tile_size,
                                           std::size_t apron, const CancelFlag* cancel = nullptr,
                                           const std::function<void()>& after_tile = nullptr) {
  // Each side is at least 1, so an area without pixels still gets a valid image.
  run.out = new_image(std::max<std::size_t>(area.width, 1), std::max<std::size_t>(area.height, 1));
  return detail::render_tiled_with(
      global_effect, tile_size, apron, cache, picture.width, picture.height, area, steps, true, cancel,
      [&](const PixelRect& r) {
        run.asked.push_back(r);
        // The apron must already be clipped when a region is asked for, because the crop below
        // takes the rectangle as it is.
        EXPECT_LE(r.x + r.width, picture.width);
        EXPECT_LE(r.y + r.height, picture.height);
        return crop_image(picture, r.x, r.y, r.width, r.height);
      },
      [&](RenderedTile t) {
        run.delivered.push_back({t.x, t.y, t.width, t.height});
        // Tiles arrive in picture coordinates, so the origin of the area is subtracted: for an
        // area starting at x = 37, the tile at x = 101 lands in column 64. Each pixel takes four
        // floats.
        for (std::size_t y = 0; y < t.height; ++y)
          std::copy_n(t.image.row(y), t.width * 4, run.out->row(t.y - area.y + y) + (t.x - area.x) * 4);
        // Called last, so the hook sees this tile already counted and copied. The cancellation
        // test relies on that.
        if (after_tile) after_tile();
      },
      [&](std::size_t done, std::size_t total) { run.progress.emplace_back(done, total); });
}

// The loop takes its length from `a`, so `b` must have at least as many values.
float max_difference(const RgbaImage& a, const RgbaImage& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::fabs(a.pixels[i] - b.pixels[i]));
  return d;
}

TEST(TiledRender, TiledEqualsTheWholeRenderWhenTheProxyIsThePicture) {
  const RgbaImage picture = test_picture(200, 150);
  const auto steps = global_steps();
  // The reference runs with an empty context and thus without a cache: each blur and statistic is
  // measured on the full picture.
  auto whole = detail::render_recipe_with(global_effect, picture, steps, {}, [](auto, auto, auto) {});
  ASSERT_TRUE(whole);

  auto cache = detail::record_tile_stats_with(global_effect, picture, picture.width, steps, true, nullptr, nullptr,
                                              nullptr);
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)->scale, 1.0);
  {
    // The scope gives up the lock on the planes before the tiled render uses the same cache.
    auto planes = (*cache)->planes.lock();
    ASSERT_EQ(planes->size(), 6u);  // two blurs per active step
    // Slot 0 is the large blur with radius 0.5 * 200 = 100, above the limit of 64. Slot 1 is the
    // small one with radius 6, which leaves its slot without values.
    EXPECT_TRUE((*planes)[0].values);
    EXPECT_FALSE((*planes)[1].values);
  }
  EXPECT_EQ((*cache)->stats.lock()->size(), 7u);  // two per step and the point colours

  TiledRun run;
  ASSERT_TRUE(run_tiled(run, **cache, picture, PixelRect{0, 0, 200, 150}, steps, 64, 16));
  ASSERT_EQ(run.delivered.size(), 12u);  // 4 columns x 3 rows
  EXPECT_EQ(run.delivered[0], (PixelRect{0, 0, 64, 64}));
  EXPECT_EQ(run.delivered[3], (PixelRect{192, 0, 8, 64}));
  EXPECT_EQ(run.delivered[11], (PixelRect{192, 128, 8, 22}));
  // Tile 5 is the second of the second row and starts at (64, 64). With an apron of 16 on all
  // sides it reads from 48 and spans 64 + 32 = 96.
  EXPECT_EQ(run.asked[5], (PixelRect{48, 48, 96, 96}));
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(run.progress[i], std::make_pair(i + 1, std::size_t{12}));
  EXPECT_LE(max_difference(*run.out, *whole), 1e-5f);

  // A region render of the same picture, reusing the cache.
  TiledRun region;
  const PixelRect area{37, 21, 90, 70};
  // The cache was recorded over the whole picture, so it serves any area of it, and the result
  // must match the same crop of the whole render. 90 x 70 needs 2 x 2 tiles of 64, and the first
  // one reads from 37 - 16 = 21 and 21 - 16 = 5.
  ASSERT_TRUE(run_tiled(region, **cache, picture, area, steps, 64, 16));
  EXPECT_EQ(region.delivered.size(), 4u);
  EXPECT_EQ(region.asked[0], (PixelRect{21, 5, 96, 96}));
  EXPECT_LE(max_difference(*region.out, crop_image(*whole, area.x, area.y, area.width, area.height)), 1e-5f);
}

TEST(TiledRender, ZeroAreasCancellationAndUnsupportedStepsStopBeforeAnyTile) {
  const RgbaImage picture = test_picture(120, 90);
  const auto steps = global_steps();
  auto cache = detail::record_tile_stats_with(global_effect, picture, 120, steps, true, nullptr, nullptr, nullptr);
  ASSERT_TRUE(cache);

  TiledRun empty;
  // An area without pixels is a success, not an error, and makes no call at all.
  EXPECT_TRUE(run_tiled(empty, **cache, picture, PixelRect{5, 5, 0, 40}, steps, 64, 16));
  EXPECT_TRUE(empty.asked.empty() && empty.delivered.empty() && empty.progress.empty());

  CancelFlag cancel{true};
  TiledRun cancelled;
  auto r = run_tiled(cancelled, **cache, picture, PixelRect{0, 0, 120, 90}, steps, 64, 16, &cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(r.error()));
  EXPECT_TRUE(cancelled.asked.empty() && cancelled.delivered.empty());

  // Cancelled after the second tile: two tiles stay delivered, the third is never asked for.
  cancel = false;
  TiledRun partly;
  r = run_tiled(partly, **cache, picture, PixelRect{0, 0, 120, 90}, steps, 64, 16, &cancel, [&] {
    if (partly.delivered.size() == 2) cancel = true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(partly.delivered.size(), 2u);
  EXPECT_EQ(partly.asked.size(), 2u);

  auto unsupported = steps;
  unsupported.push_back(StepDto{"filter.unknown", {}, 1.0, true});
  auto recorded = detail::record_tile_stats_with(global_effect, picture, 120, unsupported, true, nullptr, nullptr,
                                                 nullptr);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(std::get<Unsupported>(recorded.error()).effect_id, "filter.unknown");
  TiledRun refused;
  // The render checks the steps itself: the cache comes from a supported list, yet the unknown
  // active step is refused before a region is asked for.
  r = run_tiled(refused, **cache, picture, PixelRect{0, 0, 120, 90}, unsupported, 64, 16);
  ASSERT_FALSE(r);
  EXPECT_TRUE(refused.asked.empty());

  CancelFlag stop{true};
  auto cancelled_record = detail::record_tile_stats_with(global_effect, picture, 120, steps, true, &stop, nullptr,
                                                         nullptr);
  ASSERT_FALSE(cancelled_record);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(cancelled_record.error()));
}

// An edit without an active step (disabled, at opacity 0, or an unknown one switched off)
// records nothing and its tiles are the picture, bit for bit.
TEST(TiledRender, AnEditWithoutActiveStepsRecordsNothingAndKeepsThePicture) {
  const RgbaImage picture = test_picture(120, 90);
  std::vector<StepDto> steps = global_steps();
  steps[0].enabled = false;
  // Starts at 1, so step 0 keeps opacity 1 and is inactive only through `enabled`; the others are
  // inactive only through opacity.
  for (std::size_t i = 1; i < steps.size(); ++i) steps[i].opacity = 0.0;
  steps.push_back(StepDto{"filter.unknown", {}, 1.0, false});
  for (const std::vector<StepDto>& edit : {std::vector<StepDto>{}, steps}) {
    auto cache = detail::record_tile_stats_with(global_effect, picture, 120, edit, true, nullptr, nullptr, nullptr);
    ASSERT_TRUE(cache) << edit.size();
    EXPECT_TRUE((*cache)->planes.lock()->empty());
    EXPECT_TRUE((*cache)->stats.lock()->empty());
    TiledRun run;
    ASSERT_TRUE(run_tiled(run, **cache, picture, PixelRect{0, 0, 120, 90}, edit, 64, 16));
    // No tolerance here: without an active step no arithmetic may touch the pixels.
    EXPECT_EQ(run.out->pixels, picture.pixels) << edit.size();
  }
}

TEST(TiledRender, ASmallerProxyScalesTheReplayedBlurs) {
  const RgbaImage picture = test_picture(240, 160);
  const RgbaImage proxy = downscale_to_width(picture, 120);
  const auto steps = global_steps();
  auto cache = detail::record_tile_stats_with(global_effect, proxy, 240, steps, true, nullptr, nullptr, nullptr);
  ASSERT_TRUE(cache);
  // The scale is proxy width over picture width, 120 / 240. The large blur has radius 60 on the
  // proxy, and 60 / 0.5 = 120 is still above the limit of 64, so it is stored and later sampled at
  // twice its size.
  EXPECT_EQ((*cache)->scale, 0.5);
  TiledRun run;
  ASSERT_TRUE(run_tiled(run, **cache, picture, PixelRect{0, 0, 240, 160}, steps, 100, 16));
  auto whole = detail::render_recipe_with(global_effect, picture, steps, {}, [](auto, auto, auto) {});
  // Not equal (the statistics come from the proxy), but close: the large blur is smooth.
  EXPECT_LE(max_difference(*run.out, *whole), 0.02f);
}

TEST(TiledRender, ConcurrentRendersOverOneCacheRunOneAfterTheOther) {
  const RgbaImage picture = test_picture(160, 80);
  const auto steps = global_steps();
  auto cache = detail::record_tile_stats_with(global_effect, picture, 160, steps, true, nullptr, nullptr, nullptr);
  ASSERT_TRUE(cache);
  auto whole = detail::render_recipe_with(global_effect, picture, steps, {}, [](auto, auto, auto) {});
  ASSERT_TRUE(whole);
  // Which render delivered each tile, in delivery order.
  std::mutex order_mutex;
  std::vector<char> order;
  // Runs in both threads, each with its own TiledRun; they share the cache and the order list,
  // which the mutex guards.
  auto render = [&](char who, const std::function<void()>& first_tile) {
    TiledRun run;
    bool first = true;
    auto r = run_tiled(run, **cache, picture, PixelRect{0, 0, 160, 80}, steps, 32, 16, nullptr, [&] {
      {
        std::lock_guard g(order_mutex);
        order.push_back(who);
      }
      // The exchange clears the flag on the first tile, so the hook runs once at most. The second
      // render passes none.
      if (std::exchange(first, false) && first_tile) first_tile();
    });
    EXPECT_TRUE(r);
    EXPECT_LE(max_difference(*run.out, *whole), 1e-5f);
  };
  // The first render stops in its first tile until the second has been started and has found
  // the cache taken.
  std::latch first_inside(1), second_started(1);
  std::thread a(render, 'a', [&] {
    first_inside.count_down();
    second_started.wait();
  });
  std::thread b([&] {
    first_inside.wait();
    const bool free = (*cache)->render_lock.try_lock();
    // Should the lock be free after all, it is given back so that the render below can take it and
    // the test fails instead of hanging.
    if (free) (*cache)->render_lock.unlock();
    EXPECT_FALSE(free) << "a tiled render runs without holding the cache";
    // Must come before b's own render. That render waits for a to give up the cache while a waits
    // for this latch, so the other order would block both forever.
    second_started.count_down();
    render('b', nullptr);
  });
  a.join();
  b.join();
  // Every tile of the first render came before any of the second.
  ASSERT_FALSE(order.empty());
  EXPECT_TRUE(std::is_partitioned(order.begin(), order.end(), [](char who) { return who == 'a'; }));
  // Both renders deliver the same 5 x 3 = 15 tiles, so neither lost one to the other.
  EXPECT_EQ(std::count(order.begin(), order.end(), 'a'), std::count(order.begin(), order.end(), 'b'));
}

}  // namespace
}  // namespace lq::core
