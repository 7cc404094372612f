#include <gtest/gtest.h>

#include <vector>

#include "lq/core/cache.h"
#include "lq/core/pipeline.h"

namespace lq::core {
namespace {

TEST(ResultCache, StepKeysWriteBitPatternsInByteOrder) {
  StepDto basic{"core.basic", {{"exposure", 0.5}}, 1.0, true};
  EXPECT_EQ(step_key(basic), "core.basic|4607182418800017408|exposure=4602678819172646912");

  StepDto ordered{"filter.x", {{"ab", 1.0}, {"a", 1.0}, {"B", 1.0}}, 1.0, true};
  const std::string k = step_key(ordered);
  EXPECT_LT(k.find("|B="), k.find("|a="));
  EXPECT_LT(k.find("|a="), k.find("|ab="));

  StepDto zero{"core.basic", {{"exposure", 0.0}}, 1.0, true};
  StepDto negative_zero{"core.basic", {{"exposure", -0.0}}, 1.0, true};
  EXPECT_NE(step_key(zero), step_key(negative_zero));
  EXPECT_NE(step_key(StepDto{"core.basic", {}, 0.5, true}), step_key(StepDto{"core.basic", {}, 1.0, true}));
}

// Every step is "core.basic" with an identifying "n" and an amount "add" that is added to the
// colour channels by the fake effect, which also records which steps ran.
struct Harness {
  std::vector<int> ran;
  detail::StepEffect effect = [this](const StepDto& step, RgbaImage image,
                                     const RenderContext& context) -> std::expected<RgbaImage, RenderError> {
    if (context.cancelled()) return std::unexpected(Cancelled{});
    ran.push_back(static_cast<int>(step.parameters.at("n")));
    const float add = static_cast<float>(step.parameters.at("add"));
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      if (i % 4 != 3) image.pixels[i] = image.pixels[i] * 0.5f + add;
    return image;
  };
  RgbaImage source = RgbaImage(3, 2, std::vector<float>(24, 0.25f));
  RenderCache cache;

  std::vector<StepDto> steps(std::vector<double> adds) {
    std::vector<StepDto> out;
    for (std::size_t i = 0; i < adds.size(); ++i)
      out.push_back(StepDto{"core.basic", {{"n", double(i)}, {"add", adds[i]}}, 1.0, true});
    return out;
  }

