// The AI restore layers (the composition of the working source at the tools' strengths,
// sharpness and areas; the AI maps of AI-region areas) and the AI tool commands driven through
// the dispatcher with the runtime's tiny models.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "lq/app/ai/restore_layers.h"
#include "lq/app/commands/ai_restore.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/core/guards.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "lq/core/aimaps.h"
#include "lq/core/json.h"
#include "lq/core/portrait/ai_maps.h"
#include "lq/core/restore/focus.h"
#include "lq/core/restore/denoise_mix.h"
#include "ai_folder.h"
#include "env_guard.h"
#include "recording.h"
#include "wait_until.h"

namespace lq::app {
namespace {

using lq::core::Rgb16Image;
using test::call;
using test::Reply;

// Takes w × h × 3 values, row by row with the three channels of a pixel side by side, and copies
// them into the sample type the images use.
std::shared_ptr<const Rgb16Image> image_of(std::size_t w, std::size_t h, std::vector<std::uint16_t> px) {
  return std::make_shared<const Rgb16Image>(lq::core::wrap_rgb16(w, h, lq::Samples16(px.begin(), px.end())));
}

std::shared_ptr<const Rgb16Image> filled(std::size_t w, std::size_t h, std::array<std::uint16_t, 3> rgb) {
  std::vector<std::uint16_t> px(w * h * 3);
  for (std::size_t i = 0; i < w * h; ++i) std::copy(rgb.begin(), rgb.end(), px.begin() + i * 3);
  return image_of(w, h, std::move(px));
}

// Leaves the detail layer, the AI detail and the mix guide unset; a test that needs one adds it to
// the layer afterwards.
AiRestoreLayer layer_of(std::shared_ptr<const Rgb16Image> image, double strength, RestoreKind kind,
                        double sharpness = 0.0) {
  AiRestoreLayer layer;
  layer.image = std::move(image);
  layer.strength = strength;
  layer.sharpness = sharpness;
  layer.kind = kind;
  return layer;
}

// The position must lie inside the image, as nothing checks it here. In an image 101 wide, (2, 2)
// starts at value (2 × 101 + 2) × 3 = 612.
std::array<std::uint16_t, 3> pixel(const Rgb16Image& image, std::size_t x, std::size_t y) {
  const std::size_t i = (y * image.width + x) * 3;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

// Strength 0 must return the original to the last bit, not merely close to it. The two images hold
// unrelated values over the whole 16-bit scale, so a trace of the denoised one would show.
TEST(ComposeRestoredSource, DenoiseStrengthZeroGivesTheOriginalWithAndWithoutGuide) {
  std::vector<std::uint16_t> s(16 * 8 * 3), n(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::uint16_t>((i * 7919) % 65536);
    n[i] = static_cast<std::uint16_t>((i * 104729 + 3) % 65536);
  }
  AiRestoreLayers layers;
  layers.original = image_of(16, 8, s);
  layers.denoise = layer_of(image_of(16, 8, n), 0.0, RestoreKind::denoise, 0.0);
  EXPECT_EQ(compose_restored_source(layers).pixels, s);
  // The guide is worked out from the original and its denoised version, so both must have the size
  // given. With it the mix is steered by the guide, and strength 0 must still win.
  auto guide = lq::core::mix_denoised(s, n, 16, 8, 3.0f);
  ASSERT_TRUE(guide);
  layers.denoise->mix_guide = std::make_shared<const lq::core::DenoiseMixGuide>(std::move(*guide));
  EXPECT_EQ(compose_restored_source(layers).pixels, s);
}

// Lightness moves by the strength and colour by twice the strength, at most in full. At 0.25 the
// grey pixel goes a quarter of its 4000 to 21000, while the coloured one goes half of its way: red
// 20000 + 3576 = 23576, green 30000 - 1063 = 28937.
TEST(ComposeRestoredSource, ColourAtTwiceTheStrengthLightnessAtTheStrength) {
  // Pixel 0 differs only in lightness (a grey shift of 4000), pixel 1 only in colour (equal luma).
  const std::vector<std::uint16_t> s = {20000, 20000, 20000, 20000, 30000, 20000};
  // The second pixel keeps its luma under the Rec. 709 weights: red gains 7152 and green loses
  // 2126, and 0.2126 × 7152 equals 0.7152 × 2126. Changing one of these numbers alone would mix
  // lightness into the colour case.
  const std::vector<std::uint16_t> n = {24000, 24000, 24000, 27152, 27874, 20000};
  struct Case {
    double strength;
    std::array<std::uint16_t, 3> grey, colour;
  };
  // From strength 0.5 on the colour has arrived in full, so 0.5 and 0.8 expect the same coloured
  // pixel while the grey one still moves, from 22000 to 23200.
  for (const Case& c : {Case{0.25, {21000, 21000, 21000}, {23576, 28937, 20000}},
                        Case{0.5, {22000, 22000, 22000}, {27152, 27874, 20000}},
                        Case{0.8, {23200, 23200, 23200}, {27152, 27874, 20000}}}) {
    AiRestoreLayers layers;
    layers.original = image_of(2, 1, s);
    layers.denoise = layer_of(image_of(2, 1, n), c.strength, RestoreKind::denoise);
    const Rgb16Image out = compose_restored_source(layers);
    EXPECT_EQ(pixel(out, 0, 0), c.grey) << c.strength;
    EXPECT_EQ(pixel(out, 1, 0), c.colour) << c.strength;
  }
}

// The detail comes from the AI detail image when there is one and from the plain layer otherwise.
// At sharpness 1 the AI image gives 0.8 of its difference from the denoised pixel: 20000 + 0.8 ×
// 1000 = 20800. The plain layer holds one signed value per pixel that goes to the three channels
// alike: at 0.5, 100 becomes 300.
TEST(ComposeRestoredSource, SharpnessPutsDetailBack) {
  const auto s = filled(2, 1, {30000, 30000, 30000});
  const auto n = filled(2, 1, {20000, 20000, 20000});
  const auto ai_detail = filled(2, 1, {21000, 22000, 23000});
  const auto plain = std::make_shared<const std::vector<std::int16_t>>(std::vector<std::int16_t>{100, -100});
  struct Case {
    double sharpness;
    bool with_ai;
    std::array<std::uint16_t, 3> first, second;
  };
  for (const Case& c : {Case{0.0, true, {20000, 20000, 20000}, {20000, 20000, 20000}},
                        Case{1.0, true, {20800, 21600, 22400}, {20800, 21600, 22400}},
                        Case{0.5, false, {20300, 20300, 20300}, {19700, 19700, 19700}},
                        Case{0.0, false, {20000, 20000, 20000}, {20000, 20000, 20000}}}) {
    AiRestoreLayers layers;
    layers.original = s;
    layers.denoise = layer_of(n, 1.0, RestoreKind::denoise, c.sharpness);
    // The plain layer is set in each case, so the cases with an AI image also show that the two
    // are not added together.
    layers.denoise->detail_layer = plain;
    if (c.with_ai) layers.denoise->ai_detail = ai_detail;
    const Rgb16Image out = compose_restored_source(layers);
    EXPECT_EQ(pixel(out, 0, 0), c.first) << c.sharpness << c.with_ai;
    EXPECT_EQ(pixel(out, 1, 0), c.second) << c.sharpness << c.with_ai;
  }
}

// Sharpen and detail do not replace the pixel; they add their strength times the difference
// between their image and the base they were made from. The flags sharpen_on_denoise and
// detail_on_denoise choose that base, the original at 30000 or the denoised image at 20000.
TEST(ComposeRestoredSource, SharpenAndDetailAddTheirDifferenceFromTheirOwnBase) {
  const auto s = filled(1, 1, {30000, 30000, 30000});
  const auto n = filled(1, 1, {20000, 20000, 20000});
  const auto sharpened = filled(1, 1, {31000, 31000, 31000});
  for (const bool on_denoise : {false, true}) {
    AiRestoreLayers layers;
    layers.original = s;
    layers.denoise = layer_of(n, 0.0, RestoreKind::denoise);  // the denoise itself adds nothing
    layers.sharpen = layer_of(sharpened, 0.5, RestoreKind::sharpen);
    layers.sharpen_on_denoise = on_denoise;
    // On the original: 30000 + 0.5 × 1000; on the denoise output: 30000 + 0.5 × 11000.
    const std::uint16_t want = on_denoise ? 35500 : 30500;
    EXPECT_EQ(pixel(compose_restored_source(layers), 0, 0), (std::array<std::uint16_t, 3>{want, want, want}));
    layers.detail = layer_of(sharpened, 1.0, RestoreKind::detail);
    layers.detail_on_denoise = on_denoise;
    // Sharpen leaves the stack so that the second check measures detail alone.
    layers.sharpen.reset();
    // At full strength the whole difference is added to the original: 30000 + 11000 = 41000 on the
    // denoise, 30000 + 1000 = 31000 without it.
    const std::uint16_t full = on_denoise ? 41000 : 31000;
    EXPECT_EQ(pixel(compose_restored_source(layers), 0, 0), (std::array<std::uint16_t, 3>{full, full, full}));
  }
}

// The denoised image equals the original, so only the detail moves the values. Its largest steps,
// amplified by full sharpness, drive the three channels over the top in one pixel and below zero
// in the other; without clamping they would wrap round in 16 bits.
TEST(ComposeRestoredSource, ValuesBeyondTheScaleAreClamped) {
  AiRestoreLayers layers;
  layers.original = filled(2, 1, {60000, 1000, 30000});
  layers.denoise = layer_of(filled(2, 1, {60000, 1000, 30000}), 1.0, RestoreKind::denoise, 1.0);
  layers.denoise->detail_layer = std::make_shared<const std::vector<std::int16_t>>(
      std::vector<std::int16_t>{32767, -32767});
  const Rgb16Image out = compose_restored_source(layers);
  EXPECT_EQ(pixel(out, 0, 0), (std::array<std::uint16_t, 3>{65535, 65535, 65535}));
  EXPECT_EQ(pixel(out, 1, 0), (std::array<std::uint16_t, 3>{0, 0, 0}));
}

// A hard-edged ellipse in the middle of the photo. Position and size are shares of the photo in
// percent, so the same area fits photos of different sizes; `outside` is the percentage of the
// tool's effect kept beyond the edge.
lq::core::ParamMap ellipse_area(double outside) {
  return {{"maskUseEllipse", 1}, {"maskX", 50},      {"maskY", 50},           {"maskW", 20},
          {"maskH", 20},         {"maskFeather", 0}, {"areaOutside", outside}};
}

// Inside the ellipse the denoise counts in full, outside only by its share: 30 gives 10000 + 0.3 ×
// 10000 = 13000. Shares are held to 0 to 100, so 150 behaves as 100 and -20 as 0.
TEST(ComposeRestoredSource, AreaKeepsItsShareOutside) {
  const auto s = filled(101, 101, {10000, 10000, 10000});
  const auto n = filled(101, 101, {20000, 20000, 20000});
  struct Case {
    double outside;
    std::uint16_t inside_value, outside_value;
  };
  for (const Case& c : {Case{30, 20000, 13000}, Case{150, 20000, 20000}, Case{-20, 20000, 10000}}) {
    AiRestoreLayers layers;
    layers.original = s;
    layers.denoise = layer_of(n, 1.0, RestoreKind::denoise);
    // The mask is built for the size of the photo it is given, so it must be the one the layers
    // are mixed over.
    auto area = build_area_mask(ellipse_area(c.outside), *s);
    ASSERT_TRUE(area);
    layers.areas[0] = std::make_shared<const AreaMask>(std::move(*area));
    const Rgb16Image out = compose_restored_source(layers);
    EXPECT_EQ(pixel(out, 50, 50)[0], c.inside_value) << c.outside;
    EXPECT_EQ(pixel(out, 2, 2)[0], c.outside_value) << c.outside;
    // An area of a tool that is not applied changes nothing.
    layers.areas[1] = layers.areas[0];
    // Areas are kept by tool, slot 0 being the denoise. With its own area gone the denoise covers
    // the whole photo again, so even the corner reads 20000 although slot 1 still holds a mask.
    layers.areas[0] = nullptr;
    EXPECT_EQ(pixel(compose_restored_source(layers), 2, 2)[0], 20000) << c.outside;
  }
  // A position and a share without a mask switched on make no area. With the ellipse on and no
  // share given, nothing of the effect is kept outside.
  EXPECT_FALSE(build_area_mask({{"areaOutside", 30}, {"maskX", 20}}, *s));
  EXPECT_EQ(build_area_mask({{"maskUseEllipse", 1}}, *s)->outside, 0.0f);
}

// A new source for the same photo must keep its key, path, depth and host link, while what depends
// on the pixels, the proxy and the focus plane, is made again.
TEST(PrepareAiSource, KeepsWhatNamesThePhotoAndRefocusesTheMaps) {
  auto state = new_app_state();
  const auto photo = filled(64, 48, {20000, 20000, 20000});
  std::vector<std::uint16_t> sharp(64 * 48 * 3);
  for (std::size_t i = 0; i < sharp.size(); ++i)  // fine detail on the left half, flat on the right
    sharp[i] = (i / 3) % 64 < 32 && ((i / 3) + (i / 192)) % 2 ? 60000 : 20000;
  // The document starts from the flat photo and carries a host link, so the checks below can see
  // whether the link came along.
  auto doc = new_document(7, "a.tif", "/photos/a.tif", 16, PhotoInfo{}, *photo, make_proxy(*photo), PhotoshopJobLink{},
                          5);
  auto maps = std::make_shared<lq::core::AiMaps>(lq::core::new_ai_maps(*doc->proxy));
  // The constant depth is a marker: finding 0.25 throughout the new document shows that the plane
  // was carried over and not worked out again.
  maps->depth.assign(maps->width * maps->height, 0.25f);
  *doc->ai_maps.lock() = std::shared_ptr<const lq::core::AiMaps>(maps);
  auto layers = std::make_shared<AiRestoreLayers>();
  layers->original = doc->source;

  const auto source = image_of(64, 48, sharp);
  const auto made = prepare_ai_source(*doc, source, layers);
  EXPECT_EQ(made->key, 7u);
  EXPECT_EQ(made->path, doc->path);
  EXPECT_EQ(made->bits, 16);
  EXPECT_TRUE(made->return_link.has_value());
  EXPECT_EQ(made->host_answer, doc->host_answer);
  EXPECT_EQ(made->source, source);
  EXPECT_EQ(made->proxy->pixels.size(), 64u * 48 * 4);
  ASSERT_TRUE(made->ai_layers && *made->ai_layers == layers);
  const auto kept = **made->ai_maps.lock();
  EXPECT_EQ(std::vector<float>(kept->depth.begin(), kept->depth.end()),
            std::vector<float>(maps->depth.begin(), maps->depth.end()));
  // The expected plane is computed here from the new proxy at the size of the kept maps.
  const auto plane = lq::core::focus_map(*made->proxy, kept->width, kept->height);
  const std::vector<float> focus(plane.begin(), plane.end());
  EXPECT_EQ(std::vector<float>(kept->focus.begin(), kept->focus.end()), focus);
  // Guards the check above: had the flat and the detailed photo the same focus plane, a stale one
  // would pass unnoticed.
  EXPECT_NE(std::vector<float>(maps->focus.begin(), maps->focus.end()), focus);

  // Without layers the document has none, and without maps its slot stays empty.
  auto bare = new_document(8, "b.tif", "/photos/b.tif", 8, PhotoInfo{}, *photo, make_proxy(*photo), std::nullopt, 1);
  const auto plain = prepare_ai_source(*bare, photo, nullptr);
  EXPECT_FALSE(plain->ai_layers.has_value());
  EXPECT_FALSE(plain->ai_maps.lock()->has_value());
}

// ---- the commands, with the tiny models ----

// A photo of w × h with a soft pattern.
DocumentHandle pattern_document(AppState& state, std::size_t w, std::size_t h) {
  // The values run from 8000 to 47999, so the cast to 16 bits loses nothing and a model that
  // brightens the photo has room above.
  lq::Samples16 px(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        px[(y * w + x) * 3 + c] = static_cast<std::uint16_t>(8000 + (x * 97 + y * 61 + c * 5000) % 40000);
  Rgb16Image source = lq::core::wrap_rgb16(w, h, std::move(px));
  lq::core::RgbaImage proxy = make_proxy(source);
  // The key comes from the state, so two photos opened in one test can be told apart.
  auto doc = new_document(take_document_key(state), "pattern.png", "/photos/pattern.png", 16, PhotoInfo{},
                          std::move(source), std::move(proxy), std::nullopt, 1);
  EXPECT_TRUE(install_document(state, doc));
  return doc;
}

// Gives each test its own state, folder and environment. Members are destroyed in reverse order,
// so the state goes before the environment is put back and the folder last; keep the folder first
// when adding a member.
struct ToolFixture : testing::Test {
  test::TempFolder dir;
  test::EnvGuard env;
  std::shared_ptr<AppState> state = new_app_state();
  std::shared_ptr<test::Events> events = std::make_shared<test::Events>();

  void SetUp() override {
    // Records that the program looks for under these variables belong in the test's own folder,
    // not in those of the person running the tests.
    env.set("LOCALAPPDATA", (dir / "records").string());
    env.set("APPDATA", (dir / "records").string());
    // With the GPU off, the expected pixels do not hang on the machine's graphics card.
    state->gpu->fields.lock()->mode = GpuMode::Off;
  }
  // Adds the depth and people models to the tool models a test names. Call it once per test:
  // making a link that exists already throws.
  void models(test::ModelLinks links) {
    for (const auto& link : test::kAnalysisModels) links.push_back(link);
    test::make_ai_folder(dir / "models", links);
    test::set_ai_candidates(*state, {dir / "models"});
  }
  // Answers for whatever channel number is asked. The sender shares the event log by pointer, so
  // the log lives on if a sender outlasts the fixture.
  ChannelResolver channel() {
    return [events = events](std::uint64_t) { return std::make_shared<test::RecordingSender>(events); };
  }
  // `sharpness` is put into the arguments as raw JSON. When it is empty the field is left out
  // altogether, which is how the tests reach the command's default. Doubled braces are fmt's way
  // to write one brace.
  Reply restore(std::string_view kind, double strength, std::string sharpness = "") {
    const std::string args = fmt::format(R"({{"kind":"{}","strength":{}{},"onProgress":"__CHANNEL__:1"}})", kind,
                                         strength, sharpness.empty() ? "" : ",\"sharpness\":" + sharpness);
    return call(*state, "ai_restore", args, channel());
  }
  // The progress messages sent since the last look, as sent.
  std::vector<std::string> progress() {
    std::lock_guard g(events->mutex);
    std::vector<std::string> out;
    for (const auto& e : events->log)
      if (e.starts_with("progress:")) out.push_back(e.substr(9));
    // The whole log is emptied, so events of another kind that came in between are gone as well.
    // Tests call this to start counting anew.
    events->log.clear();
    return out;
  }
  // Needs an open photo, since the result is dereferenced without a check. Comparing two handles
  // from here tells whether the document was replaced, not whether its pixels are equal.
  DocumentHandle open() { return *require_document(*state); }
};

// A reply that is not JSON is recorded as a failure together with its text, and null is parsed in
// its place, so that an error message never reaches the parser.
lq::Json reply_json(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Json) << r.text;
  return lq::Json::parse(r.kind == Reply::Json ? r.text : "null");
}

// Follows one denoise through its life: the run, the previews that use it, a remix at another
// strength, the status of the other style and the removal, which must bring back the photo's own
// source.
TEST_F(ToolFixture, DenoiseAppliesALayerThatPreviewsUseAndRemoveTakesAway) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}});
  const auto photo = pattern_document(*state, 700, 90);  // three parts side by side

  testing::internal::CaptureStderr();
  // A strength of 1.7 is brought down to 1, and the sharpness, not given here, becomes 0.6.
  const lq::Json status = reply_json(restore("denoise", 1.7));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["applied"], true);
  EXPECT_EQ(status["strength"], 1.0);
  EXPECT_EQ(status["sharpness"], 0.6);
  EXPECT_EQ(status["model"], "denoise");
  EXPECT_EQ(status["info"]["tiles"], 3);
  // 700 × 90 = 63000 pixels, 0.063 megapixels in the status; the log rounds the same number to
  // 0.1.
  EXPECT_EQ(status["info"]["megapixels"], 0.063);
  EXPECT_EQ(status["area"], false);
  EXPECT_NE(log.find("[ai] denoise 0.1 MP: 3 tiles in "), std::string::npos) << log;
  EXPECT_NE(log.find("[ai] denoise: detail layer in "), std::string::npos) << log;
  EXPECT_NE(log.find("[ai] denoise: mix guide (noise "), std::string::npos) << log;
  const auto sent = progress();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(sent[i], fmt::format(R"({{"done":{},"total":3,"slow":false,"cpu":false}})", i + 1));
  EXPECT_FALSE(state->ai_busy->load());

  // The new document keeps the photo's key and layers over the original; its source is brighter.
  const auto restored = open();
  EXPECT_EQ(restored->key, photo->key);
  ASSERT_TRUE(restored->ai_layers && *restored->ai_layers);
  // The layers hold the very source the photo was opened with, which lets a later remix start from
  // the original rather than from an already denoised picture.
  EXPECT_EQ((*restored->ai_layers)->original, photo->source);
  EXPECT_NE(restored->source->pixels, photo->source->pixels);
  // "before" asks for the photo without the edit's work, so the two previews can differ here only
  // through the AI layer.
  const Reply after = call(*state, "preview_pixels", R"({"width":350,"before":false})");
  const Reply before = call(*state, "preview_pixels", R"({"width":350,"before":true})");
  ASSERT_EQ(after.kind, Reply::Bytes);
  ASSERT_EQ(before.kind, Reply::Bytes);
  EXPECT_NE(after.bytes, before.bytes);

  // A strength change mixes again: no model, no progress, flags untouched.
  state->ai_busy->store(true);
  // Both flags are raised on purpose. A run of the model would be refused as busy or reset the
  // cancel; finding them still raised shows that the remix touched neither.
  state->ai_cancel->store(true);
  // The negative strength is brought up to 0. Sharpness is sent as 0 too, so that nothing of the
  // denoise is mixed in and the original pixels can be expected exactly.
  const lq::Json lower = reply_json(restore("denoise", -0.2, "0"));
  EXPECT_EQ(lower["strength"], 0.0);
  EXPECT_EQ(lower["sharpness"], 0.0);
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(state->ai_busy->load());
  EXPECT_TRUE(state->ai_cancel->load());
  EXPECT_EQ(open()->source->pixels, photo->source->pixels);  // strength 0: the original again
  state->ai_busy->store(false);

  // The other denoise style shares the slot.
  const lq::Json smooth = reply_json(call(*state, "ai_restore_status", R"({"kind":"denoise-smooth"})"));
  // "applied" and "model" describe the shared slot, "available" the file of the style asked about:
  // the smooth model is not in the folder although a denoise is applied.
  EXPECT_EQ(smooth["applied"], true);
  EXPECT_EQ(smooth["model"], "denoise");
  EXPECT_EQ(smooth["available"], false);

  const lq::Json removed = reply_json(call(*state, "ai_restore_remove", R"({"kind":"denoise"})"));
  EXPECT_EQ(removed["applied"], false);
  EXPECT_EQ(removed["model"], nullptr);
  // With nothing applied the status shows the tool's default strength again, not the last one
  // used.
  EXPECT_EQ(removed["strength"], 0.6);
  EXPECT_FALSE(open()->ai_layers.has_value());
  // Pointers are compared: the document shares the photo's source again instead of holding an
  // equal copy.
  EXPECT_EQ(open()->source, photo->source);
  EXPECT_EQ(call(*state, "preview_pixels", R"({"width":350,"before":false})").bytes, before.bytes);
}

