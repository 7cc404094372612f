// The decisions of the GPU blur and the GPU basic adjustments, driven through the fake layer:
// declines, validation errors (the CPU from then on), out of memory (the CPU this time only),
// device loss, failures inside the layer, failed and short read-backs, a poisoned lock.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "lq/core/basic.h"
#include "lq/gpu/basic_kernels.h"
#include "lq/gpu/dispatch.h"
#include "lq/gpu/fake_layer.h"

namespace lq::gpu {
namespace {

constexpr std::size_t kSide = 1024;  // the smallest square plane the blur takes

// Keeps the fake next to the context started from it, so that a test can run a job and then read
// what the device recorded. The context runs on a copy of the fake, and the record is shared
// between the two.
struct Engine {
  std::unique_ptr<FakeInstance> fake;
  std::shared_ptr<GpuContext> ctx;
  std::shared_ptr<FakeRecord> record() const { return fake->record(0); }
};

// Starts an engine on one fake card with the given faults. Both buffer limits get max_buffer
// because the context takes the smaller of the two. The spec has to be complete before the
// FakeInstance is built from it.
Engine engine(std::vector<FakeTrigger> triggers = {}, std::uint64_t max_buffer = std::uint64_t{1} << 30) {
  auto spec = fake_adapter("Fake card", DeviceType::Discrete);
  spec.triggers = std::move(triggers);
  spec.info.limits.max_buffer_size = max_buffer;
  spec.info.limits.max_storage_buffer_binding_size = max_buffer;
  Engine e{std::make_unique<FakeInstance>(std::vector<FakeAdapterSpec>{spec}), nullptr};
  auto r = start_gpu_engine(
      {}, [&] { return std::make_unique<FakeInstance>(*e.fake); }, builtin_shaders());
  EXPECT_TRUE(r);
  e.ctx = *r;
  return e;
}

// Gives repeatable values from 0 up to 976/977. Neighbours differ, so a shifted or partly filled
// copy would not compare equal.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 977) / 977.0f;
  return v;
}

// A blur the fake answers: a radius below 1 is a recorded copy, so the values come back.
std::optional<lq::Floats> copy_blur(GpuContext& ctx, const std::vector<float>& v, std::size_t w, std::size_t h) {
  return ctx.blur(v, w, h, 0.9);
}

// The exception leaves the block while slot still holds the lock, and this unwinding is what
// poisons it. The catch keeps the exception from the test, which then goes on with a poisoned
// context.
void poison(GpuContext& ctx) {
  try {
    auto slot = ctx.lock.lock();
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
}

lq::core::RgbaImage small_image() {
  std::vector<float> px(4 * 8 * 4, 0.25f);
  return lq::core::RgbaImage(8, 4, px);
}

TEST(GpuEngineFake, BlurDeclinesBeforeTouchingTheCard) {
  // A plane of 1024 x 1024 floats takes 4,194,304 bytes and the check adds 16, so this limit of
  // 4,194,320 is the smallest that lets the blur run.
  auto e = engine({}, 4194320);
  const auto v = ramp(kSide * kSide);
  auto answer = copy_blur(*e.ctx, v, kSide, kSide);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::equal(answer->begin(), answer->end(), v.begin()));
  // The count after the one successful blur. The declines on this engine below must leave it
  // unchanged, which shows that they returned before submitting work.
  const std::size_t submits = e.record()->submits;

  const auto small = ramp(kSide * (kSide - 1));
  EXPECT_FALSE(copy_blur(*e.ctx, small, kSide, kSide - 1));  // 1,047,552 values
  auto tight = engine({}, 4194319);                          // one byte short of 4,194,304 + 16
  EXPECT_FALSE(copy_blur(*tight.ctx, v, kSide, kSide));
  EXPECT_EQ(tight.record()->submits, 0);
  EXPECT_FALSE(e.ctx->blur(v, kSide, kSide + 1, 3.0));  // count and size disagree
  // The flag is set by hand, without any fault, to show that a job reads it before it starts.
  e.ctx->lost->store(true);
  EXPECT_FALSE(copy_blur(*e.ctx, v, kSide, kSide));
  EXPECT_EQ(e.record()->submits, static_cast<int>(submits));
}

TEST(GpuEngineFake, PoisonedLockDeclinesEveryJob) {
  auto e = engine();
  poison(*e.ctx);
  EXPECT_FALSE(copy_blur(*e.ctx, ramp(kSide * kSide), kSide, kSide));
  EXPECT_FALSE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"exposure", 1.0}}), {8, 4, 0, 0}));
  EXPECT_EQ(e.record()->submits, 0);
  // Poisoning and loss are separate states: a poisoned lock turns jobs away without marking the
  // card as lost.
  EXPECT_FALSE(e.ctx->lost->load());
}

