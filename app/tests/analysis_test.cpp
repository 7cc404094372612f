// The analysis commands driven through the dispatcher: reply shapes and member order, their log
// lines, the reuse of the AI maps, no-photo refusals and argument errors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "lq/app/dispatch/commands.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/guards.h"
#include "lq/core/json.h"
#include "lq/core/testing/synthetic_maps.h"
#include "lq/app/commands/analysis.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "ai_folder.h"
#include "lq/testing/images.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

using lq::images::flat;
using lq::images::mirrored_scene;

using lq::core::RgbaImage;
using test::call;
using test::Reply;

// Darkens a grey Gaussian dip of `sigma` pixels around (cx, cy).
void add_dip(RgbaImage& img, double cx, double cy, double sigma, double depth) {
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      // Distances are taken from pixel centres. With the centre at 30, pixels 29 and 30 both lie
      // 0.5 away, so the dip is symmetric.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // The factor is 1 - depth at the centre and returns to 1 far away. A depth of 0.05 takes a
      // grey of 0.5 down to about 0.475 in the middle.
      const double k = 1.0 - depth * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      // All three colours get the same factor, so grey stays grey; the fourth value of the pixel,
      // its alpha, is left alone.
      for (int c = 0; c < 3; ++c) img.pixels[(y * img.width + x) * 4 + c] *= static_cast<float>(k);
    }
}

std::shared_ptr<Document> document_of(RgbaImage proxy) {
  // The source is one even tone in the proxy's size, so what the tests find comes from the proxy.
  // The size must be read here, before the proxy is moved away below.
  lq::core::Rgb16Image source{lq::Samples16(proxy.width * proxy.height * 3, 1000), proxy.width, proxy.height};
  return new_document(7, "shot.jpg", "/photos/shot.jpg", 8, PhotoInfo{}, std::move(source), std::move(proxy),
                      std::nullopt, 3);
}

// The tiny depth and people models, shared by the tests of this file.
const std::filesystem::path& analysis_models() {
  // Static locals are set up once, in this order, on the first call. The folder object must come
  // first, since the models are written into it, and it lives until the program ends.
  static test::TempFolder dir;
  // The comma expression runs the helper for its effect; `made` exists only so that this happens a
  // single time.
  static const bool made = (test::make_ai_folder(dir / "models"), true);
  (void)made;
  static const std::filesystem::path folder = dir / "models";
  return folder;
}

// A state with the photo open whose AI files are the tiny models.
std::shared_ptr<AppState> state_with(const std::shared_ptr<Document>& doc) {
  auto state = new_app_state();
  test::set_ai_candidates(*state, {analysis_models()});
  // An ASSERT cannot be used here, because it returns without a value and this function has to
  // return the state.
  EXPECT_TRUE(install_document(*state, doc));
  return state;
}

// The reply and the log lines of one call.
struct Logged {
  Reply reply;
  std::string log;
};
Logged call_logged(AppState& state, const std::string& name, const std::string& args = "{}") {
  // Only one capture of stderr can be active at a time, so this helper must not be called while a
  // test is capturing on its own.
  testing::internal::CaptureStderr();
  Reply reply = call(state, name, args);
  return {std::move(reply), testing::internal::GetCapturedStderr()};
}

// The arguments are all valid, so in the next test only the missing photo can cause a refusal.
const std::vector<std::pair<const char*, const char*>> kAnalysisCalls = {
    {"auto_basic", "{}"}, {"find_dust", "{}"},   {"find_waterline", "{}"},
    {"ai_analyse", "{}"}, {"face_status", "{}"}, {"auto_beauty", R"({"strength":0.5})"},
};

TEST(Analysis, WithoutAPhotoEveryCommandRefusesAndLogsNothing) {
  auto state = new_app_state();
  for (const auto& [name, args] : kAnalysisCalls) {
    const Logged r = call_logged(*state, name, args);
    EXPECT_EQ(r.reply.kind, Reply::Error) << name;
    EXPECT_EQ(r.reply.text, kNoPhotoOpen) << name;
    // The refusal comes before any work is timed, so not even a timing line is written.
    EXPECT_EQ(r.log, "") << name;
  }
}