// A remix makes a new document, so an unchanged handle proves that no work was done, and a changed
// one that the area took effect.
TEST_F(ToolFixture, AreasMixAgainOnlyWhenTheyChange) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}});
  const auto photo = pattern_document(*state, 120, 90);
  const std::string ellipse = R"({"maskUseEllipse":1,"maskX":50,"maskY":50,"maskW":20,"maskH":20,"areaOutside":30})";
  // Without AI layers nothing changes.
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"denoise","area":)" + ellipse + "}"))["area"], false);
  EXPECT_EQ(open(), photo);
  ASSERT_EQ(reply_json(restore("denoise", 1.0))["applied"], true);
  const auto whole = open();

  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"denoise","area":)" + ellipse + "}"))["area"], true);
  const auto masked = open();
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"denoise","area":)" + ellipse + "}"))["area"], true);
  EXPECT_EQ(open(), masked);  // the same area: nothing done
  std::string log = testing::internal::GetCapturedStderr();
  // The log must begin with the one message about the area; the next search starts at position 1
  // to find a second one, which the repeated request must not cause.
  EXPECT_EQ(log.find("[ai] area of denoise set; re-mixed in "), 0u) << log;
  EXPECT_EQ(log.find("[ai] area", 1), std::string::npos) << log;
  EXPECT_NE(masked->source->pixels, whole->source->pixels);
  // (60, 45) is the middle of a 120 × 90 photo and lies inside the ellipse, so it keeps the full
  // denoise while pixels outside have changed.
  EXPECT_EQ(pixel(*masked->source, 60, 45), pixel(*whole->source, 60, 45));

  // A sky area for the sharpen tool (not applied) runs the depth model once and changes no pixel.
  const std::string sky = R"({"maskUseAi":1,"maskAiKind":2})";
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"sharpen","area":)" + sky + "}"))["area"], true);
  const auto with_sky = open();
  // The second area, for another tool, needs the same depth map. It must take the one kept with
  // the layers, which is why a single analysis is counted in the log below.
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area",
                            R"({"kind":"detail","area":{"maskUseAi":1,"maskAiKind":2,"areaOutside":5}})"))["area"],
            true);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(with_sky->source->pixels, masked->source->pixels);
  std::size_t analyses = 0;
  for (std::size_t at = log.find("[ai] photo analysed"); at != std::string::npos;
       at = log.find("[ai] photo analysed", at + 1))
    ++analyses;
  EXPECT_EQ(analyses, 1u) << log;
  // The maps made for areas live with the layers, apart from the slot that serves the edit's own
  // masks.
  ASSERT_TRUE((*open()->ai_layers)->area_maps);
  EXPECT_FALSE((*open()->ai_layers)->area_maps->depth.empty());

  // Clearing: null clears a set area; null on a tool without one answers at once.
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"denoise","area":null})"))["area"], false);
  EXPECT_EQ(open()->source->pixels, whole->source->pixels);
  const auto cleared = open();
  // Leaving "area" out means the same as null. No area is set any more, so the document stays the
  // same object.
  EXPECT_EQ(reply_json(call(*state, "ai_restore_area", R"({"kind":"denoise"})"))["area"], false);
  EXPECT_EQ(open(), cleared);

  // Removing the only tool drops the layers with their areas.
  const lq::Json removed = reply_json(call(*state, "ai_restore_remove", R"({"kind":"denoise-smooth"})"));
  EXPECT_EQ(removed["area"], false);
  EXPECT_EQ(reply_json(call(*state, "ai_restore_status", R"({"kind":"sharpen"})"))["area"], false);
  EXPECT_EQ(open()->source, photo->source);
}

