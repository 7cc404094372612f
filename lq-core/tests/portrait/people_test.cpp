/*
 * Checks the path from raw class scores to the people planes of the maps. softmax_chunks turns
 * each run of scores into probabilities, sample_people_planes reads a PeopleMap onto a grid inside
 * that map's box, and build_people_planes picks one result and stores its planes in AiMaps. The
 * hostile cases cover overflow, NaN, short score lists and odd boxes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/portrait/people.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::blank_maps;

TEST(SoftmaxChunks, ProbabilitiesWithoutOverflow) {
  std::vector<float> even(6, 0.0f);
  softmax_chunks(even, 6);
  for (float v : even) EXPECT_FLOAT_EQ(v, 1.0f / 6);

  std::vector<float> big{1000, 0, 0, 0, 0, 0};
  // exp(1000) is infinite in a float and would give infinity / infinity = NaN, so the result must
  // come out right without computing it directly.
  softmax_chunks(big, 6);
  EXPECT_EQ(big[0], 1.0f);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(big[i], 0.0f);

  std::vector<float> thirteen(13, 2.0f);
  // Thirteen values hold two full runs of six; the one left over is no complete run and must keep
  // its score of 2.
  softmax_chunks(thirteen, 6);
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(thirteen[i], 1.0f / 6);
  EXPECT_EQ(thirteen[12], 2.0f);

  // A NaN score spoils only its own run.
  std::vector<float> with_nan{std::numeric_limits<float>::quiet_NaN(), 1, 1, 0, 0, 0};
  softmax_chunks(with_nan, 3);
  EXPECT_TRUE(std::isnan(with_nan[1]));
  // Index 4 belongs to the second run of three equal scores, so it gets 1/3 despite the NaN in the
  // first run.
  EXPECT_FLOAT_EQ(with_nan[4], 1.0f / 3);
  // A run length of zero must return, not divide by zero or loop without advancing.
  EXPECT_NO_THROW(softmax_chunks(with_nan, 0));
}

// Every cell the same six class probabilities.
PeopleMap uniform_map(std::size_t w, std::size_t h, std::array<float, 6> p, FractionBox box = {}) {
  PeopleMap map;
  map.width = w;
  map.height = h;
  map.box = box;
  // Scores are interleaved: the six values of one cell lie side by side, followed by those of the
  // next cell.
  for (std::size_t i = 0; i < w * h; ++i) map.scores.insert(map.scores.end(), p.begin(), p.end());
  return map;
}

TEST(SamplePeoplePlanes, RampsOfTheClassProbabilities) {
  // The values need not add up to 1, as each ramp is tested by itself. A class at 0.35 must land
  // half way up its ramp, and so must the person plane, where a background of 0.65 leaves 0.35.
  // Index 4 is the centre of the 3 x 3 grid.
  const PeopleMap map = uniform_map(4, 4, {0.65f, 0.35f, 0.35f, 0.35f, 0.35f, 0.0f});
  const auto planes = sample_people_planes(3, 3, &map);
  ASSERT_EQ(planes.size(), 5u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(planes[k][4], 0.5, 1e-6) << k;
  EXPECT_NEAR(planes[people_plane::person][4], 0.5, 1e-6);
}

TEST(SamplePeoplePlanes, NothingOutsideTheResultsBox) {
  const PeopleMap person = uniform_map(8, 8, {0, 0, 0, 1, 0, 0}, {0.3, 0.1, 0.7, 1.0});
  // These sizes give steps of 0.05 across and 0.1 down, so cells fall exactly on the box edges:
  // columns 6 and 14, and row 1. The edges count as inside.
  const std::size_t W = 21, H = 11;
  const auto planes = sample_people_planes(W, H, &person);
  for (std::size_t j = 0; j < H; ++j) {
    for (std::size_t i = 0; i < W; ++i) {
      const double u = i / 20.0, v = j / 10.0;
      const bool inside = u >= 0.3 && u <= 0.7 && v >= 0.1;
      EXPECT_EQ(planes[people_plane::face_skin][j * W + i], inside ? 1.0f : 0.0f) << i << "," << j;
      EXPECT_EQ(planes[people_plane::person][j * W + i], inside ? 1.0f : 0.0f);
    }
  }
}

TEST(BuildPeoplePlanes, TheLastResultWinsAndSubjectDepthIsReset) {
  AiMaps maps = blank_maps(20, 10);
  testing::set_depth(maps, Floats(200, 0.4f));
  testing::set_people(maps, Floats(200, 1.0f));
  // This depth belongs to the old people planes. Once they are replaced it would be stale, so the
  // stored value must be empty afterwards.
  EXPECT_DOUBLE_EQ(subject_depth(maps), 0.4f);

  const std::vector<PeopleMap> results{uniform_map(4, 4, {0, 0, 0, 1, 0, 0}), uniform_map(4, 4, {1, 0, 0, 0, 0, 0})};
  // The last argument is the number of results in use, and the last of those is taken: 2 picks the
  // background map, 1 the face map, and 0 leaves all planes zero.
  build_people_planes(maps, results, 2);
  EXPECT_FALSE(maps.subject_depth.value());
  ASSERT_EQ(maps.people.size(), 5u);
  for (const auto& p : maps.people) EXPECT_EQ(p, std::vector<float>(200, 0.0f));  // all background

  build_people_planes(maps, results, 1);
  EXPECT_EQ(maps.people[people_plane::face_skin], std::vector<float>(200, 1.0f));
  EXPECT_EQ(maps.people[people_plane::person], std::vector<float>(200, 1.0f));

  build_people_planes(maps, results, 0);
  for (const auto& p : maps.people) EXPECT_EQ(p, std::vector<float>(200, 0.0f));
}

TEST(BuildPeoplePlanes, HostileResultsNeverReadOutOfBounds) {
  AiMaps maps = blank_maps(1, 1);
  PeopleMap short_scores = uniform_map(4, 4, {0, 0, 0, 1, 0, 0});
  // A 4 x 4 map needs 4 * 4 * 6 = 96 scores, so 20 end in the middle of the fourth cell.
  short_scores.scores.resize(20);
  PeopleMap nan_box = uniform_map(4, 4, {0, 0, 0, 1, 0, 0}, {std::nan(""), 0, 1, 1});
  PeopleMap nan_scores = uniform_map(2, 2, {std::nanf(""), std::nanf(""), 0, 1, 0, 0});
  PeopleMap empty;
  PeopleMap zero_box = uniform_map(3, 3, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0});
  for (const PeopleMap& m : {short_scores, nan_box, nan_scores, empty, zero_box}) {
    build_people_planes(maps, std::vector<PeopleMap>{m}, 5);  // a count beyond the list reads its last
    ASSERT_EQ(maps.people.size(), 5u);
    for (const auto& p : maps.people) {
      ASSERT_EQ(p.size(), 1u);
      EXPECT_TRUE(p[0] >= 0.0f && p[0] <= 1.0f);
    }
  }
  // A zero-size box still samples its own corner.
  build_people_planes(maps, std::vector<PeopleMap>{zero_box}, 1);
  // The box and the single cell of the 1 x 1 grid both lie at (0, 0), so the cell is on the edge
  // and counts as inside.
  EXPECT_EQ(maps.people[people_plane::face_skin][0], 1.0f);
}

}  // namespace
}  // namespace lq::core