// Each fault, in the blur and in the basic adjustments: the log line, whether the card is
// given up for good, and that the next job runs again when it is not.
TEST(GpuEngineFake, FailuresDuringAJob) {
  // One fault and its expected outcome. The log is compared with the whole of stderr, so an empty
  // string demands silence, and lost tells whether later jobs must stay on the CPU.
  struct Case {
    const char* what;
    FakeTrigger trigger;
    std::string log;
    bool lost;
  };
  const Case cases[] = {
      {"validation",
       {FakeOp::Dispatch, FakeFault::Validation, "bad binding"},
       "[gpu] bad binding — using the CPU from now on\n",
       true},
      {"out of memory", {FakeOp::CreateBuffer, FakeFault::OutOfMemory, "no room"}, "[gpu] no room\n", false},
      {"device lost",
       {FakeOp::Poll, FakeFault::DeviceLost, "card gone"},
       "[gpu] device lost (Unknown): card gone\n",
       true},
      {"throw while recording", {FakeOp::Copy, FakeFault::Throw, "layer panic"}, "", false},
      {"throw in a pass", {FakeOp::Dispatch, FakeFault::Throw, "layer panic"}, "", false},
      {"failed poll", {FakeOp::Poll, FakeFault::Fail, ""}, "", false},
      {"failed map", {FakeOp::Map, FakeFault::Fail, ""}, "", false},
      {"short map", {FakeOp::Map, FakeFault::ShortMap, ""}, "", false},
  };
  const auto v = ramp(kSide * kSide);
  const auto params = lq::core::resolve_basic_parameters({{"exposure", 0.5}});
  for (const Case& c : cases) {
    for (bool blur : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (blur ? " (blur)" : " (basic)"));
      // A new engine for each fault and job kind, since a trigger is used up once it fires and a
      // lost flag would carry over into the next round.
      auto e = engine({c.trigger});
      // Capturing begins after the engine has started and ends before the second job, so the text
      // compared is that of the failing job alone.
      testing::internal::CaptureStderr();
      // At radius 0.9 the blur records a copy and no dispatch, so a dispatch fault would not fire.
      // Those cases use 3.0, which records box passes.
      const bool answered = blur
                                ? e.ctx->blur(v, kSide, kSide, c.trigger.op == FakeOp::Dispatch ? 3.0 : 0.9).has_value()
                                : e.ctx->basic(small_image(), params, {8, 4, 0, 0}).has_value();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
      EXPECT_FALSE(answered);
      EXPECT_EQ(e.ctx->lost->load(), c.lost);
      // Even the faults that throw must be caught inside the job while the lock is held. If one
      // unwound through the guard, as in poison(), the lock would refuse the jobs that follow.
      EXPECT_FALSE(e.ctx->lock.poisoned());
      // The trigger fired once: the next job runs on the card unless it was given up.
      const int before = e.record()->submits;
      const bool again = blur ? copy_blur(*e.ctx, v, kSide, kSide).has_value()
                              : e.ctx->basic(small_image(), params, {8, 4, 0, 0}).has_value();
      EXPECT_EQ(again, !c.lost);
      // The count is taken after the failed job, because a poll or map fault comes after that job
      // has already submitted. A rise therefore belongs to the second job.
      EXPECT_EQ(e.record()->submits > before, !c.lost);
    }
  }
}

TEST(GpuEngineFake, ErrorsOutsideAJobReachTheUncapturedHandler) {
  // Starting the engine creates shaders and pipelines but no buffers, so this trigger is still
  // waiting when the test makes its own buffer.
  auto e = engine({{FakeOp::CreateBuffer, FakeFault::Validation, "stray"}});
  testing::internal::CaptureStderr();
  e.ctx->device->create_buffer("outside", 16, kPlaneUsage);
  // Outside a job no error scope is open to collect the error. The handler logs it with its own
  // prefix, and the card is given up just as after a validation error in a job.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gpu] error: stray\n");
  EXPECT_TRUE(e.ctx->lost->load());
}

TEST(GpuEngineFake, BothScopesFiringLogOnlyTheValidationError) {
  // The fourth field limits the trigger to the buffer labelled luma. Recording goes on after that
  // failure, so the dispatch fault fires in the same job and both scopes hold an error.
  auto e = engine({{FakeOp::CreateBuffer, FakeFault::OutOfMemory, "no room", "luma"},
                   {FakeOp::Dispatch, FakeFault::Validation, "bad"}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"exposure", 1.0}}), {8, 4, 0, 0}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gpu] bad — using the CPU from now on\n");
}