// With a detail model in the folder a denoise makes two passes, its own and the detail one, and
// counts them as one progress. Tools worked out from an older base are dropped once the denoise
// changes, as their difference would no longer fit.
TEST_F(ToolFixture, DetailPassSharesTheProgressAndADenoiseRunDropsToolsMadeWithoutIt) {
  models({{"ai_denoise.onnx", "restore_add.onnx"},
          {"ai_denoise_smooth.onnx", "restore_identity.onnx"},
          {"ai_sharpen.onnx", "restore_add.onnx"},
          {"ai_detail.onnx", "restore_identity.onnx"}});
  pattern_document(*state, 400, 60);  // two parts

  // Sharpness belongs to the denoise alone: the 0.9 sent with sharpen is reported as 0.
  ASSERT_EQ(reply_json(restore("sharpen", 0.5, "0.9"))["sharpness"], 0.0);
  // Besides checking the count, this empties the log, so that the messages read after the denoise
  // are its own.
  ASSERT_EQ(progress().size(), 2u);
  testing::internal::CaptureStderr();
  ASSERT_EQ(reply_json(restore("denoise", 0.5))["applied"], true);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ai] detail 0.0 MP: 2 tiles in "), std::string::npos) << log;
  EXPECT_NE(log.find("[ai] sharpen dropped: it was worked out without this denoise"), std::string::npos) << log;
  // The AI detail takes the place of the plain layer, which is then not worked out at all.
  EXPECT_EQ(log.find("detail layer in"), std::string::npos) << log;
  std::vector<std::string> sent;
  for (const auto& text : progress()) {
    const lq::Json p = lq::Json::parse(text);
    sent.push_back(fmt::format("{}/{}", p["done"].get<int>(), p["total"].get<int>()));
  }
  // Two parts in each of two passes make a total of 4, known from the first message on; the count
  // does not start again with the second pass.
  EXPECT_EQ(sent, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  ASSERT_TRUE((*open()->ai_layers)->denoise->ai_detail);
  EXPECT_EQ(reply_json(call(*state, "ai_restore_status", R"({"kind":"sharpen"})"))["applied"], false);

  // Sharpen on the denoise result goes with it; the other style runs its model again.
  ASSERT_EQ(reply_json(restore("sharpen", 0.5))["applied"], true);
  // This sharpen was run on the denoised picture, so it depends on that denoise and must go when
  // the denoise is replaced or removed.
  EXPECT_TRUE((*open()->ai_layers)->sharpen_on_denoise);
  ASSERT_EQ(reply_json(restore("detail", 0.5))["applied"], true);
  testing::internal::CaptureStderr();
  // Same slot but another model, so a remix is not enough: the model runs, and both tools made on
  // the old result are dropped.
  EXPECT_EQ(reply_json(restore("denoise-smooth", 0.5))["model"], "denoise-smooth");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ai] sharpen dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("[ai] AI Detail dropped"), std::string::npos) << log;
  ASSERT_EQ(reply_json(restore("sharpen", 0.5))["applied"], true);
  // Removing by the plain name also ends the smooth style. Sharpen was built on it and goes with
  // it, which leaves no layers.
  const lq::Json gone = reply_json(call(*state, "ai_restore_remove", R"({"kind":"denoise"})"));
  EXPECT_EQ(gone["applied"], false);
  EXPECT_EQ(reply_json(call(*state, "ai_restore_status", R"({"kind":"sharpen"})"))["applied"], false);
  EXPECT_FALSE(open()->ai_layers.has_value());

  // A cancel during the AI Detail pass fails the whole run: nothing is stored.
  struct CancelAtThird : ProgressSender {
    std::shared_ptr<std::atomic<bool>> flag;
    int seen = 0;
    bool send(std::string) override {
      // Messages 1 and 2 come from the denoise pass, so the third is the first of the detail pass;
      // the flag is raised there to stop the run after the denoise itself has succeeded.
      if (++seen == 3) flag->store(true);
      return true;
    }
  };
  auto sender = std::make_shared<CancelAtThird>();
  sender->flag = state->ai_cancel;
  const auto before = open();
  const Reply cancelled = call(*state, "ai_restore", R"({"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:1"})",
                               [sender](std::uint64_t) { return sender; });
  EXPECT_EQ(cancelled.text, "AI Detail cancelled");
  // No fourth message: the flag is seen before the last part reports.
  EXPECT_EQ(sender->seen, 3);
  // Although the denoise pass was complete, its result is not kept either; the document is the
  // same object as before.
  EXPECT_EQ(open(), before);
  EXPECT_FALSE(state->ai_busy->load());
}

