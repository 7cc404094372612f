/*
 * Checks how planes of per-pixel values turn into a weight at a picture position, and how the
 * depth and people planes yield a subject depth and person boxes. The tests build maps with the
 * synthetic builders, overwrite or drop planes, and read numbers back through the public
 * functions. Positions are fractions: u times width minus 1 gives the column and v times height
 * minus 1 the row, so expected values can be worked out by hand. The subject depth is stored
 * inside the maps on first use, so code that changes planes after a read must reset that cell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "lq/core/aimaps.h"
#include "lq/core/numeric.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::blank_maps;
using testing::constant_plane;
using testing::people_map_from;
using testing::plane_from;
using testing::rect_plane;
using testing::set_depth;
using testing::set_face_part;
using testing::set_people;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(SampleBilinear, InterpolatesBetweenNeighboursAndHitsCornersExactly) {
  // 3 x 2 plane: row 0 = 0, 1, 2; row 1 = 10, 11, 12.
  const std::vector<float> p{0, 1, 2, 10, 11, 12};
  // There is no neighbour to the right or below here, so the interpolation must not read past the
  // six values.
  EXPECT_EQ(sample_bilinear(p, 3, 2, 2.0, 1.0), 12.0);  // last column and row exactly
  EXPECT_EQ(sample_bilinear(p, 3, 2, 0.5, 0.0), 0.5);   // mean of the first two of row 0
  // Column 1.25 gives 1.25 in row 0 and 11.25 in row 1; halfway between the rows that makes 6.25.
  EXPECT_DOUBLE_EQ(sample_bilinear(p, 3, 2, 1.25, 0.5), 0.5 * (1.25 + 11.25));
  EXPECT_EQ(sample_bilinear(p, 3, 2, 1.0, 0.0), 1.0);
  // A single pixel is read whatever the position inside it.
  EXPECT_EQ(sample_bilinear(std::vector<float>{7}, 1, 1, 0.0, 0.0), 7.0);
}

TEST(SampleBilinear, RefusesPlanesSmallerThanTheirSize) {
  // Five values are one short of the 3 x 2 = 6 the size asks for.
  const std::vector<float> p(5, 1.0f);
  EXPECT_THROW(sample_bilinear(p, 3, 2, 0, 0), Panic);
  EXPECT_THROW(sample_bilinear(p, 0, 2, 0, 0), Panic);
  EXPECT_THROW(sample_bilinear(std::span<const float>{}, 1, 1, 0, 0), Panic);
  // Squared, this is 2^80, which wraps to 0 in a 64-bit size. A check that only compared the plain
  // product with the length would accept the five values.
  const std::size_t huge = std::size_t{1} << 40;
  EXPECT_THROW(sample_bilinear(p, huge, huge, 0, 0), Panic);
}

TEST(AiMapWeight, FreshMapsWeighNothingButFocus) {
  const AiMaps maps = blank_maps(4, 3, 0.75f);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. Running through every byte value covers kinds that have no plane as well.
  for (int kind = 0; kind <= 255; ++kind) {
    const double expected = kind == ai_kind::in_focus ? 0.75 : 0.0;
    EXPECT_EQ(ai_map_weight(maps, static_cast<std::uint8_t>(kind), 0.3, 0.6), expected) << "kind " << kind;
  }
}

TEST(AiMapWeight, ReadsEachKindFromItsPlane) {
  AiMaps maps = blank_maps(2, 2, 0.9f);
  // The second plane is the sky; each plane in this test gets its own value, so a kind reading the
  // wrong plane shows up.
  set_depth(maps, constant_plane(2, 2, 0.35f), constant_plane(2, 2, 0.45f));
  set_people(maps, /*person*/ constant_plane(2, 2, 0.5f), /*face skin*/ constant_plane(2, 2, 0.1f),
             /*body skin*/ constant_plane(2, 2, 0.2f), /*hair*/ constant_plane(2, 2, 0.3f),
             /*clothes*/ constant_plane(2, 2, 0.4f));
  maps.face_parts.clear();
  // Plane i holds (i + 1) / 64, which a float stores exactly. The expected numbers therefore name
  // the plane: eyes at 1 / 64 read plane 0, cheeks at 8 / 64 read plane 7.
  for (std::size_t i = 0; i < face_part_plane_count; ++i)
    maps.face_parts.push_back(constant_plane(2, 2, (i + 1) / 64.0f));

  // Two kinds are derived instead of read: skin is face skin plus body skin, 0.1 + 0.2, and
  // background is 1 minus the person, 1 - 0.5. The bare numbers 22 and 24 must weigh 0.
  struct Case {
    std::uint8_t kind;
    double expected;
  };
  // clang-format off
  const Case cases[] = {
      {ai_kind::skin, double(0.1f) + double(0.2f)}, {ai_kind::face, 0.1f},     {ai_kind::hair, 0.3f},
      {ai_kind::clothes, 0.4f},     {ai_kind::person, 0.5f},   {ai_kind::background, 0.5},
      {ai_kind::depth, 0.35f},      {ai_kind::sky, 0.45f},     {ai_kind::in_focus, 0.9f},
      {ai_kind::eyes, 1 / 64.0},     {ai_kind::cheeks, 8 / 64.0},  {ai_kind::feature_guard, 10 / 64.0},
      {ai_kind::smile_lines, 13 / 64.0}, {22, 0.0},                {24, 0.0},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ai_map_weight(maps, c.kind, 0.4, 0.7), c.expected) << "kind " << int(c.kind);
  }
}