TEST(GpuEngineFake, BasicDeclinesImagesAboveTheBufferLimit) {
  // The image takes 8 * 4 pixels * 16 bytes = 512 bytes, so this limit is one byte too small.
  auto e = engine({}, 8 * 4 * 16 - 1);
  EXPECT_FALSE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"exposure", 1.0}}), {8, 4, 0, 0}));
  EXPECT_EQ(e.record()->submits, 0);
}

TEST(GpuEngineFake, ImagesOfTwoToTheThirtyTwoPixelsStayOnTheProcessor) {
  const std::uint64_t huge_limit = std::uint64_t{1} << 40;  // a card that would hold the buffers
  // 65536 * 65535 is 4,294,901,760 pixels, just below 2^32, while the square of 65536 is exactly
  // 2^32 and is refused. At 16 bytes a pixel that is 2^36 bytes, well under the limit of 2^40, so
  // the pixel count decides.
  EXPECT_TRUE(basic_fits(65536, 65535, huge_limit));
  EXPECT_FALSE(basic_fits(65536, 65536, huge_limit));
  EXPECT_FALSE(basic_fits(std::size_t{1} << 33, 1, huge_limit));
  EXPECT_TRUE(basic_fits(8, 4, 512));
  EXPECT_FALSE(basic_fits(8, 4, 511));
  // The product is 2^70, which would wrap to 0 in 64 bits and pass for an image that fits.
  EXPECT_FALSE(basic_fits(std::size_t{1} << 62, 1 << 8, UINT64_MAX));  // no wrap-around
}

// The buffers and passes of a run for a few switch sets (labels as the fake recorded them).
TEST(GpuEngineFake, RunMakesPlanesOnlyForTheAdjustmentsThatAreOn) {
  // Lists each buffer as label:bytes in the order of creation, so the comparisons below fix the
  // order and the sizes as well as the set.
  auto labels = [](const FakeRecord& r) {
    std::vector<std::string> out;
    for (const auto& b : r.buffers) out.push_back(b->label + ":" + std::to_string(b->bytes.size()));
    return out;
  };
  auto entries = [](const FakeRecord& r) {
    std::string out;
    for (const auto& d : r.dispatches) out += d.entry + " ";
    return out;
  };
  // A plane holds one float per pixel, 32 * 4 = 128 bytes; the image and its read-back hold four
  // floats per pixel, 512 bytes.
  const std::string P = std::to_string(4 * 8 * 4);
  {
    auto e = engine();
    ASSERT_TRUE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"exposure", 1.0}}), {8, 4, 0, 0}));
    EXPECT_EQ(labels(*e.record()),
              (std::vector<std::string>{"params:288", "image:512", "luma:" + P, "percept:" + P, "unused:16",
                                        "unused:16", "unused:16", "toned:" + P, "lut:4100", "readback:512"}));
    EXPECT_EQ(entries(*e.record()), "light tone colour ");
  }
  {
    auto e = engine();
    ASSERT_TRUE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"dehaze", 40.0}}), {8, 4, 0, 0}));
    // Dehaze adds the scratch, dark and haze planes, and a 32-byte params block for each of the
    // six box passes.
    EXPECT_EQ(labels(*e.record()),
              (std::vector<std::string>{"params:288", "image:512", "luma:" + P, "percept:" + P, "unused:16",
                                        "scratch:" + P, "dark:" + P, "haze:" + P, "toned:" + P, "lut:4100", "params:32",
                                        "params:32", "params:32", "params:32", "params:32", "params:32",
                                        "readback:512"}));
    // The light stage is dispatch 0 and the box passes are 1 to 6, which puts the tone stage at
    // index 7.
    EXPECT_EQ(entries(*e.record()), "light box_pass box_pass box_pass box_pass box_pass box_pass tone colour ");
    // The tone stage reads the haze plane, and the placeholder for the others.
    const FakeDispatch& tone = e.record()->dispatches[7];
    std::vector<std::string> bound;
    for (const auto& b : tone.buffers) bound.push_back(b->label);
    EXPECT_EQ(bound,
              (std::vector<std::string>{"params", "percept", "unused", "unused", "unused", "haze", "lut", "toned"}));
  }
  {
    auto e = engine();
    ASSERT_TRUE(e.ctx->basic(small_image(), lq::core::resolve_basic_parameters({{"glow", 50.0}}), {8, 4, 0, 0}));
    // The bright stage comes after tone, and its blur has to finish before colour, which reads the
    // glow plane at binding 4.
    EXPECT_EQ(entries(*e.record()), "light tone bright box_pass box_pass box_pass box_pass box_pass box_pass colour ");
    const FakeDispatch& colour = e.record()->dispatches.back();
    EXPECT_EQ(colour.buffers[4]->label, "glow");
  }
}

}  // namespace
}  // namespace lq::gpu