// A detail model that fails costs only the better detail. The denoise is still applied, with the
// plain layer for its sharpness, and the log says why.
TEST_F(ToolFixture, FailedDetailPassFallsBackToThePlainLayer) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}, {"ai_detail.onnx", "restore_half.onnx"}});
  pattern_document(*state, 120, 90);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_json(restore("denoise", 0.6))["applied"], true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ai] detail model failed ("), std::string::npos) << log;
  EXPECT_NE(log.find("); Enhance Sharpness uses the plain detail layer"), std::string::npos) << log;
  EXPECT_NE(log.find("[ai] denoise: detail layer in"), std::string::npos) << log;
  ASSERT_TRUE((*open()->ai_layers)->denoise->detail_layer);
}

// Sets the cancel flag at the first progress message.
struct CancellingSender : ProgressSender {
  std::shared_ptr<std::atomic<bool>> flag;
  // The flag passed in must be the state's own, as a separate one would never reach the run.
  explicit CancellingSender(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  bool send(std::string) override {
    flag->store(true);
    return true;
  }
};

// Goes through the refusals in turn, from no photo and bad arguments to a busy tool and a cancel.
// Each must leave the open document and the busy flag as they were, so that the next run works.
TEST_F(ToolFixture, BusyCancelAndBadInputLeaveTheDocumentAlone) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}, {"ai_sharpen.onnx", "restore_identity.onnx"}});
  EXPECT_EQ(restore("denoise", 0.5).text, kNoPhotoOpen);
  // The status can be asked without a photo; it gives the tool's defaults and whether its model
  // file is there. Whole text is compared, so the order of the fields counts as well.
  EXPECT_EQ(
      call(*state, "ai_restore_status", R"({"kind":"sharpen"})").text,
      R"({"available":true,"applied":false,"strength":0.7,"sharpness":0.6,"model":null,"info":null,"area":false})");
  pattern_document(*state, 700, 90);

  // Names of tools are matched with their case. The four commands get the same arguments and must
  // refuse them with the same text, fields they do not use notwithstanding.
  for (const char* name : {"ai_restore", "ai_restore_remove", "ai_restore_area", "ai_restore_status"}) {
    const Reply r = call(*state, name, R"({"kind":"Denoise","strength":1,"onProgress":"__CHANNEL__:1"})", channel());
    EXPECT_EQ(r.text, "unknown AI restoration: Denoise") << name;
  }
  // A wrong type is refused with the name of the argument and of the command, before the area
  // reaches the layers.
  EXPECT_EQ(call(*state, "ai_restore_area", R"({"kind":"denoise","area":{"maskX":"left"}})").text,
            R"(invalid args `area` for command `ai_restore_area`: invalid type: string "left", expected f64)");
  EXPECT_EQ(call(*state, "ai_restore_remove", R"({"kind":7})").text,
            R"(invalid args `kind` for command `ai_restore_remove`: invalid type: integer `7`, expected a string)");

  state->ai_busy->store(true);
  // The busy flag is set by hand here, standing for another tool at work, and is taken back before
  // the next run.
  EXPECT_EQ(restore("denoise", 0.5).text, "Wait — another AI tool is working.");
  state->ai_busy->store(false);

  // A cancel left over from before does not stop the next run.
  EXPECT_EQ(call(*state, "ai_restore_cancel").text, "null");
  // The run lowers the cancel flag when it starts; without that, one cancel with nothing running
  // would spoil the next use.
  ASSERT_EQ(reply_json(restore("denoise", 0.5))["applied"], true);
  const auto applied = open();

  // A cancel during a run fails it; nothing is stored and the busy flag is cleared.
  const Reply cancelled = call(*state, "ai_restore", R"({"kind":"sharpen","strength":1,"onProgress":"__CHANNEL__:1"})",
                               [flag = state->ai_cancel](std::uint64_t) {
                                 // Built around the state's own cancel flag, so the run is
                                 // cancelled from inside, at its first message.
                                 return std::make_shared<CancellingSender>(flag);
                               });
  EXPECT_EQ(cancelled.kind, Reply::Error);
  EXPECT_EQ(cancelled.text, "AI Sharpen cancelled");
  // The denoise applied earlier survives the cancelled sharpen, in the same document object.
  EXPECT_EQ(open(), applied);
  EXPECT_FALSE(state->ai_busy->load());
  // The cancelled run left its flag raised, and the same tool must still work at the next attempt.
  EXPECT_EQ(reply_json(restore("sharpen", 1))["applied"], true);
}