TEST(AiMapWeight, MissingPeopleAndFacePartPlanes) {
  AiMaps maps = blank_maps(2, 2);
  // Without people planes the background is 0, not 1.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::background, 0.5, 0.5), 0.0);

  // One people plane: face skin only; skin leaves body skin out; background is 1.
  maps.people = {constant_plane(2, 2, 0.6f)};
  // With a single plane in the list, index 0 is the face skin.
  EXPECT_DOUBLE_EQ(ai_map_weight(maps, ai_kind::skin, 0.5, 0.5), 0.6f);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::hair, 0.5, 0.5), 0.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::person, 0.5, 0.5), 0.0);
  // Once the people list is not empty, a missing person plane counts as 0, so the background is 1
  // - 0.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::background, 0.5, 0.5), 1.0);

  // Skin is capped at 1.
  maps.people.push_back(constant_plane(2, 2, 0.7f));
  // Face skin 0.6 plus body skin 0.7 would be 1.3.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::skin, 0.5, 0.5), 1.0);

  // An empty person plane reads as 0, so the background is 1.
  set_people(maps, constant_plane(2, 2, 1.0f));
  // Clearing keeps the entry, so the list still has its full length and only the plane's own size
  // tells that it is missing.
  maps.people[people_plane::person].clear();
  EXPECT_EQ(ai_map_weight(maps, ai_kind::background, 0.5, 0.5), 1.0);

  // Face parts: a short list or an empty plane weighs 0.
  maps.face_parts = {constant_plane(2, 2, 1.0f), {}};
  // Only plane 0, the one eyes read, holds values. The two kinds below meet an empty plane or an
  // index past the end of the list.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::eyes, 0.5, 0.5), 1.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::lips, 0.5, 0.5), 0.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::teeth, 0.5, 0.5), 0.0);
}

TEST(AiMapWeight, ClampsCoordinatesIntoThePicture) {
  AiMaps maps = blank_maps(3, 2);
  // Each pixel holds 10 * row + column, so the weight itself tells which position was read.
  maps.focus = plane_from(3, 2, [](std::size_t c, std::size_t r) { return 10.0 * r + c; });
  struct Case {
    double u, v, expected;
  };
  // The first position clamps to u = 0, v = 1, which is row 1, column 0, value 10. The centre
  // falls on column 0.5 * 2 = 1 and row 0.5 * 1 = 0.5, halfway between 1 and 11.
  const Case cases[] = {
      {-0.5, 2.0, 10.0},  // bottom-left
      {1.0, 1.0, 12.0},   // bottom-right exactly
      {5.0, -3.0, 2.0},   // top-right
      {0.5, 0.5, 6.0},    // centre of the plane
      {kNaN, kNaN, 0.0},  // a non-finite position reads the first pixel
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ai_map_weight(maps, ai_kind::in_focus, c.u, c.v), c.expected) << c.u << ", " << c.v;
  }
}

