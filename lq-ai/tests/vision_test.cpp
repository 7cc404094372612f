// Depth, portrait segmentation and faces: sizes, encodings and decoding on the tiny models, and
// the landmark outputs' rules with scripted sessions.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <tuple>

#include "ai_test_support.h"
#include "lq/ai/vision.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/ai_maps.h"
#include "lq/testing/expected.h"
#include "lq/testing/images.h"

namespace lq::ai {
namespace {

using lq::images::flat;

using namespace testing;
using lq::core::FractionBox;
using lq::core::PixelRect;
using lq::core::RgbaImage;

// The rectangle is half open: x1 and y1 are excluded, so neighbouring areas can share a border.
// Alpha keeps its old value, and the corners are not clipped, so callers must stay inside the
// image.
void paint(RgbaImage& img, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, float r, float g, float b) {
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) {
      float* p = img.row(y) + x * 4;
      p[0] = r, p[1] = g, p[2] = b;
    }
}

using Models = std::vector<std::pair<std::string, std::string>>;

// Writes the tiny models into a temporary folder and builds an engine from whatever find_ai_files
// finds there. A failure only records a test failure and leaves engine null, so tests assert on it
// before use. dir is declared first so that it is destroyed after this struct's hold on the
// engine.
struct VisionEngine {
  TempDir dir;
  std::shared_ptr<AiEngine> engine;
  explicit VisionEngine(std::vector<std::pair<std::string, std::string>> models) {
    make_ai_folder(dir.path, models);
    auto e = create_ai_engine(*find_ai_files(dir.path), false);
    if (!e) ADD_FAILURE() << e.error();
    else engine = *e;
  }
};

// Leaves a session as a failed run would: the exception destroys the held lock during unwinding.
// Later calls on that session are expected to answer "AI is busy", so poison it only after the
// checks that need it working.
void poison(GuardedSession& s) {
  try {
    auto held = s.lock();
    throw std::runtime_error("failed while holding the session");
  } catch (const std::runtime_error&) {
  }
}

TEST(DepthTest, WorkingSizes) {
  struct Case {
    std::size_t w, h, ww, wh;
  };
  // The expected sizes have a short side of 518 and a long side at the nearest multiple of 14,
  // capped at 1792. For 1280 x 720, 518 * 1280 / 720 is 920.9, or 65.8 steps of 14, which gives 66
  // * 14 = 924. For 4000 x 3000 it is 49.3 steps, so 686. The very long pictures hit the cap.
  for (const Case c : {Case{3000, 2000, 784, 518}, Case{1280, 853, 784, 518}, Case{1280, 720, 924, 518},
                       Case{2000, 3000, 518, 784}, Case{1000, 1000, 518, 518}, Case{10000, 1000, 1792, 518},
                       Case{4000, 3000, 686, 518}, Case{1, 5000, 518, 1792}}) {
    EXPECT_EQ(depth_working_size(c.w, c.h), (WorkingSize{c.ww, c.wh})) << c.w << "x" << c.h;
  }
}

TEST(DepthTest, RunsTheModelAndChecksItsOutput) {
  const float grey = 0.2f;
  const RgbaImage img = flat(300, 200, grey, grey, grey);
  const float enc = static_cast<float>(lq::srgb_encode(grey));
  // The linear grey is sRGB encoded first, then normalised with each channel's own mean and
  // deviation; the tiny models return the average of the three. Here 0.2 encodes to about 0.485,
  // and the average is about 0.158.
  const float expected = ((enc - 0.485f) / 0.229f + (enc - 0.456f) / 0.224f + (enc - 0.406f) / 0.225f) / 3.0f;
  for (const char* name : {"depth_mean3", "depth_mean4"}) {
    VisionEngine v(Models{{"depth_anything_v2_vits.onnx", name}});
    ASSERT_TRUE(v.engine);
    auto plane = estimate_depth(*v.engine, img);
    ASSERT_TRUE(plane) << plane.error();
    EXPECT_EQ(plane->width, 784u);
    EXPECT_EQ(plane->height, 518u);
    // The picture is flat, so one cell inside the plane stands for the rest.
    EXPECT_NEAR(plane->data[1000], expected, 1e-5);
  }
  struct Bad {
    const char* model;
    std::string error;
  };
  // The first two models run but return a shape that is not a single depth plane, and the message
  // must name that shape. The third one fails in the run itself.
  for (const Bad& b : {Bad{"depth_flat", "Unexpected depth output [518, 784]"},
                       Bad{"depth_two_planes", "Unexpected depth output [1, 2, 518, 784]"},
                       Bad{"people_red", "Depth model failed: "}}) {
    VisionEngine v(Models{{"depth_anything_v2_vits.onnx", b.model}});
    ASSERT_TRUE(v.engine);
    auto plane = estimate_depth(*v.engine, img);
    ASSERT_FALSE(plane);
    // Only the beginning is compared, because the failure message goes on with details that this
    // test does not fix.
    EXPECT_EQ(plane.error().substr(0, b.error.size()), b.error);
  }
  VisionEngine v(Models{{"depth_anything_v2_vits.onnx", "depth_mean3"}});
  poison(*v.engine->depth);
  EXPECT_EQ(error_of(estimate_depth(*v.engine, img)), "AI is busy");
}

TEST(PeopleTest, RectanglesSnapToPixels) {
  struct Case {
    std::size_t w, h;
    FractionBox box;
    PixelRect rect;
  };
  // A rectangle is left, top, width, height. In the second case 0.2501 and 0.2502 of 1000 both
  // fall in pixel 250 and the height is zero, yet the result still covers one pixel each way.
  // Fractions beyond 0 or 1 are cut to the picture.
  const std::vector<Case> cases{
      {1000, 600, {0, 0, 1, 1}, {0, 0, 1000, 600}},       {1000, 1000, {0.2501, 0.1, 0.2502, 0.1}, {250, 100, 1, 1}},
      {100, 100, {0.5, 0.5, 1.7, 1.2}, {50, 50, 50, 50}}, {100, 100, {-0.3, -1, 0.2, 0.2}, {0, 0, 20, 20}},
      {100, 50, {1.0, 1.0, 1.0, 1.0}, {99, 49, 1, 1}},  // a box at the far edge crops the last pixel
  };
  for (const auto& c : cases) EXPECT_EQ(people_rect(c.w, c.h, c.box), c.rect) << c.box.x0 << "," << c.box.y0;
}

TEST(PeopleTest, SegmentsRedAsFaceSkin) {
  VisionEngine v(
      Models{{"depth_anything_v2_vits.onnx", "depth_mean3"}, {"selfie_multiclass_256x256.onnx", "people_red"}});
  ASSERT_TRUE(v.engine && v.engine->people);
  RgbaImage img = flat(1000, 1000, 0.3f, 0.3f, 0.3f);
  paint(img, 0, 0, 500, 1000, 1.0f, 0.0f, 0.0f);
  // The crop spans pixels 250 to 900 across, and red ends at 500. About 98 of the 256 columns,
  // (500 - 250) / 650 of them, are therefore red and the rest grey.
  auto map = segment_people(v.engine->people.get(), img, {0.2501, 0.1, 0.9, 0.8});
  ASSERT_TRUE(map) << map.error();
  // The map reports the box after snapping to pixels, so 0.2501 comes back as 250 / 1000. Later
  // placement of the scores depends on the box that was really cropped.
  EXPECT_EQ(map->box, (FractionBox{0.25, 0.1, 0.9, 0.8}));
  ASSERT_EQ(map->scores.size(), 256u * 256u * 6u);
  // Scores are stored row by row with six classes per cell. These cells lie in the red part, in
  // the grey part of the first row and at the right edge of row 128; each must hold shares that
  // add up to 1.
  for (std::size_t cell : {0u, 200u, 256u * 128u + 255u}) {
    const float* p = map->scores.data() + cell * 6;
    EXPECT_NEAR(std::accumulate(p, p + 6, 0.0), 1.0, 1e-5);
  }
  EXPECT_GT(map->scores[3], 0.9f);            // a red cell: face skin
  EXPECT_GT(map->scores[255 * 6 + 0], 0.5f);  // a grey cell: background
  EXPECT_EQ(error_of(segment_people(nullptr, img, {0, 0, 1, 1})),
            "The portrait AI file is missing (selfie_multiclass_256x256.onnx in the models folder).");
  VisionEngine five(
      Models{{"depth_anything_v2_vits.onnx", "depth_mean3"}, {"selfie_multiclass_256x256.onnx", "people_five"}});
  EXPECT_EQ(error_of(segment_people(five.engine->people.get(), img, {0, 0, 1, 1})),
            "Unexpected portrait output [1, 256, 256, 5]");
  poison(*v.engine->people);
  EXPECT_EQ(error_of(segment_people(v.engine->people.get(), img, {0, 0, 1, 1})), "AI is busy");
}

TEST(FacesTest, DetectorLandmarksAndPresenceOnTheTinyModels) {
  RgbaImage img = flat(640, 480, 0.3f, 0.3f, 0.3f);
  paint(img, 250, 180, 360, 320, 1.0f, 0.05f, 0.05f);
  struct Case {
    const char* landmarks;
    bool detector;
    std::string line;
    bool face;
  };
  // The cases cover a face that passes the presence limit, one that fails it, and a model without
  // a presence output, which is accepted. The last case also runs without a detector, so the face
  // has to be located from the red area in the people model's result.
  for (const Case& c : {Case{"face_landmarks", true, "[ai] face: presence 5.00 (needs > -4)", true},
                        Case{"face_landmarks_absent", true, "[ai] face: presence -6.00 (needs > -4)", false},
                        Case{"face_landmarks_planar192", false, "[ai] face: presence n/a (needs > -4)", true}}) {
    SCOPED_TRACE(c.landmarks);
    std::vector<std::pair<std::string, std::string>> models{{"depth_anything_v2_vits.onnx", "depth_mean3"},
                                                            {"selfie_multiclass_256x256.onnx", "people_red"},
                                                            {"face_landmarks.onnx", c.landmarks}};
    if (c.detector) models.push_back({"face_detection_yunet_2023mar.onnx", "face_detect_one"});
    VisionEngine v(models);
    ASSERT_TRUE(v.engine);
    auto maps = lq::core::new_ai_maps(img);
    LogCapture log;
    // Finding no face is a normal outcome: the call succeeds in the absent case too, and only
    // face_points stays empty. The people maps are filled either way.
    ASSERT_TRUE(find_faces(*v.engine, maps, img));
    EXPECT_TRUE(log.has(c.line)) << log.all();
    ASSERT_EQ(maps.people.size(), 5u);
    EXPECT_EQ(maps.face_points.has_value(), c.face);
    if (c.face) {
      EXPECT_EQ(maps.face_points->size(), std::string(c.landmarks) == "face_landmarks" ? 478u : 468u);
      EXPECT_EQ(maps.face_parts.size(), 13u);
    }
  }
  // Nothing red and no detector: no face.
  VisionEngine v(Models{{"depth_anything_v2_vits.onnx", "depth_mean3"},
                        {"selfie_multiclass_256x256.onnx", "people_red"},
                        {"face_landmarks.onnx", "face_landmarks"}});
  const RgbaImage grey = flat(320, 240, 0.3f, 0.3f, 0.3f);
  auto maps = lq::core::new_ai_maps(grey);
  LogCapture log;
  ASSERT_TRUE(find_faces(*v.engine, maps, grey));
  // The whole log is compared, so any additional line would fail here.
  EXPECT_EQ(log.all(), "[ai] face: no face found (detector and people model)\n");
  EXPECT_FALSE(maps.face_points);
}

// An engine whose people model calls the centre red face skin and whose landmark model is scripted.
std::shared_ptr<AiEngine> scripted_faces(std::vector<TensorInfo> landmark_inputs, std::size_t points,
                                         std::optional<float> score, std::vector<std::int64_t>* seen_shape) {
  // The engine starts with no model files; the people and face sessions are then put in by hand.
  auto engine = make_ai_engine(scripted(nullptr), AiFiles{}, false, nullptr);
  auto people = std::make_unique<ScriptedSession>([](std::size_t, auto, auto) {
    std::vector<float> s(256 * 256 * 6, 0.0f);
    // Marks the middle 64 x 64 cells, from 0.375 to 0.625 of each side, with a high score for
    // class 3; the other scores stay 0.
    for (std::size_t y = 96; y < 160; ++y)
      for (std::size_t x = 96; x < 160; ++x) s[(y * 256 + x) * 6 + 3] = 20.0f;
    return float_output(std::move(s), {1, 256, 256, 6});
  });
  engine->people = std::make_unique<GuardedSession>(AiSession{std::move(people), "CPU"});
  auto face = std::make_unique<ScriptedSession>([=](std::size_t, std::span<const std::int64_t> shape, auto) {
    // The lambda copies the pointer, not the vector, so the caller's vector must outlive the
    // engine's runs.
    if (seen_shape) seen_shape->assign(shape.begin(), shape.end());
    std::vector<RunOutput> out;
    // An unrelated output comes first, so the code under test cannot simply take the first output
    // as the points or the score.
    out.push_back({"other", {1, 2}, std::vector<float>{1, 2}});
    out.push_back({"points", {1, std::int64_t(points)}, std::vector<float>(points, 100.0f)});
    if (score) out.push_back({"score", {1, 1}, std::vector<float>{*score}});
    return RunResult(std::move(out));
  });
  // The inputs have to be set before the session is moved into the engine, since face is empty
  // afterwards.
  face->ins = std::move(landmark_inputs);
  engine->face = std::make_unique<GuardedSession>(AiSession{std::move(face), "CPU"});
  return engine;
}

TEST(FacesTest, LandmarkOutputsAndLayouts) {
  const RgbaImage img = flat(400, 400, 0.5f, 0.5f, 0.5f);
  const TensorInfo planar192{"in", true, element::float32, {1, 3, 192, 192}};
  const TensorInfo interleaved{"in", true, element::float32, {1, 256, 256, 3}};
  const TensorInfo free_size{"in", true, element::float32, {1, 3, -1, -1}};
  struct Case {
    TensorInfo input;
    std::size_t points;
    std::optional<float> score;
    std::size_t kept;  // 0: no face
    std::vector<std::int64_t> shape;
    std::string line;
  };
  // Points come as three values each: 1404 gives 468 and 1434 gives 478. 1437 would be 479, and
  // the surplus is cut to 478, while 1403 is one value short of 468 and gives none. The presence
  // limit is strict, so -3.99 passes and -4.00 does not. Free dimensions of -1 are run at 256.
  const std::vector<Case> cases{
      {planar192, 1404, 3.0f, 468, {1, 3, 192, 192}, "[ai] face: presence 3.00 (needs > -4)"},
      {interleaved, 1434, -3.99f, 478, {1, 256, 256, 3}, "[ai] face: presence -3.99 (needs > -4)"},
      {free_size, 1437, std::nullopt, 478, {1, 3, 256, 256}, "[ai] face: presence n/a (needs > -4)"},
      {interleaved, 1437, -4.0f, 0, {1, 256, 256, 3}, "[ai] face: presence -4.00 (needs > -4)"},
      {interleaved, 1403, 1.0f, 0, {1, 256, 256, 3}, "[ai] face points: face model gave no points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    std::vector<std::int64_t> shape;
    auto engine = scripted_faces({c.input}, c.points, c.score, &shape);
    auto maps = lq::core::new_ai_maps(img);
    LogCapture log;
    ASSERT_TRUE(find_faces(*engine, maps, img));
    EXPECT_TRUE(log.has(c.line)) << log.all();
    EXPECT_EQ(shape, c.shape);
    EXPECT_EQ(maps.face_points ? maps.face_points->size() : 0u, c.kept);
  }
  // An input without four dimensions and an empty input list both get the same fallback layout
  // with size 256.
  EXPECT_EQ(landmark_layout({TensorInfo{"in", true, element::float32, {1, 192, 192}}}), (LandmarkLayout{false, 256}));
  EXPECT_EQ(landmark_layout({}), (LandmarkLayout{false, 256}));
}

TEST(FacesTest, DetectorInputFillsTheTopLeftCorner) {
  // 400 x 300 scales by 1.6: 640 x 480 of photo content and 160 zero rows below it, as 4000 x 3000 does.
  RgbaImage img = flat(400, 300, 0.0f, 0.0f, 1.0f);
  const auto in = face_detector_input(img);
  ASSERT_EQ(in.size(), 3u * 640u * 640u);
  // Index 479 * 640 + 639 is the last photo cell of the first plane, and the next check reads the
  // first padding row. Values run to 255 rather than 1.
  EXPECT_FLOAT_EQ(in[479 * 640 + 639], 255.0f);  // blue goes to the first plane
  EXPECT_EQ(in[480 * 640], 0.0f);
  EXPECT_EQ(in[2 * 640 * 640 + 100], 0.0f);  // red plane
}

// Detector outputs at stride 32 with faces at the given anchors: (anchor, score, eye distance in cells).
std::vector<RunOutput> detector_outputs(std::vector<std::tuple<std::size_t, float, float>> faces) {
  // Stride 32 on a 640 input gives 20 x 20 = 400 anchors, each with five key points of x and y.
  // Anchors must stay below 400, as the writes below are unchecked.
  std::vector<float> cls(400, 0.0f), obj(400, 0.0f), kps(4000, 0.0f);
  for (const auto& [anchor, score, eyes] : faces) {
    cls[anchor] = obj[anchor] = score;
    // Offsets are in cells from the anchor: two eyes, a point midway between and below them, then
    // two mouth corners one eye distance under the eyes.
    const float k[10] = {0, 0, eyes, 0, eyes / 2, eyes / 2, 0, eyes, eyes, eyes};
    std::copy(k, k + 10, kps.begin() + 10 * anchor);
  }
  std::vector<RunOutput> out;
  out.push_back({"cls_32", {1, 400, 1}, cls});
  out.push_back({"obj_32", {1, 400, 1}, obj});
  out.push_back({"kps_32", {1, 400, 10}, kps});
  return out;
}

TEST(FacesTest, DetectorPicksTheFaceInsideThePeopleModelsBox) {
  // 640 x 640: one detector cell is 32 photo pixels. A small face at cell (2, 2), a big one at (12, 12).
  const auto outputs = detector_outputs({{2 * 20 + 2, 0.9f, 0.5f}, {12 * 20 + 12, 0.95f, 2.0f}});
  const auto big = best_detected_face(outputs, 640, 640, std::nullopt);
  ASSERT_TRUE(big);
  EXPECT_DOUBLE_EQ(big->side, 3.0 * 64.0);  // eye distance 2 cells = 64 pixels
  // The box ends at pixel 128. The small face starts at pixel 64 and lies inside; the big one
  // starts at 384. The box thus outweighs the higher score, and the side is 3 * 0.5 * 32 = 48.
  const auto small = best_detected_face(outputs, 640, 640, FractionBox{0.0, 0.0, 0.2, 0.2});
  ASSERT_TRUE(small);
  EXPECT_DOUBLE_EQ(small->side, 3.0 * 16.0);
  // Eyes and mouth closer than 4 photo pixels: no face; a score below 0.6: no face.
  EXPECT_FALSE(best_detected_face(detector_outputs({{5, 0.9f, 0.1f}}), 640, 640, std::nullopt));
  // The eyes are 32 pixels apart here, so only the score can rule this face out.
  EXPECT_FALSE(best_detected_face(detector_outputs({{5, 0.59f, 1.0f}}), 640, 640, std::nullopt));
  EXPECT_FALSE(best_detected_face({}, 640, 640, std::nullopt));
}

TEST(FacesTest, BilinearSamplesClampAtTheEdges) {
  RgbaImage img = flat(2, 1, 0, 0, 0);
  img.row(0)[4] = 1.0f;
  // Pixel centres lie at 0.5 and 1.5, so x = 1.0 is halfway between black and red and gives 0.5.
  EXPECT_EQ(bilinear_pixel(img, 1.0, 0.5)[0], 0.5f);
  EXPECT_EQ(bilinear_pixel(img, -50.0, -3.0)[0], 0.0f);
  EXPECT_EQ(bilinear_pixel(img, 50.0, 9.0)[0], 1.0f);
  // NaN passes ordinary range comparisons unnoticed; the sample must still come from inside the
  // image, here the black pixel.
  EXPECT_EQ(bilinear_pixel(img, std::nan(""), 0.5)[0], 0.0f);
}

}  // namespace
}  // namespace lq::ai