TEST(Analysis, ArgumentErrorsComeFirstAndNullMeansNotGiven) {
  auto state = new_app_state();  // no photo: the argument error still wins
  // Builds the full expected message, so the key, the command and the reason are all checked word
  // for word.
  const auto invalid = [](std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
  };
  EXPECT_EQ(call(*state, "ai_analyse", R"({"depth":"yes"})").text,
            invalid("depth", "ai_analyse", R"(invalid type: string "yes", expected a boolean)"));
  // The message names the key at fault, not the valid one before it, and the number 1 is not taken
  // for true.
  EXPECT_EQ(call(*state, "ai_analyse", R"({"depth":true,"people":1})").text,
            invalid("people", "ai_analyse", "invalid type: integer `1`, expected a boolean"));
  EXPECT_EQ(call(*state, "auto_beauty", R"({"strength":"high"})").text,
            invalid("strength", "auto_beauty", R"(invalid type: string "high", expected f32)"));

  auto doc = document_of(flat(40, 30, 0.2f, 0.2f, 0.2f));
  state = state_with(doc);
  for (const char* args : {"{}", R"({"depth":null,"people":null})", R"({"depth":true,"people":false})"})
    EXPECT_EQ(call(*state, "ai_analyse", args).kind, Reply::Json) << args;
  // The grey photo has no face, so the reply is null whatever the strength. What counts is that a
  // missing, null or even negative strength is no argument error.
  for (const char* args : {"{}", R"({"strength":null})", R"({"strength":1})", R"({"strength":-3})"})
    EXPECT_EQ(call(*state, "auto_beauty", args).text, "null") << args;
}

TEST(Analysis, DustSpotsArePackedInTheDetectorsOrderAndLogged) {
  RgbaImage dusty = flat(64, 64, 0.5f, 0.5f, 0.5f);
  add_dip(dusty, 30, 30, 3, 0.05);
  auto state = state_with(document_of(std::move(dusty)));
  const Logged found = call_logged(*state, "find_dust");
  ASSERT_EQ(found.reply.kind, Reply::Json);
  const Json spots = Json::parse(found.reply.text);
  ASSERT_EQ(spots.size(), 1u);
  // Centre 30 / 64 = 0.46875 packs as 4688 both ways; the radius sits in the last three digits.
  const double packed = spots[0].get<double>();
  // Each position is a whole number from 0 to 10000, hence the factor 10001: 0.46875 * 10000 =
  // 4687.5 rounds to 4688, and 10001 * 4688 + 4688 = 46889376. With three more digits for the
  // radius the number still fits a double exactly.
  EXPECT_EQ(std::floor(packed / 1000), 10001.0 * 4688 + 4688);
  EXPECT_GE(std::fmod(packed, 1000), 1);
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix. The time in the middle varies, so just the two ends of the line are compared.
  EXPECT_EQ(found.log.rfind("[dust] 1 spots in ", 0), 0u) << found.log;
  EXPECT_TRUE(found.log.ends_with("s\n")) << found.log;

  state = state_with(document_of(flat(64, 64, 0.5f, 0.5f, 0.5f)));
  const Logged clean = call_logged(*state, "find_dust");
  // Finding nothing is an empty list, not null, and it is still logged.
  EXPECT_EQ(clean.reply.text, "[]");
  EXPECT_EQ(clean.log.rfind("[dust] 0 spots in ", 0), 0u) << clean.log;
}