TEST(AiMapWeight, SingleRowOrColumnMaps) {
  AiMaps row = blank_maps(4, 1);
  row.focus = {0.0f, 0.3f, 0.6f, 0.9f};
  // Column 0.5 * 3 = 1.5 lies between 0.3 and 0.6. The height minus 1 is 0, so v has no effect.
  // The tolerance covers the rounding of 0.3f and 0.6f.
  EXPECT_NEAR(ai_map_weight(row, ai_kind::in_focus, 0.5, 0.9), 0.45, 1e-6);
  AiMaps column = blank_maps(1, 3);
  column.focus = {0.0f, 0.5f, 1.0f};
  // Row 0.25 * 2 = 0.5 lies between 0 and 0.5, which floats hold exactly.
  EXPECT_DOUBLE_EQ(ai_map_weight(column, ai_kind::in_focus, 0.8, 0.25), 0.25);
}

// A 4 x 1 strip: the person stands on pixel 0 at depth 0.8; pixels 1..3 hold other depths.
AiMaps strip_with_subject(Floats depth, Floats person) {
  // With width 4, pixel i sits at u = i / 3, so 0, 1/3, 2/3 and 1 read single pixels without
  // mixing in a neighbour.
  AiMaps maps = blank_maps(4, 1);
  set_depth(maps, std::move(depth));
  set_people(maps, std::move(person));
  return maps;
}

TEST(AiMapWeight, BehindThePersonStartsJustBehindTheSubject) {
  // The reference is 0.8, from pixel 0. A pixel 0.3 behind it counts fully, one 0.1 behind about
  // 0.198 and one 0.01 behind not at all, so the weight rises gradually with the gap.
  const AiMaps maps = strip_with_subject({0.8f, 0.5f, 0.7f, 0.79f}, {1.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_DOUBLE_EQ(person_reference_depth(maps), 0.8f);
  EXPECT_DOUBLE_EQ(ai_map_weight(maps, ai_kind::behind_person, 1.0 / 3.0, 0), 1.0);
  EXPECT_NEAR(ai_map_weight(maps, ai_kind::behind_person, 2.0 / 3.0, 0), 0.198, 0.001);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::behind_person, 1.0, 0), 0.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::behind_person, 0.0, 0), 0.0);  // the subject itself

  // The person is left out: half a person halves the weight.
  const AiMaps half = strip_with_subject({0.8f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.5f, 0.5f});
  EXPECT_DOUBLE_EQ(ai_map_weight(half, ai_kind::behind_person, 1.0, 0), 0.5);

  // Nobody clearly a person: the subject depth is 1, so nearly everything counts as behind.
  const AiMaps nobody = strip_with_subject({0.5f, 0.99f, 0.9f, 0.2f}, {0.5f, 0.5f, 0.0f, 0.0f});
  EXPECT_EQ(ai_map_weight(nobody, ai_kind::behind_person, 0.0, 0), 0.5);  // 1 - person
  // Depth 0.99 is just 0.01 behind the reference of 1, too little to count.
  EXPECT_EQ(ai_map_weight(nobody, ai_kind::behind_person, 1.0 / 3.0, 0), 0.0);
  EXPECT_EQ(ai_map_weight(nobody, ai_kind::behind_person, 1.0, 0), 1.0);

  // Without depth or people planes nothing is behind.
  AiMaps no_depth = maps;
  // The copy brings along the subject depth stored by the reads above, yet without a depth plane
  // the weight must still be 0.
  no_depth.depth.clear();
  EXPECT_EQ(ai_map_weight(no_depth, ai_kind::behind_person, 1.0 / 3.0, 0), 0.0);
  AiMaps few_people = maps;
  // Four entries leave out the person plane, the last one. The reset forces the depth to be worked
  // out again from the shortened list instead of using the copied value.
  few_people.people.resize(4);
  few_people.subject_depth.reset();
  EXPECT_EQ(ai_map_weight(few_people, ai_kind::behind_person, 1.0 / 3.0, 0), 0.0);
}