TEST_F(ToolFixture, DamagedModelFailsWithTheRuntimesText) {
  // Only the runtime is linked. The damaged model has to be a file of its own: writing to a link
  // would go through to the test model behind it.
  test::make_ai_folder(dir / "models", {});
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the model is read.
  std::ofstream(dir / "models" / "ai_denoise.onnx") << "not a model";
  test::set_ai_candidates(*state, {dir / "models"});
  const auto photo = pattern_document(*state, 120, 90);
  const Reply damaged = restore("denoise", 0.5);
  EXPECT_EQ(damaged.kind, Reply::Error);
  // The wording is the runtime's and may change with it, so only its presence is checked.
  EXPECT_FALSE(damaged.text.empty());
  EXPECT_EQ(open(), photo);
  EXPECT_FALSE(state->ai_busy->load());
  // A folder without any model: the tool is not available and the run says so.
  std::filesystem::remove(dir / "models" / "ai_denoise.onnx");
  // A new state carries nothing over from the failed load. SetUp prepared only the fixture's
  // state, so GPU mode and folders are set again here.
  auto fresh = new_app_state();
  fresh->gpu->fields.lock()->mode = GpuMode::Off;
  test::set_ai_candidates(*fresh, {dir / "models"});
  pattern_document(*fresh, 40, 30);
  EXPECT_EQ(reply_json(call(*fresh, "ai_restore_status", R"({"kind":"denoise"})"))["available"], false);
  const Reply missing = call(*fresh, "ai_restore", R"({"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:1"})",
                             channel());
  EXPECT_EQ(missing.kind, Reply::Error);
  EXPECT_FALSE(fresh->ai_busy->load());
}