TEST(Analysis, WaterlineIsPositionAndScoreOrNull) {
  auto state = state_with(document_of(mirrored_scene(0.9)));
  const Logged found = call_logged(*state, "find_waterline");
  ASSERT_EQ(found.reply.kind, Reply::Json);
  const Json line = Json::parse(found.reply.text);
  ASSERT_TRUE(line.is_array());
  ASSERT_EQ(line.size(), 2u);
  // The position is a fraction of the height: 50.5 / 90 is about 0.561, and the tolerance of 0.03
  // allows roughly 2.7 rows either way.
  EXPECT_NEAR(line[0].get<double>(), 50.5 / 90, 0.03);
  EXPECT_GE(line[1].get<double>(), 0.1);
  // The expected line is built from the reply's own numbers, so the log and the reply must show
  // the same values, unrounded.
  EXPECT_EQ(found.log.rfind(fmt::format("[water] waterline Some(({}, {})) in ", shortest_double(line[0].get<double>()),
                                        shortest_double(line[1].get<double>())),
                            0),
            0u)
      << found.log;

  // Flat, and too low to analyse (under 16 rows).
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{120, 90}, {120, 15}}) {
    state = state_with(document_of(flat(w, h, 0.3f, 0.3f, 0.3f)));
    const Logged none = call_logged(*state, "find_waterline");
    EXPECT_EQ(none.reply.text, "null");
    EXPECT_EQ(none.log.rfind("[water] waterline None in ", 0), 0u) << none.log;
  }
}

TEST(Analysis, AutoBasicNamesTheSceneFirstAndLogsThePairs) {
  struct Case {
    float r, g, b;
    const char* scene;
  };
  // Dark with warm highlights is still night (tested first); bright, flat and warm is warm.
  for (const Case& c : {Case{0.2f, 0.2f, 0.2f, "normal"}, Case{0.05f, 0.01f, 0.001f, "night"},
                        Case{0.9f, 0.6f, 0.4f, "warm"}, Case{0.6f, 0.6f, 0.6f, "foggy"}}) {
    auto state = state_with(document_of(flat(48, 32, c.r, c.g, c.b)));
    const Logged r = call_logged(*state, "auto_basic");
    ASSERT_EQ(r.reply.kind, Reply::Json) << r.reply.text;
    // The raw text is compared because the order of the members matters: the scene, then the
    // values with the exposure first. Doubled braces stand for single ones in a format string.
    EXPECT_EQ(r.reply.text.rfind(fmt::format(R"({{"scene":"{}","values":{{"exposure":)", c.scene), 0), 0u)
        << r.reply.text;
    const Json reply = Json::parse(r.reply.text);
    for (const auto& [key, value] : reply["values"].items()) {
      // A negative zero equals 0 but would be printed with a minus sign, so the sign bit has to be
      // checked as well.
      EXPECT_FALSE(std::signbit(value.get<double>()) && value.get<double>() == 0) << key;
      if (key != "exposure") {
        EXPECT_EQ(value.get<double>(), std::round(value.get<double>())) << key;
      }
    }
    const double exposure = reply["values"]["exposure"].get<double>();
    // The exposure moves in steps of 0.05, so 20 times it is whole, as 0.35 * 20 = 7. The small
    // tolerance is needed because 0.05 has no exact binary form.
    EXPECT_NEAR(exposure * 20, std::round(exposure * 20), 1e-9);
    // The analysis' own lines come first.
    const std::string last = r.log.substr(r.log.rfind('\n', r.log.size() - 2) + 1);
    // `last` is found by searching back from the character before the final line break; a search
    // from the very end would stop at that break and give an empty line.
    EXPECT_EQ(last.rfind(fmt::format("[auto] {} [(\"exposure\", {})", c.scene, shortest_double(exposure)), 0), 0u)
        << r.log;
    EXPECT_TRUE(r.log.ends_with(")]\n")) << r.log;
  }
}