  // Renders through the cache, checks the result against a plain render and answers which
  // steps ran.
  std::vector<int> render(const std::vector<StepDto>& s, std::string_view key = "3x2|maps false|gpu false",
                          const RenderContext& context = {}) {
    ran.clear();
    auto cached = detail::render_recipe_cached_with(effect, source, s, context, cache, key);
    std::vector<int> out = ran;
    EXPECT_TRUE(cached.has_value());
    if (!cached) return out;
    ran.clear();
    auto plain = detail::render_recipe_with(effect, source, s, {}, [](auto, auto, auto) {});
    EXPECT_EQ(cached->pixels, plain->pixels);
    return out;
  }
  std::size_t snapshot_at() const { return cache.snapshot ? cache.snapshot->keys.size() : 0; }
};

TEST(ResultCache, RestartsFromTheSnapshotBeforeTheFirstChangedStep) {
  Harness h;
  using V = std::vector<int>;
  // First render: everything from the source, no snapshot.
  EXPECT_EQ(h.render(h.steps({.1, .1, .1, .1, .1, .1})), (V{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(h.cache.snapshot);
  // Step 3 changed: still from the source, and the image entering step 3 is kept.
  EXPECT_EQ(h.render(h.steps({.1, .1, .1, .2, .1, .1})), (V{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(h.snapshot_at(), 3u);
  // Step 3 changed again: only steps 3 to 5 run; the snapshot stays.
  EXPECT_EQ(h.render(h.steps({.1, .1, .1, .3, .1, .1})), (V{3, 4, 5}));
  EXPECT_EQ(h.snapshot_at(), 3u);
  // The same list again: from the snapshot, no new one.
  EXPECT_EQ(h.render(h.steps({.1, .1, .1, .3, .1, .1})), (V{3, 4, 5}));
  EXPECT_EQ(h.snapshot_at(), 3u);
  // Step 1 changed: the snapshot no longer matches; a new one is taken entering step 1.
  EXPECT_EQ(h.render(h.steps({.1, .4, .1, .3, .1, .1})), (V{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(h.snapshot_at(), 1u);
  // A step appended: from the snapshot, and the snapshot moves to the new step.
  EXPECT_EQ(h.render(h.steps({.1, .4, .1, .3, .1, .1, .5})), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(h.snapshot_at(), 6u);
  EXPECT_EQ(h.render(h.steps({.1, .4, .1, .3, .1, .1, .6})), (V{6}));
  // A step removed from the end: the snapshot's keys are longer than the list: from the source.
  EXPECT_EQ(h.render(h.steps({.1, .4})), (V{0, 1}));
  // Inactive steps are not keyed: a disabled step put in front keeps the snapshot usable.
  auto s = h.steps({.1, .1, .1});
  h.render(s);
  ASSERT_EQ(h.snapshot_at(), 1u);
  s.insert(s.begin(), StepDto{"core.basic", {{"n", 9.0}, {"add", 9.0}}, 1.0, false});
  EXPECT_EQ(h.render(s), (V{1, 2}));
}

TEST(ResultCache, AnotherSourceKeyStartsAfresh) {
  Harness h;
  h.render(h.steps({.1, .1, .1}));
  h.render(h.steps({.1, .2, .1}));
  ASSERT_EQ(h.snapshot_at(), 1u);
  EXPECT_EQ(h.render(h.steps({.1, .2, .2}), "3x2|maps true|gpu false"), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(h.cache.snapshot);
  EXPECT_EQ(h.cache.source_key, "3x2|maps true|gpu false");
}

TEST(ResultCache, MaskViewUnsupportedStepsAndFailuresLeaveTheCacheAlone) {
  Harness h;
  h.render(h.steps({.1, .1, .1}));
  h.render(h.steps({.1, .1, .2}));
  ASSERT_EQ(h.snapshot_at(), 2u);
  const auto keys = h.cache.last_keys;

  auto viewed = h.steps({.1, .1, .3});
  viewed[1].parameters["maskView"] = 1.0;
  auto r = detail::render_recipe_cached_with(h.effect, h.source, viewed, {}, h.cache, "another key");
  ASSERT_TRUE(r);
  EXPECT_EQ(h.cache.source_key, "3x2|maps false|gpu false");
  EXPECT_EQ(h.cache.last_keys, keys);
  EXPECT_EQ(h.snapshot_at(), 2u);

  auto unsupported = h.steps({.1, .1, .3});
  unsupported.push_back(StepDto{"filter.no-such-thing", {}, 1.0, true});
  r = detail::render_recipe_cached_with(h.effect, h.source, unsupported, {}, h.cache, "3x2|maps false|gpu false");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<Unsupported>(r.error()).effect_id, "filter.no-such-thing");
  EXPECT_EQ(h.cache.last_keys, keys);

  CancelFlag cancel{true};
  RenderContext context;
  context.cancel = &cancel;
  h.ran.clear();
  r = detail::render_recipe_cached_with(h.effect, h.source, h.steps({.1, .1, .4}), context, h.cache,
                                        "3x2|maps false|gpu false");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(r.error()));
  EXPECT_EQ(h.cache.last_keys, keys);
  EXPECT_EQ(h.snapshot_at(), 2u);
  // The next render still starts from the kept snapshot.
  EXPECT_EQ(h.render(h.steps({.1, .1, .5})), (std::vector<int>{2}));
}

}  // namespace
}  // namespace lq::core