// A run works on the photo it began with. When another one is open by the time it ends, its result
// must not be laid over that one.
TEST_F(ToolFixture, AResultForAPhotoNoLongerOpenIsDropped) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}});
  pattern_document(*state, 120, 90);
  // The second photo opens while the run is on its first part.
  struct Opener : ProgressSender {
    std::function<void()> open;
    bool send(std::string) override {
      // The function is taken out before it is called, so later messages do not open yet another
      // photo.
      if (open) std::exchange(open, nullptr)();
      return true;
    }
  };
  DocumentHandle second;
  auto opener = std::make_shared<Opener>();
  // Writes to a local of the test by reference; that holds because the call below comes back only
  // with the reply, after the messages have been sent.
  opener->open = [&] { second = pattern_document(*state, 64, 48); };
  const lq::Json status = reply_json(call(*state, "ai_restore",
                                          R"({"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:1"})",
                                          [opener](std::uint64_t) { return opener; }));
  // The status returned speaks of the photo open now, which has no AI layer, so a dropped result
  // is not reported as an error.
  EXPECT_EQ(status["applied"], false);
  EXPECT_EQ(open(), second);
}

// An export that arrives during a tool change must queue behind it and then write the changed
// photo. Three files show it: one from before, one asked for during the change and one from after.
TEST_F(ToolFixture, ExportWaitsForARunningToolChange) {
  models({{"ai_denoise.onnx", "restore_add.onnx"}});
  pattern_document(*state, 120, 90);
  // Only starts the export and hands back its route; the file may be read once wait() on that
  // route has given the reply.
  const auto export_to = [&](const std::string& name) {
    auto route = std::make_shared<test::RecordingRoute>();
    Request req;
    req.name = "export_image";
    req.payload =
        lq::Json{{"path", (dir / name).string()}, {"steps", lq::Json::array()}, {"onProgress", "__CHANNEL__:1"}};
    req.channels = channel();
    invoke_handler(*state, std::move(req), route);
    return route;
  };
  // A photo that cannot be read gives no pixels and records a failure, since two empty results
  // would otherwise compare as equal.
  const auto pixels_of = [&](const std::string& name) {
    auto photo = read_photo((dir / name).string());
    EXPECT_TRUE(photo) << name;
    return photo ? photo->image.pixels : lq::Samples16{};
  };
  Reply before = export_to("before.jpg")->wait();
  ASSERT_EQ(before.kind, Reply::Json) << before.text;

  // The tool's change holds, inside its run, at its first progress message until released (or,
  // should the test fail first, until the limit of a loaded machine has passed).
  struct Held : ProgressSender {
    std::promise<void> reached;
    std::shared_future<void> release;
    bool first = true;
    bool send(std::string) override {
      // Holds at the first message only. A promise can be fulfilled once and throws at a second
      // attempt, so later parts must pass straight through.
      if (std::exchange(first, false)) {
        reached.set_value();
        release.wait_for(test::kLoadedMachineLimit);
      }
      return true;
    }
  };
  std::promise<void> release;
  auto held = std::make_shared<Held>();
  held->release = release.get_future().share();
  // The future is taken before the run is started, so the test does not touch the promise while
  // the tool's thread fulfils it.
  auto reached = held->reached.get_future();
  auto tool = std::make_shared<test::RecordingRoute>();
  Request run;
  run.name = "ai_restore";
  run.payload = lq::Json::parse(R"({"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:1"})");
  run.channels = [held](std::uint64_t) { return held; };
  invoke_handler(*state, std::move(run), tool);
  // A wait of zero seconds only looks, so it can be repeated until the change holds.
  const auto held_now = [&] { return reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Also ends when the tool has answered: a run that failed before its first message would
  // otherwise be waited for until the limit. The next line turns that case into a failure with the
  // reply's text.
  ASSERT_TRUE(test::wait_until([&] { return held_now() || tool->answered(); }));
  ASSERT_FALSE(tool->answered()) << tool->wait().text;

  // The export arrives while the change holds: it waits for the change without answering. It
  // reaches the lock at once; the short bound only keeps a fault from costing a minute.
  auto waiting = export_to("during.jpg");
  // A waiter on the work lock shows that the export has arrived and is queued; without this the
  // check that it has not answered could pass merely because it had not started.
  const bool settled = test::wait_until([&] { return waiting->answered() || state->work_lock->waiting() > 0; },
                                        std::chrono::seconds(10));
  EXPECT_TRUE(settled) << "the export neither waited for the running tool change nor answered within 10 s";
  EXPECT_FALSE(waiting->answered()) << "the export answered while the tool change ran: " << waiting->wait().text;
  release.set_value();
  // The change must finish first, as the export gets the lock only when the tool lets go of it.
  EXPECT_EQ(reply_json(tool->wait())["applied"], true);
  const Reply during = waiting->wait();
  ASSERT_EQ(during.kind, Reply::Json) << during.text;
  // It rendered the photo as the change left it.
  ASSERT_EQ(export_to("after.jpg")->wait().kind, Reply::Json);
  EXPECT_TRUE(pixels_of("during.jpg") == pixels_of("after.jpg"));
  // Shows that the denoise is visible in an exported file; without a difference the comparison
  // above would prove nothing.
  EXPECT_FALSE(pixels_of("during.jpg") == pixels_of("before.jpg"));
}

}  // namespace
}  // namespace lq::app
