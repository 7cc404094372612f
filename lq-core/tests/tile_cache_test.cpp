/*
 * Exercises the cache that lets a tile reuse results measured on a proxy of the whole picture.
 * While recording, each statistic or blur plane takes the next slot; begin_tile switches to replay
 * and rewinds both counters, so a tile that makes the same requests in the same order gets the
 * recorded results back. The call order is what links a request to its record. A statistic whose
 * recorded length does not fit is measured on the tile instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lq/core/stats.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

// The values repeat every 97 floats, which is no multiple of 4, so the channels differ. Different
// offsets give proxy and tile different statistics, so a replayed result cannot pass for one
// measured on the tile.
std::vector<float> ramp_pixels(std::size_t n, float offset) {
  std::vector<float> px(n * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = offset + 0.8f * float(i % 97) / 97.0f;
  return px;
}

TEST(TileCache, WithoutACacheEveryWrapperIsThePlainStatistic) {
  const std::size_t w = 40, h = 30;
  const std::vector<float> px = ramp_pixels(w * h, 0.05f);
  const RgbaImage img(w, h, px);
  const std::vector<float> weights(w * h, 0.7f);
  EXPECT_EQ(cached_mean_colour(nullptr, px, weights), weighted_mean_colour(px, weights));
  EXPECT_EQ(cached_robust_stats(nullptr, img, weights, 0.3), robust_channel_stats(img, weights, 0.3));
  EXPECT_EQ(cached_plane_sums(nullptr, px), sum_plane_parallel(px));
  EXPECT_EQ(cached_histogram(nullptr, px), accumulate_histogram(px));
}

TEST(TileCache, TilesReplayTheRecordedStatisticsInCallOrder) {
  TileCache cache(0.5, nullptr, nullptr);
  const std::vector<float> proxy = ramp_pixels(64, 0.1f);
  const std::vector<float> tile = ramp_pixels(64, 0.3f);
  const std::vector<float> weights(64, 1.0f);

  // Record pass: three statistics, three slots.
  EXPECT_FALSE(is_replaying(cache));
  // The tiles below must ask for sums, histogram and mean in this same order, since slots are
  // matched by position.
  const auto sums = cached_plane_sums(&cache, proxy);
  const auto hist = cached_histogram(&cache, proxy);
  const auto mean = cached_mean_colour(&cache, proxy, weights);
  EXPECT_EQ(cache.stats.lock()->size(), 3u);

  for (int t = 0; t < 2; ++t) {
    // Each tile needs its own rewind; without it the second tile would carry on past the last
    // recorded slot and measure itself.
    begin_tile(cache);
    EXPECT_TRUE(is_replaying(cache));
    EXPECT_EQ(cached_plane_sums(&cache, tile), sums);
    EXPECT_EQ(cached_histogram(&cache, tile), hist);
    EXPECT_EQ(cached_mean_colour(&cache, tile, weights), mean);
    // A fourth request was never recorded: the tile measures itself.
    EXPECT_EQ(cached_plane_sums(&cache, tile), sum_plane_parallel(tile));
  }
  // The fourth request fell back to the tile without being stored, so later tiles still see three
  // slots.
  EXPECT_EQ(cache.stats.lock()->size(), 3u);
}

TEST(TileCache, ReplayedSlotOfAnotherLengthIsComputedLocally) {
  TileCache cache(1.0, nullptr, nullptr);
  const std::vector<float> proxy = ramp_pixels(64, 0.1f);
  const std::vector<float> tile = ramp_pixels(64, 0.3f);
  cached_plane_sums(&cache, proxy);                                   // 4 values in slot 0
  cached_statistic(&cache, 0, [] { return std::vector<double>{}; });  // an empty slot 1
  begin_tile(cache);
  // The tile asks for a histogram (260 values) where 4 were recorded, then for sums where the
  // slot is empty: both are measured on the tile instead of being read past their ends.
  EXPECT_EQ(cached_histogram(&cache, tile), accumulate_histogram(tile));
  // The histogram used up slot 0 although its length did not fit, so this request meets slot 1,
  // which is empty where sums need 4 values.
  EXPECT_EQ(cached_plane_sums(&cache, tile), sum_plane_parallel(tile));
  // A statistic of length 0 replays its empty slot.
  begin_tile(cache);
  // Made only to step past slot 0, so that the next request meets the empty slot 1.
  cached_plane_sums(&cache, tile);
  int calls = 0;
  // Length 0 matches the empty slot, so the lambda must not run; had it run, the result would hold
  // one value.
  EXPECT_TRUE(cached_statistic(&cache, 0, [&] {
                ++calls;
                return std::vector<double>{1.0};
              }).empty());
  EXPECT_EQ(calls, 0);
}

TEST(TileCache, RecordingBeyondTheEndFillsTheGapWithEmptySlots) {
  TileCache cache(1.0, nullptr, nullptr);
  // Moving the counter by hand imitates a record that reaches slot 5 before slots 0 to 4 are
  // written, as can happen when several threads record at once.
  cache.stats_counter = 5;
  cached_statistic(&cache, 2, [] { return std::vector<double>{1.0, 2.0}; });
  auto stats = cache.stats.lock();
  ASSERT_EQ(stats->size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE((*stats)[i].empty());
  EXPECT_EQ((*stats)[5], (std::vector<double>{1.0, 2.0}));

  std::vector<StatSlot> list{{1.0}};
  // The 2 is an index that must exist afterwards, not a size, hence three slots.
  grow_stats_slots(list, 2, {});
  EXPECT_EQ(list.size(), 3u);
}

TEST(TileCache, PlanesAreStoredOnlyAboveSixtyFourProxyPixelsOfRadius) {
  TileCache cache(0.5, nullptr, nullptr);
  const std::vector<float> plane(6, 1.0f);
  struct Case {
    double radius;
    bool stored;
  } cases[] = {{32.0, false}, {32.01, true}, {std::nan(""), false}};
  // At scale 0.5 the limit lies at a radius of 32, because 32 / 0.5 = 64 is not above 64 while
  // 32.01 / 0.5 = 64.02 is. A NaN radius is not stored.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(take_plane_slot(cache), i);
    record_plane(cache, i, plane, 3, 2, cases[i].radius);
  }
  auto planes = cache.planes.lock();
  ASSERT_EQ(planes->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A plane that is not stored still gets a slot with its width and height, which keeps the
    // numbering of later planes in step.
    EXPECT_EQ(bool((*planes)[i].values), cases[i].stored) << cases[i].radius;
    EXPECT_EQ((*planes)[i].width, 3u);
    EXPECT_EQ((*planes)[i].height, 2u);
  }
}

TEST(TileCache, ReplaySamplesTheStoredPlaneInPictureCoordinates) {
  // A 4 x 3 proxy plane with distinct values.
  const std::size_t sw = 4, sh = 3;
  std::vector<float> stored(sw * sh);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = float(i * i) * 0.25f;

  {  // scale 1: every output pixel lands on a stored pixel exactly.
    TileCache cache(1.0, nullptr, nullptr);
    record_plane(cache, 0, stored, sw, sh, 100.0);
    begin_tile(cache);
    const auto out = replay_plane(cache, 0, Region{4, 3, 1, 1}, 3, 2);
    ASSERT_TRUE(out);
    // The region starts at (1, 1) in a plane 4 wide, so its first row is 1 * 4 + 1 = 5 to 7 and
    // its second 9 to 11.
    EXPECT_EQ(*out, (std::vector<float>{stored[5], stored[6], stored[7], stored[9], stored[10], stored[11]}));
    EXPECT_FALSE(replay_plane(cache, 1, Region{4, 3, 0, 0}, 1, 1));  // no such slot
  }
  {  // scale 0.5: picture pixel (0, 0) maps to -0.25 and clamps to the first row and column;
     // picture pixel (2, 2) maps to (0.75, 0.75).
    TileCache cache(0.5, nullptr, nullptr);
    record_plane(cache, 0, stored, sw, sh, 100.0);
    begin_tile(cache);
    const auto out = replay_plane(cache, 0, Region{8, 6, 0, 0}, 3, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0], stored[0]);
    // Pixel centres are mapped: (2 + 0.5) * 0.5 - 0.5 = 0.75 on both axes. The result blends
    // stored columns 0 and 1 of rows 0 and 1, with 0.75 on the right and lower neighbours, which
    // gives 4.3125.
    const float fx = 0.75f, fy = 0.75f;
    const float expect = (fx * stored[5] + (1 - fx) * stored[4]) * fy +
                         (fx * stored[1] + (1 - fx) * stored[0]) * (1 - fy);
    EXPECT_EQ((*out)[2 * 3 + 2], expect);
  }
  {  // An empty slot (a small blur) replays nothing: the tile blurs itself.
    TileCache cache(0.5, nullptr, nullptr);
    // 10 / 0.5 = 20 is below the limit of 64, so the slot is made without values.
    record_plane(cache, 0, stored, sw, sh, 10.0);
    begin_tile(cache);
    EXPECT_FALSE(replay_plane(cache, 0, Region{8, 6, 0, 0}, 2, 2));
  }
}

TEST(TileCache, BeginTileRewindsBothCounters) {
  TileCache cache(1.0, nullptr, nullptr);
  take_plane_slot(cache);
  take_plane_slot(cache);
  cached_statistic(&cache, 1, [] { return std::vector<double>{1.0}; });
  begin_tile(cache);
  EXPECT_EQ(cache.plane_counter.load(), 0u);
  EXPECT_EQ(cache.stats_counter.load(), 0u);
}

TEST(TileCache, ConcurrentStatisticsTakeDistinctSlots) {
  TileCache cache(1.0, nullptr, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) cached_statistic(&cache, 1, [&] { return std::vector<double>{double(t)}; });
    });
  for (auto& th : threads) th.join();
  auto stats = cache.stats.lock();
  // Eight threads with 50 requests each make 400 slots. If two requests shared a slot, the list
  // would be shorter or keep an empty gap, which the size check on each slot would show.
  ASSERT_EQ(stats->size(), 400u);
  for (const auto& s : *stats) EXPECT_EQ(s.size(), 1u);
}

}  // namespace
}  // namespace lq::core