TEST(PersonReferenceDepth, UpperMedianOfThePersonPixels) {
  struct Case {
    const char* name;
    Floats depth, person;
    std::size_t people_planes;
    double expected;
  };
  // The depths of pixels whose person value is above 0.5 are sorted and the entry at index n / 2
  // is taken. Four depths 0.2, 0.4, 0.6, 0.8 give index 2, 0.6; three give the middle one. In the
  // last case NaN ranks above 0.7 and index 2 is 0.7. Nobody above 0.5 gives 1, a missing person
  // plane gives 0.
  const Case cases[] = {
      {"four depths", {0.8f, 0.2f, 0.6f, 0.4f, 0.1f, 0.9f}, {1, 1, 1, 1, 0.5f, 0}, 5, 0.6f},
      {"odd count", {0.3f, 0.1f, 0.2f, 0.9f, 0.9f, 0.9f}, {1, 1, 1, 0, 0, 0}, 5, 0.2f},
      {"person never above 0.5", {0.3f, 0.1f, 0.2f, 0.9f, 0.9f, 0.9f}, {0.5f, 0.5f, 0, 0, 0, 0}, 5, 1.0},
      {"four people planes", {0.3f, 0.1f, 0.2f, 0.9f, 0.9f, 0.9f}, {1, 1, 1, 1, 1, 1}, 4, 0.0},
      {"negative zero and NaN sort last", {kNaNf, 0.5f, -0.0f, 0.7f, 0, 0}, {1, 1, 1, 1, 0, 0}, 5, 0.7f},
  };
  for (const Case& c : cases) {
    AiMaps maps = blank_maps(3, 2);
    set_depth(maps, c.depth);
    set_people(maps, c.person);
    // Shortened after filling, because set_people builds the full list.
    maps.people.resize(c.people_planes);
    EXPECT_DOUBLE_EQ(person_reference_depth(maps), c.expected) << c.name;
  }

  AiMaps no_depth = blank_maps(3, 2);
  set_people(no_depth, constant_plane(3, 2, 1.0f));
  EXPECT_EQ(person_reference_depth(no_depth), 0.0);
  AiMaps empty_person = blank_maps(3, 2);
  set_depth(empty_person, constant_plane(3, 2, 0.4f));
  set_people(empty_person, constant_plane(3, 2, 1.0f));
  // An empty plane that still has its entry means nobody was found, which gives 1, unlike a list
  // that is too short.
  empty_person.people[people_plane::person].clear();
  EXPECT_EQ(person_reference_depth(empty_person), 1.0);
}

TEST(PersonReferenceDepth, ComputedOnceUntilReset) {
  AiMaps maps = strip_with_subject({0.8f, 0.5f, 0.5f, 0.5f}, {1, 0, 0, 0});
  // Nothing is stored until the first read.
  EXPECT_FALSE(maps.subject_depth.value());
  EXPECT_DOUBLE_EQ(person_reference_depth(maps), 0.8f);
  ASSERT_TRUE(maps.subject_depth.value());

  // The stored value stands until a stage replaces the planes and resets the cell.
  maps.depth[0] = 0.3f;
  EXPECT_DOUBLE_EQ(person_reference_depth(maps), 0.8f);
  // Copied after the depth was changed to 0.3, so the 0.8 that the copy goes on returning can only
  // come from its stored value. Resetting the original leaves it alone.
  const AiMaps copy = maps;
  EXPECT_DOUBLE_EQ(copy.subject_depth.value().value(), 0.8f);
  maps.subject_depth.reset();
  EXPECT_DOUBLE_EQ(person_reference_depth(maps), 0.3f);
  EXPECT_DOUBLE_EQ(person_reference_depth(copy), 0.8f);
}

