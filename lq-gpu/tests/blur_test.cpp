// The dispatch grid, the recorded box blur and the GPU blur against the processor's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lq/core/blur.h"
#include "lq/gpu/dispatch.h"
#include "lq/gpu/fake_layer.h"
#include "lq/gpu/spirv_layout.h"
#include "lq/testing/images.h"
#include "vulkan_device.h"

namespace lq::gpu {
namespace {

using lq::images::random_plane;

// With 64 threads to a workgroup, 65 threads round up to 2 groups and a stride of 2 * 64 = 128,
// and zero threads still get one group. Past 65535 groups in x the rest spills into y: 20,000,000
// threads are 312,500 groups, which take 5 rows, and the stride stays at 65535 * 64 = 4,194,240.
// The count 4,194,241 is the first to need a second row.
TEST(GpuDispatch, GridKeepsWorkgroupsWithinLimits) {
  struct Case {
    std::uint64_t threads;
    Grid grid;
  };
  const Case cases[] = {{0, {1, 1, 64}},
                        {64, {1, 1, 64}},
                        {65, {2, 1, 128}},
                        {160000, {2500, 1, 160000}},
                        {20000000, {65535, 5, 4194240}},
                        {4194241, {65535, 2, 4194240}}};
  for (const Case& c : cases) EXPECT_EQ(dispatch_grid(c.threads), c.grid) << c.threads;
}

TEST(GpuDispatch, BoxHalfWidthRoundsHalfAwayFromZero) {
  EXPECT_EQ(box_half_width(0.9), 0.0);
  EXPECT_EQ(box_half_width(1.0), 1.0);
  EXPECT_EQ(box_half_width(3.0), 2.0);
  EXPECT_EQ(box_half_width(std::nan("")), 0.0);
}

TEST(GpuDispatch, ShaderLayoutsComeFromTheirSpirv) {
  const ShaderSet s = builtin_shaders();
  struct Case {
    std::span<const std::uint32_t> words;
    std::string entry;
    std::size_t bindings;
  };
  const Case cases[] = {{s.light, "light", 5},
                        {s.tone, "tone", 8},
                        {s.bright, "bright", 3},
                        {s.colour, "colour", 5},
                        {s.box_pass, "box_pass", 3}};
  for (const Case& c : cases) {
    auto layout = read_spirv_layout(c.words);
    ASSERT_TRUE(layout) << c.entry;
    EXPECT_EQ(layout->entry_points, std::vector<std::string>{c.entry});
    ASSERT_EQ(layout->bindings.size(), c.bindings) << c.entry;
    // Bindings are expected in ascending order without gaps, with the uniform block at 0 and the
    // storage buffers after it.
    for (std::size_t i = 0; i < c.bindings; ++i) {
      EXPECT_EQ(layout->bindings[i].binding, i);
      EXPECT_EQ(layout->bindings[i].uniform, i == 0) << c.entry << " " << i;
    }
  }
  // The first word is not the SPIR-V magic number, so the reader must refuse the words instead of
  // returning an empty layout.
  const std::uint32_t junk[] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(read_spirv_layout(junk));
}

// The recorded passes of a 5000 x 4000 blur, checked on the fake layer without running them.
TEST(GpuDispatch, RecordsSixPassesWithTheirBlocks) {
  FakeInstance fake({fake_adapter("Card", DeviceType::Discrete)});
  auto ctx = *start_gpu_engine(
      {}, [&] { return std::make_unique<FakeInstance>(fake); }, builtin_shaders());
  Device& d = *ctx->device;
  auto a = d.create_buffer("a", 16, kPlaneUsage), b = d.create_buffer("b", 16, kPlaneUsage),
       c = d.create_buffer("c", 16, kPlaneUsage);
  auto encoder = d.create_command_encoder();
  record_box_blur(*ctx, *encoder, a, b, c, 5000, 4000, 3.0);
  d.submit(std::move(encoder));
  auto rec = fake.record(0);
  ASSERT_EQ(rec->dispatches.size(), 6u);
  // The source a is read once; after that the passes swap between c and b. Since the first pass
  // writes c, the sixth ends in b, which therefore holds the result, with c as scratch.
  const char* order[6][2] = {{"a", "c"}, {"c", "b"}, {"b", "c"}, {"c", "b"}, {"b", "c"}, {"c", "b"}};
  for (int i = 0; i < 6; ++i) {
    const FakeDispatch& p = rec->dispatches[i];
    EXPECT_EQ(p.entry, "box_pass");
    ASSERT_EQ(p.buffers.size(), 3u);
    EXPECT_EQ(p.buffers[0]->label, "params");
    EXPECT_EQ(p.buffers[1]->label, order[i][0]);
    EXPECT_EQ(p.buffers[2]->label, order[i][1]);
    BoxPassBlock block;
    std::memcpy(block.data(), p.buffers[0]->bytes.data(), sizeof block);
    const bool rows = i < 3;
    const std::uint32_t segments = rows ? 40 : 32;  // ceil(5000 / 128), ceil(4000 / 128)
    // One thread handles one segment of one line, so rows need 4000 * 40 and columns 5000 * 32.
    // Both come to 160,000 threads, so the single grid checked after the loop stands for all six
    // passes.
    const Grid grid = dispatch_grid(std::uint64_t{rows ? 4000u : 5000u} * segments);
    EXPECT_EQ(block, (BoxPassBlock{5000, 4000, 2, rows ? 1u : 0u, segments, grid.stride, 0, 0}));
    EXPECT_EQ(p.x, grid.x);
    EXPECT_EQ(p.y, grid.y);
  }
  EXPECT_EQ(dispatch_grid(160000), (Grid{2500, 1, 160000}));
}

TEST(GpuBlurVulkan, MatchesTheProcessorBlur) {
  // The macro declares ctx and may return from the test through GTEST_SKIP, so it has to stand
  // directly in the test body.
  LQ_VULKAN_OR_SKIP(ctx);
  struct Case {
    std::size_t width, height;
    double radius;
  };
  // 1100 columns give a partial last segment along rows; radius 300 reaches past both ends.
  const Case cases[] = {{1024, 1024, 0.9},
                        {1024, 1024, 1.0},
                        {1024, 1024, 3.0},
                        {1100, 1000, 40.0},
                        {1024, 1024, 300.0}};
  for (const Case& c : cases) {
    const auto values = random_plane(c.width * c.height, 7);
    auto gpu = ctx.blur(values, c.width, c.height, c.radius);
    ASSERT_TRUE(gpu) << c.radius;
    auto cpu = lq::core::box_blur_plane(values, c.width, c.height, c.radius, nullptr);
    ASSERT_EQ(gpu->size(), cpu->size());
    double worst = 0;
    for (std::size_t i = 0; i < gpu->size(); ++i) worst = std::max(worst, std::fabs(double((*gpu)[i]) - (*cpu)[i]));
    EXPECT_LE(worst, 1e-5) << c.width << "x" << c.height << " radius " << c.radius;
    // Below radius 1 the half-width is 0 and the blur is a plain copy, so no rounding error is
    // allowed.
    if (c.radius < 1.0) {
      EXPECT_EQ(worst, 0.0);
    }
  }
}

TEST(GpuBlurVulkan, DeclinesSmallPlanes) {
  LQ_VULKAN_OR_SKIP(ctx);
  // These 1,047,552 values are one row short of 1024 x 1024. The radius is an ordinary one, so the
  // size is what makes the blur decline.
  const auto values = random_plane(1024 * 1023, 3);
  EXPECT_FALSE(ctx.blur(values, 1024, 1023, 5.0));
}

}  // namespace
}  // namespace lq::gpu