TEST(Analysis, AnalysisReplyIsMsDeviceCachedAndTheMapsAreKept) {
  auto doc = document_of(flat(40, 30, 0.2f, 0.2f, 0.2f));
  auto state = state_with(doc);
  const Reply first = call(*state, "ai_analyse", R"({"depth":false,"people":false})");
  ASSERT_EQ(first.kind, Reply::Json);
  const Json info = Json::parse(first.text);
  // The time taken varies, so the reply's own figure is put into the expected text; everything
  // else must match exactly.
  EXPECT_EQ(first.text, fmt::format(R"({{"ms":{},"device":"","cached":false}})", info["ms"].get<std::uint64_t>()));
  {
    // The block gives the lock back before the next command, which needs the same slot.
    auto slot = doc->ai_maps.lock();
    // The guard itself can be invalid and the slot behind it can be empty, so both are tested
    // before the maps are touched.
    ASSERT_TRUE(slot && *slot);
    EXPECT_EQ((**slot)->width, 40u);
  }
  // With neither depth nor people asked for, no model is needed, which is also why the device
  // above is an empty string.
  EXPECT_FALSE(ai_engine_loaded(state->ai.get()));
  // Asking for nothing more reuses them, by any command.
  EXPECT_EQ(call(*state, "ai_analyse", R"({"depth":false})").text, R"({"ms":0,"device":"","cached":true})");

  // Depth: the model runs once; asking again reuses the maps.
  const Logged depth = call_logged(*state, "ai_analyse", R"({"depth":true})");
  ASSERT_EQ(depth.reply.kind, Reply::Json) << depth.reply.text;
  const Json depth_info = Json::parse(depth.reply.text);
  EXPECT_EQ(depth.reply.text,
            fmt::format(R"({{"ms":{},"device":"CPU","cached":false}})", depth_info["ms"].get<std::uint64_t>()));
  // The engine is loaded by the first analysis that needs a model, so its line appears in this
  // call's log and must be missing from the people call below.
  EXPECT_NE(depth.log.find("[ai] engine ready on CPU in "), std::string::npos) << depth.log;
  EXPECT_NE(depth.log.find(fmt::format("[ai] photo analysed in {} ms on CPU (depth true, people false)\n",
                                       depth_info["ms"].get<std::uint64_t>())),
            std::string::npos)
      << depth.log;
  // The device is remembered with the maps, so a reused result still names it, with a time of 0.
  EXPECT_EQ(call(*state, "ai_analyse", R"({"depth":true})").text, R"({"ms":0,"device":"CPU","cached":true})");

  // People next: only the people stage runs, and the maps keep the depth.
  const Logged people = call_logged(*state, "ai_analyse", R"({"depth":true,"people":true})");
  // The log names the stages that ran, not those asked for: depth was requested again but reads
  // false, because the maps already had it.
  EXPECT_NE(people.log.find("(depth false, people true)"), std::string::npos) << people.log;
  EXPECT_EQ(people.log.find("engine ready"), std::string::npos) << people.log;
  {
    auto slot = doc->ai_maps.lock();
    ASSERT_TRUE(slot && *slot);
    EXPECT_FALSE((**slot)->depth.empty());
    EXPECT_FALSE((**slot)->people.empty());
  }
  EXPECT_EQ(call(*state, "face_status").text, R"("none")");
  // Maps that hold more than the request asks for still count as a match.
  EXPECT_EQ(call(*state, "ai_analyse", R"({"people":true})").text, R"({"ms":0,"device":"CPU","cached":true})");
}

TEST(Analysis, MissingAiFilesFailTheAnalysisAndLeaveTheSlotEmpty) {
  auto doc = document_of(flat(40, 30, 0.2f, 0.2f, 0.2f));
  // The state is built by hand because state_with would point it at the tiny models, and the start
  // has to fail here.
  auto state = new_app_state();
  ASSERT_TRUE(install_document(*state, doc));
  test::TempFolder dir;
  test::set_ai_candidates(*state, {dir / "a", dir / "b"});
  const std::string missing = fmt::format("AI masks need the AI files (models folder) — not found in: {}; {}",
                                          (dir / "a").string(), (dir / "b").string());
  EXPECT_EQ(call(*state, "ai_analyse", R"({"depth":true})").text, missing);
  // Asking for the face needs the people maps, so it runs into the same missing files and passes
  // the error on.
  EXPECT_EQ(call(*state, "face_status").text, missing);
  // Nothing half made may stay in the slot, or a later request could be answered from it as if it
  // were cached.
  EXPECT_FALSE(doc->ai_maps.lock()->has_value());
  EXPECT_FALSE(ai_engine_loaded(state->ai.get()));
}

