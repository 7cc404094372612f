/*
 * Pins the filter catalogue to hand-written expectations: its ids in order with their row counts,
 * exact id lookup, and the names, ranges, defaults and steps of chosen rows. The tests reach the
 * catalogue mostly through a small chain of helpers: expect_row asks for one row by key, that
 * search walks the rows of an id, and the id lookup turns a missing entry into a test failure plus
 * an empty span. Because rows are views into catalogue storage, one test can also compare
 * addresses. Adding, removing or reordering a filter means updating the expected table and its
 * count together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lq/core/filters/catalog.h"

namespace lq::core {
namespace {

// Every catalogue id in catalogue order, with its number of rows.
// clang-format off
const std::vector<std::pair<std::string, std::size_t>> kExpected = {
    {"filter.dehaze", 1},           {"filter.exposure", 6},         {"filter.tone-curve", 4},
    {"filter.vibrance", 2},         {"filter.white-balance", 2},    {"filter.corner-fix", 12},
    {"filter.center-focus", 7},     {"filter.reflector", 2},        {"filter.graduated-nd", 5},
    {"filter.light-zones", 200},    {"filter.midnight", 2},         {"filter.sunlight", 2},
    {"filter.vignette", 5},         {"filter.brilliance", 3},       {"filter.color-accent", 4},
    {"filter.color-grading", 11},   {"filter.cross-process", 2},    {"filter.foliage", 2},
    {"filter.graduated-color", 5},  {"filter.lut", 2},              {"filter.polarizer", 1},
    {"filter.cast-remover", 2},     {"filter.skylight", 1},         {"filter.split-tone", 5},
    {"filter.atmosphere", 5},       {"filter.green-harmony", 4},    {"filter.light-pollution", 3},
    {"filter.sky-enhance", 6},      {"filter.water-reflection", 7}, {"filter.bring-out-details", 9},
    {"filter.dark-contrasts", 4},   {"filter.defringe", 6},         {"filter.detail-boost", 3},
    {"filter.detail-extractor", 8}, {"filter.dust-removal", 61},    {"filter.hdr", 2},
    {"filter.local-contrast", 4},   {"filter.noise-reduction", 3},  {"filter.pro-contrast", 3},
    {"filter.sharpen", 3},          {"filter.tonal-contrast", 5},   {"filter.background-blur", 2},
    {"filter.even-skin", 7},        {"filter.face-brighten", 8},    {"filter.skin-smoothing", 8},
    {"filter.skin-softener", 3},    {"filter.skin-tone", 4},        {"filter.blemish-removal", 3},
    {"filter.dark-circles", 2},     {"filter.eye-whitening", 2},    {"filter.face-shape", 7},
    {"filter.lip-color", 3},        {"filter.makeup", 4},           {"filter.teeth-whitening", 2},
    {"filter.body-shape", 7},       {"filter.glow", 3},             {"filter.haze", 2},
    {"filter.soft-focus", 3},       {"filter.bleach", 2},           {"filter.grain", 2},
    {"filter.matte", 2},            {"filter.old-photo", 3},        {"filter.pastel", 1},
    {"filter.bw", 6},               {"filter.duotone", 4},          {"filter.infrared", 2},
    {"filter.sepia", 6},
};
// clang-format on

std::span<const FilterParamDef> rows_of(std::string_view id) {
  // An unknown id is recorded as a failure but not fatal here: the caller gets an empty span, so a
  // loop over the result simply runs zero times.
  const auto defs = filter_parameter_defs(id);
  EXPECT_TRUE(defs.has_value()) << id;
  return defs ? *defs : std::span<const FilterParamDef>{};
}

// Returns the first row whose name matches. The reference points at the row behind the span, not
// at the span, which is gone once the loop ends.
const FilterParamDef& row(std::string_view id, std::string_view key) {
  for (const auto& r : rows_of(id))
    if (r.name == key) return r;
  // A missing key fails the test, yet a reference must still be returned. The static default row
  // outlives the call, so the caller's comparisons can go on and report too.
  ADD_FAILURE() << id << " has no row " << key;
  static const FilterParamDef none{};
  return none;
}

// Compares doubles for exact equality. That works because both sides are plain constants with no
// arithmetic between them; a tolerance would let a slightly wrong step pass.
void expect_row(std::string_view id, std::string_view key, double min, double max, double def, double step) {
  const auto& r = row(id, key);
  EXPECT_EQ(r.min, min) << id << "." << key;
  EXPECT_EQ(r.max, max) << id << "." << key;
  EXPECT_EQ(r.def, def) << id << "." << key;
  EXPECT_EQ(r.step, step) << id << "." << key;
}

TEST(FilterCatalog, HoldsExactlyTheSixtySevenIdsInOrder) {
  // Checks the hand-written table itself first, so a line lost while editing it is not mistaken
  // for a catalogue error.
  ASSERT_EQ(kExpected.size(), 67u);
  const auto ids = filter_ids();
  // Fatal on purpose: the loop indexes the expected table with positions taken from ids, so the
  // sizes must agree.
  ASSERT_EQ(ids.size(), kExpected.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], kExpected[i].first);
    EXPECT_EQ(rows_of(kExpected[i].first).size(), kExpected[i].second) << kExpected[i].first;
  }
}

TEST(FilterCatalog, LookupIsExactAndCaseSensitive) {
  // Near misses of a real id: changed case, a space at either end, one letter missing or added, a
  // bare prefix, and nothing at all. A lookup that trimmed, folded case or matched prefixes would
  // accept one of them.
  for (std::string_view id : {"Filter.sharpen", "filter.Sharpen", "filter.sharpen ", " filter.sharpen", "filter.sharpe",
                              "filter.sharpenx", "core.basic", "core.structure", "", "filter.", "filter"}) {
    EXPECT_FALSE(filter_parameter_defs(id).has_value()) << '"' << id << '"';
  }
  // The id has 14 characters, so length 15 keeps the trailing NUL. Without the explicit length the
  // string would stop at the NUL and become the valid id.
  const std::string embedded_nul("filter.sharpen\0", 15);
  EXPECT_FALSE(filter_parameter_defs(embedded_nul).has_value());
  // The id is put together at run time, so the lookup has to compare characters and not the
  // address of a literal.
  EXPECT_TRUE(filter_parameter_defs(std::string("filter.") + "sharpen").has_value());
}

TEST(FilterCatalog, RowsAreWellFormed) {
  for (std::string_view id : filter_ids()) {
    std::set<std::string_view> keys;
    for (const auto& r : rows_of(id)) {
      // Together with the next check this also proves min <= max. A NaN in any of the three fails,
      // since its comparisons are false.
      EXPECT_LE(r.min, r.def) << id << "." << r.name;
      EXPECT_LE(r.def, r.max) << id << "." << r.name;
      EXPECT_TRUE(r.step == 1.0 || r.step == 0.05 || r.step == 0.1) << id << "." << r.name;
      // insert reports false for a name already in the set. A repeated name would hide the later
      // row from any search that stops at the first match.
      EXPECT_TRUE(keys.insert(r.name).second) << id << " repeats " << r.name;
    }
  }
}

TEST(FilterCatalog, RowsMatchTheTable) {
  // name order of a filter
  const std::vector<std::string_view> exposure = {"exposure", "contrast", "highlights", "shadows", "whites", "blacks"};
  const auto rows = rows_of("filter.exposure");
  for (std::size_t i = 0; i < exposure.size(); ++i) EXPECT_EQ(rows[i].name, exposure[i]);
  expect_row("filter.exposure", "exposure", -3, 3, 0, 0.05);
  expect_row("filter.exposure", "contrast", -100, 100, 15, 1);
  expect_row("filter.exposure", "highlights", -100, 100, -20, 1);
  expect_row("filter.water-reflection", "position", 0, 100, 60, 0.1);
  expect_row("filter.water-reflection", "rotation", -30, 30, 0, 0.1);
  expect_row("filter.color-accent", "range", 5, 90, 30, 1);
  expect_row("filter.graduated-color", "side", 0, 1, 0, 1);
  expect_row("filter.graduated-nd", "rotation", -45, 45, 0, 1);
  // The upper limit 4.6e15 lies below 2^53, about 9.0e15, so a double holds each whole number in
  // this range exactly and step 1 stays meaningful.
  expect_row("filter.lut", "lutKey", 0, 4600000000000000.0, 0, 1);
  expect_row("filter.defringe", "purpleHue", 270, 350, 315, 1);
  expect_row("filter.defringe", "greenHue", 100, 170, 135, 1);
  expect_row("filter.body-shape", "brush", 2, 30, 8, 1);
  expect_row("filter.skin-smoothing", "skinRange", 10, 60, 30, 1);
  // Same key and range as in filter.skin-smoothing but default 32 instead of 30, so the two rows
  // cannot be merged. The toner rows of sepia and bw below differ in the same way.
  expect_row("filter.even-skin", "skinRange", 10, 60, 32, 1);
  expect_row("filter.makeup", "color", 0, 360, 350, 1);
  expect_row("filter.sepia", "tonerHue", 0, 360, 32, 1);
  expect_row("filter.sepia", "tonerStrength", 0, 100, 60, 1);
  expect_row("filter.bw", "tonerHue", 0, 360, 35, 1);
  expect_row("filter.bw", "tonerStrength", 0, 100, 0, 1);
  expect_row("filter.vignette", "feather", 0, 100, 60, 1);
  expect_row("filter.infrared", "strength", 0, 100, 70, 1);
}

TEST(FilterCatalog, AppendedAreaSpotAndZoneRows) {
  for (std::string_view id : {"filter.skin-smoothing", "filter.even-skin", "filter.face-brighten"}) {
    const auto rows = rows_of(id);
    ASSERT_GE(rows.size(), 4u);
    // last(4) needs at least four rows, which the fatal check above ensures. Reading from the end
    // leaves each filter free to have a different number of rows before the area block.
    const auto tail = rows.last(4);
    EXPECT_EQ(tail[0].name, "area");
    EXPECT_EQ(tail[1].name, "areaX");
    EXPECT_EQ(tail[2].name, "areaY");
    EXPECT_EQ(tail[3].name, "areaSize");
    EXPECT_EQ(tail[0].def, 0);
    EXPECT_EQ(tail[1].def, 50);
    EXPECT_EQ(tail[2].def, 40);
    EXPECT_EQ(tail[3].def, 25);
    EXPECT_EQ(tail[3].min, 5);
    EXPECT_EQ(tail[3].max, 80);
  }

  const auto dust = rows_of("filter.dust-removal");
  ASSERT_EQ(dust.size(), 61u);
  EXPECT_EQ(dust[0].name, "strength");
  for (std::size_t i = 0; i < 60; ++i) {
    // Row 0 is the strength, so spot i sits at index i + 1: spot0 at 1 and spot59 at 60, the last
    // of 61 rows.
    EXPECT_EQ(dust[i + 1].name, "spot" + std::to_string(i));
    EXPECT_EQ(dust[i + 1].min, 0);
    EXPECT_EQ(dust[i + 1].max, 1.1e11);
    EXPECT_EQ(dust[i + 1].def, 0);
    EXPECT_EQ(dust[i + 1].step, 1);
  }

  const auto zones = zone_parameter_defs();
  ASSERT_EQ(zones.size(), 200u);
  // Compares addresses, not contents: the zone accessor and the catalogue entry must view the same
  // array, so the two cannot drift apart.
  EXPECT_EQ(zones.data(), rows_of("filter.light-zones").data());
  EXPECT_EQ(zones[0].name, "z0On");
  EXPECT_EQ(zones[0].def, 1);
  // Zones are blocks of 20 rows, so field f of zone z is at z * 20 + f. Index 20 opens zone 1, and
  // 199 = 9 * 20 + 19 is the last field of zone 9.
  EXPECT_EQ(zones[20].name, "z1On");
  EXPECT_EQ(zones[20].def, 0);
  EXPECT_EQ(zones[9].name, "z0Exposure");
  EXPECT_EQ(zones[9].def, 0.5);
  // Index 29 is 20 + 9, the exposure of zone 1. Its default is 0 while zone 0 has 0.5, so the
  // blocks are not plain copies of each other.
  EXPECT_EQ(zones[29].def, 0);
  EXPECT_EQ(zones[3 * 20 + 7].name, "z3Feather");
  EXPECT_EQ(zones[199].name, "z9Color");
  expect_row("filter.light-zones", "z5W", 0.5, 200, 25, 0.1);
  expect_row("filter.light-zones", "z2Angle", -180, 180, 0, 0.1);
  expect_row("filter.light-zones", "z7Exposure", -3, 3, 0, 0.05);
  expect_row("filter.light-zones", "z9Hue", 0, 360, 30, 1);
}

}  // namespace
}  // namespace lq::core