TEST(PersonReferenceDepth, ConcurrentReadersShareOneComputation) {
  AiMaps built = blank_maps(64, 64);
  set_depth(built, plane_from(64, 64, [](std::size_t c, std::size_t r) { return (c * 64 + r) / 4096.0; }));
  set_people(built, testing::rect_plane(64, 64, 0, 0, 31, 63));
  // The threads get const access to maps whose depth has not been asked for yet, so the first
  // computation happens while they compete for it.
  const auto maps = std::make_shared<const AiMaps>(std::move(built));

  constexpr int kThreads = 8;
  std::vector<double> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own slot of results.
    threads.emplace_back([&, t] {
      double sum = 0;
      for (int i = 0; i < 200; ++i) sum += ai_map_weight(*maps, ai_kind::behind_person, 0.1 + 0.004 * i, 0.5);
      results[t] = sum;
    });
  }
  for (auto& th : threads) th.join();
  // Exact equality is right here: all threads add the same terms in the same order.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[0]);
  // Person columns 0..31: depths (c * 64 + r) / 4096 for c < 32; the upper median is c = 16, r = 0.
  EXPECT_DOUBLE_EQ(maps->subject_depth.value().value(), static_cast<float>(16 * 64 / 4096.0));
}

TEST(FindPersonRegions, KeepsRegionsOfAtLeastAQuarterOfTheLargest) {
  const std::size_t w = 256, h = 256;
  // The limit is 1000 / 4 = 250 cells. Fifteen rows of 20 make 300 and stay, ten rows make 200 and
  // go. The two rectangles do not touch, so they are separate regions.
  auto two_regions = [&](std::size_t small_rows) {
    Floats person = rect_plane(w, h, 10, 10, 49, 34);                          // 40 x 25 = 1000 cells
    const auto small = rect_plane(w, h, 200, 100, 219, 100 + small_rows - 1);  // 20 wide
    for (std::size_t i = 0; i < person.size(); ++i) person[i] = std::max(person[i], small[i]);
    return people_map_from(w, h, person);
  };
  const auto both = find_person_regions(two_regions(15));  // 300 cells: kept
  ASSERT_TRUE(both);
  // Cell c maps to c / (256 - 1), and the box spans both regions: left and top from the large one,
  // right and bottom from the small one, whose last row is 100 + 15 - 1 = 114.
  EXPECT_DOUBLE_EQ(both->x0, 10.0 / 255);
  EXPECT_DOUBLE_EQ(both->y0, 10.0 / 255);
  EXPECT_DOUBLE_EQ(both->x1, 219.0 / 255);
  EXPECT_DOUBLE_EQ(both->y1, 114.0 / 255);

  const auto big_only = find_person_regions(two_regions(10));  // 200 cells: dropped
  ASSERT_TRUE(big_only);
  EXPECT_DOUBLE_EQ(big_only->x1, 49.0 / 255);
  EXPECT_DOUBLE_EQ(big_only->y1, 34.0 / 255);
}

TEST(FindPersonRegions, RegionsAreFourConnected) {
  // A 2 x 3 block (6 cells) and a single cell touching it only diagonally: 1 x 4 < 6, dropped.
  Floats person = rect_plane(8, 8, 1, 1, 2, 3);
  // Column 3, row 4 meets the block's corner at column 2, row 3. Joined diagonally, it would
  // stretch the box to 3/7 and 4/7.
  person[4 * 8 + 3] = 1.0f;
  const auto box = find_person_regions(people_map_from(8, 8, person));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (FractionBox{1.0 / 7, 1.0 / 7, 2.0 / 7, 3.0 / 7}));
}