TEST(Analysis, FaceStatusAndBeautyFollowTheFaceInTheMaps) {
  using namespace lq::core::testing;
  const std::size_t w = 120, h = 120;
  auto doc = document_of(synthetic_face_photo(w, h));
  auto state = state_with(doc);
  // Puts prepared maps into the open document, so that the face is known in advance and does not
  // depend on what the tiny models find.
  const auto set_maps = [&](lq::core::AiMaps maps) {
    *doc->ai_maps.lock() = std::make_shared<const lq::core::AiMaps>(std::move(maps));
  };

  // A landscape: no person, no face.
  lq::core::AiMaps landscape = blank_maps(w, h);
  set_people(landscape, {});
  set_maps(std::move(landscape));
  EXPECT_EQ(call(*state, "face_status").text, R"("none")");
  const Logged none = call_logged(*state, "auto_beauty");
  EXPECT_EQ(none.reply.text, "null");
  EXPECT_EQ(none.log, "");

  // A face region without landmarks.
  lq::core::AiMaps skin = synthetic_face_maps(w, h);
  // The face region stays while the points are gone, which is what separates "skin" from "points"
  // and from "none".
  skin.face_points.reset();
  set_maps(std::move(skin));
  EXPECT_EQ(call(*state, "face_status").text, R"("skin")");

  // A frontal face: points, and a plan with its log line.
  set_maps(synthetic_face_maps(w, h));
  EXPECT_EQ(call(*state, "face_status").text, R"("points")");
  const Logged plan = call_logged(*state, "auto_beauty", "{}");
  ASSERT_EQ(plan.reply.kind, Reply::Json);
  // The double bracket shows that the effects come first, that there is at least one, and that
  // each is an array of its own.
  ASSERT_EQ(plan.reply.text.rfind(R"({"effects":[[")", 0), 0u) << plan.reply.text;
  const Json reply = Json::parse(plan.reply.text);
  ASSERT_EQ(reply.size(), 2u);
  ASSERT_TRUE(reply["notes"].is_array());
  ASSERT_FALSE(reply["effects"].empty());
  // Each step is a pair: the name of the filter and an object with its parameters.
  for (const Json& step : reply["effects"]) {
    ASSERT_EQ(step.size(), 2u);
    EXPECT_TRUE(step[0].get<std::string>().starts_with("filter."));
    for (const auto& [key, value] : step[1].items())
      EXPECT_EQ(value.get<double>(), std::round(value.get<double>())) << key;
  }
  EXPECT_NE(plan.reply.text.find(".0"), std::string::npos);  // whole numbers keep their zero fraction
  std::string notes;
  // Joins the notes with ", " as the log line does, so the end of that line can be compared
  // exactly.
  for (const Json& n : reply["notes"]) notes += (notes.empty() ? "" : ", ") + n.get<std::string>();
  // The readings in between depend on the picture, so only the start and the end of the line are
  // fixed.
  EXPECT_EQ(plan.log.rfind("[beauty] FaceReading { skin_luma: ", 0), 0u) << plan.log;
  EXPECT_TRUE(plan.log.ends_with(fmt::format(" }} → {}\n", notes))) << plan.log;

  // No strength plans as 0.5; a stronger one plans differently.
  EXPECT_EQ(call(*state, "auto_beauty", R"({"strength":0.5})").text, plan.reply.text);
  EXPECT_NE(call(*state, "auto_beauty", R"({"strength":1})").text, plan.reply.text);
}

// Replaces the whole set of maps at once. The temporary guard lives to the end of the statement,
// so the lock is held during the assignment.
void set_maps(Document& doc, lq::core::AiMaps maps) {
  *doc.ai_maps.lock() = std::make_shared<const lq::core::AiMaps>(std::move(maps));
}

// `parameters` goes in as raw JSON, so the caller must pass a complete object.
std::string body_step(const std::string& parameters, bool enabled = true, double opacity = 1) {
  return fmt::format(R"({{"effectId":"filter.body-shape","enabled":{},"opacity":{},"parameters":{}}})", enabled,
                     opacity, parameters);
}

TEST(Analysis, LegsGuideFollowsTheBodyShapeStepAndThePerson) {
  using namespace lq::core::testing;
  auto doc = document_of(flat(60, 90, 0.4f, 0.4f, 0.4f));
  auto state = state_with(doc);
  // Takes the steps already written as JSON and joined by commas; an empty string makes an empty
  // list.
  const auto guide = [&](const std::string& steps) {
    return call_logged(*state, "legs_guide", R"({"steps":[)" + steps + "]}");
  };

  // No person in the grey photo.
  EXPECT_EQ(guide(body_step(R"({"legs":100})")).reply.text, "null");

  lq::core::AiMaps person = blank_maps(11, 11);
  set_people(person, rect_plane(11, 11, 3, 1, 7, 9));  // rows 0.1 .. 0.9 of the picture
  set_maps(*doc, std::move(person));
  // The person is in the maps now, so each null comes from the steps: none at all, one switched
  // off, one with no opacity, and one of another effect.
  for (const std::string& steps :
       {std::string(), body_step(R"({"legs":100})", false), body_step(R"({"legs":100})", true, 0),
        std::string(R"({"effectId":"filter.face-shape","enabled":true,"opacity":1,"parameters":{"eyes":50}})")})
    EXPECT_EQ(guide(steps).reply.text, "null") << steps;

  // The user's own segment, legs not stretched: the identity remap.
  const Logged custom = guide(body_step(R"({"legsTop":40,"legsBottom":80})"));
  EXPECT_EQ(custom.reply.text, R"({"start":0.4,"end":0.8,"custom":true,"knots":[[0.0,0.0],[1.0,1.0]]})");
  EXPECT_EQ(custom.log, "");

  // The segment from the person: halfway down to its lowest row; the stretch's knots ascend.
  const Logged stretched = guide(body_step(R"({"legs":100})") + "," + body_step(R"({"legs":100})", false));
  ASSERT_EQ(stretched.reply.kind, Reply::Json) << stretched.reply.text;
  // The person's rows run from 0.1 to 0.9, so the start is (0.1 + 0.9) / 2 = 0.5 and the end is
  // 0.9.
  EXPECT_EQ(stretched.reply.text.rfind(R"({"start":0.5,"end":0.9,"custom":false,"knots":[[0.0,0.0],)", 0), 0u)
      << stretched.reply.text;
  const Json knots = Json::parse(stretched.reply.text)["knots"];
  ASSERT_EQ(knots.size(), 6u);
  // Neither coordinate may step back from one knot to the next, or the remap would fold the
  // picture over itself; equal neighbours are allowed. Together with the fixed first and last
  // knots this keeps the picture's edges in place.
  for (std::size_t i = 1; i < knots.size(); ++i) {
    EXPECT_GE(knots[i][0].get<double>(), knots[i - 1][0].get<double>());
    EXPECT_GE(knots[i][1].get<double>(), knots[i - 1][1].get<double>());
  }
  EXPECT_EQ(knots.back(), Json::parse("[1.0,1.0]"));
  EXPECT_EQ(stretched.log, "");

  // A value of the wrong type is checked only up to the reason, while a missing key has its own
  // full message.
  EXPECT_EQ(call(*state, "legs_guide", R"({"steps":"all"})")
                .text.rfind("invalid args `steps` for command `legs_guide`: ", 0),
            0u);
  EXPECT_EQ(call(*state, "legs_guide", "{}").text,
            "invalid args `steps` for command `legs_guide`: command legs_guide missing required key steps");
}

TEST(Analysis, BatchFacePassCountsAPortraitFromFivePercentOfTheLargerSide) {
  using namespace lq::core::testing;
  struct Case {
    std::size_t width, height;       // the proxy
    std::size_t last_col, last_row;  // face skin on map cells 0..last of 101 x 101 (0 = none)
    bool landmarks;
    const char* verdict;
  };
  // Cell n of 101 lies at n / 100 of its side. For 400 x 200 with cells 5 and 9 the face is 20
  // pixels wide and 18 high; the larger, 20 of 400, is 5 %. For 200 x 400 with cells 9 and 4 it is
  // 18 by 16, so 18 of 400 gives 4.5 % and is too small.
  const Case cases[] = {
      {400, 400, 5, 5, true, "yes"},                                     // exactly 5 %
      {400, 400, 5, 5, false, "yes"},  {400, 400, 4, 4, true, "small"},  // 4 %
      {400, 400, 4, 4, false, "no"},   {400, 200, 5, 9, true, "yes"},  // 5 % across the wide side wins over 4.5 % down
      {200, 400, 9, 4, true, "small"},                                 // 4.5 % across, 4 % down the tall side
      {200, 400, 9, 5, false, "yes"},  {400, 400, 0, 0, true, "small"},  // landmarks but no face region
      {400, 400, 0, 0, false, "no"},
  };
  for (const Case& c : cases) {
    lq::core::AiMaps maps = blank_maps(101, 101);
    // A last column of 0 passes an empty plane, meaning no face region at all, rather than a
    // region one cell wide.
    set_people(maps, {}, c.last_col > 0 ? rect_plane(101, 101, 0, 0, c.last_col, c.last_row) : lq::Floats{});
    if (c.landmarks) maps.face_points = synthetic_face_points();
    auto doc = document_of(flat(c.width, c.height, 0.3f, 0.3f, 0.3f));
    set_maps(*doc, std::move(maps));
    testing::internal::CaptureStderr();
    // The maps are already in the document, so the pass can answer with a null first argument.
    const auto portrait = batch_open_task(nullptr, *doc, false);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(portrait);
    // Only "yes" makes a portrait. "small" means landmarks were found but the face is under the
    // limit, and "no" means neither held; those two differ in the log alone.
    EXPECT_EQ(*portrait, std::string_view(c.verdict) == "yes") << c.verdict;
    EXPECT_EQ(log, fmt::format("[batch] shot.jpg: face {}\n", c.verdict)) << c.width << "x" << c.height;
  }
}

TEST(Analysis, BatchOpenRunsTheFacePassOnlyWhenAsked) {
  test::TempFolder dir;
  // Three samples for each pixel; the writer takes over the buffer.
  std::vector<std::uint16_t> px(48 * 32 * 3, 20000);
  ASSERT_TRUE(write_photo((dir / "p.png").string(), 48, 32, std::move(px), 8, PhotoMeta{}));
  auto state = new_app_state();
  test::set_ai_candidates(*state, {analysis_models()});
  // Writing the path out as JSON adds the quotes and any escapes, so it can be pasted into the
  // arguments below.
  const std::string path = Json((dir / "p.png").string()).dump();
  for (const char* faces : {"false", "null", "true"}) {
    const Logged r = call_logged(*state, "batch_open", R"({"path":)" + path + R"(,"detectFaces":)" + faces + "}");
    // The reply is the same in all three runs, because the plain picture has no face. Only the log
    // shows whether the pass ran.
    EXPECT_EQ(r.reply.text, R"({"width":48,"height":32,"outWidth":48,"outHeight":32,"portrait":false})") << faces;
    // The line break in front shows that other lines, from loading and analysing, come before the
    // face line.
    if (std::string_view(faces) == "true") EXPECT_TRUE(r.log.ends_with("\n[batch] p.png: face no\n")) << r.log;
    else EXPECT_EQ(r.log, "") << faces;
  }
}

TEST(Analysis, DurationsUseTheLargestWholeUnit) {
  using std::chrono::nanoseconds;
  // The unit is the largest one that leaves at least 1 before the point, and trailing zeros are
  // dropped: 1500 ns is 1.5µs, while 1500000001 ns needs all nine decimals. A negative duration is
  // shown as zero.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "0ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {2'000'000, "2ms"},
      {12'345'678, "12.345678ms"},
      {1'000'000'000, "1s"},
      {1'500'000'001, "1.500000001s"},
      {-5, "0ns"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(describe_duration(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace lq::app