TEST(FindPersonRegions, MapsCellsThroughTheMapsBox) {
  std::vector<float> person(256 * 256, 0.0f);
  // The bottom-left cell: column fraction 0, row fraction 1. Within the box that gives x = 0.2 and
  // y = 0.1 + 0.8 = 0.9, and a single cell makes a box without extent.
  person[255 * 256 + 0] = 1.0f;
  const auto box = find_person_regions(people_map_from(256, 256, person, {0.2, 0.1, 0.6, 0.9}));
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->x0, 0.2);
  EXPECT_DOUBLE_EQ(box->y0, 0.9);
  EXPECT_DOUBLE_EQ(box->x1, 0.2);
  EXPECT_DOUBLE_EQ(box->y1, 0.9);

  // One cell wide: columns divide by 1, so the only column maps to the box's left edge.
  const auto thin = find_person_regions(people_map_from(1, 3, std::vector<float>{0, 1, 1}, {0.3, 0.0, 0.7, 1.0}));
  ASSERT_TRUE(thin);
  EXPECT_EQ(*thin, (FractionBox{0.3, 0.5, 0.3, 1.0}));
}

TEST(FindPersonRegions, NothingWithoutPersonCellsAndRefusesShortScores) {
  // A score must be above 0.5 to count, so a plane of exactly 0.5 has no person cells.
  EXPECT_FALSE(find_person_regions(people_map_from(16, 16, constant_plane(16, 16, 0.5f))));
  EXPECT_FALSE(find_person_regions(PeopleMap{}));
  PeopleMap short_map = people_map_from(4, 4, constant_plane(4, 4, 1.0f));
  // Fifteen scores for 4 x 4 cells are refused, while a map with no cells is merely empty.
  short_map.scores.pop_back();
  EXPECT_THROW(find_person_regions(short_map), Panic);
}

TEST(FindPersonBox, NeedsFourMapPixelsOfFaceSkinEachWay) {
  AiMaps maps = blank_maps(100, 100);
  EXPECT_FALSE(find_person_box(maps));  // no people planes

  // Columns 10..13: 100 x 3 / 99 < 4.
  set_people(maps, constant_plane(100, 100, 1.0f), rect_plane(100, 100, 10, 10, 13, 14));
  EXPECT_FALSE(find_person_box(maps));

  // Columns and rows 10..14: a box. The person plane covering everything does not count.
  set_people(maps, constant_plane(100, 100, 1.0f), rect_plane(100, 100, 10, 10, 14, 14));
  const auto box = find_person_box(maps);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (FractionBox{10.0 / 99, 10.0 / 99, 14.0 / 99, 14.0 / 99}));

  // Face skin no higher than 0.5 is no face.
  set_people(maps, constant_plane(100, 100, 1.0f), constant_plane(100, 100, 0.5f));
  EXPECT_FALSE(find_person_box(maps));
}

TEST(SyntheticMaps, BuildersMakeConsistentMaps) {
  AiMaps maps = blank_maps(5, 5, 0.25f);
  set_depth(maps, testing::ramp_x_plane(5, 5));
  set_people(maps, testing::disc_plane(5, 5, 2, 2, 1));
  // Index 7 is the plane that cheeks read.
  set_face_part(maps, 7, constant_plane(5, 5, 1.0f));
  EXPECT_EQ(maps.people.size(), people_plane::count);
  EXPECT_EQ(maps.face_parts.size(), face_part_plane_count);
  // Only the person plane was given; the builder fills the others to full size too.
  for (const auto& p : maps.people) EXPECT_EQ(p.size(), 25u);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::cheeks, 0.1, 0.1), 1.0);
  // Column 0.75 * 4 = 3 of a ramp from 0 to 1 over five columns holds 3 / 4.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::depth, 0.75, 0.1), 0.75);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::person, 0.5, 0.5), 1.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::person, 0.0, 0.0), 0.0);
}

}  // namespace
}  // namespace lq::core
