// Engine start on this machine's Vulkan driver.
#include <gtest/gtest.h>

#include "vulkan_device.h"

namespace lq::gpu {
namespace {

// Tells whether a default start must fail here. Adapters without compute are passed over because
// the start drops them too, and no instance counts as no hardware card.
bool only_software_adapters() {
  auto instance = create_vulkan_instance();
  if (!instance) return true;
  for (auto& a : instance->adapters())
    if (a->info().device_type != DeviceType::Cpu && a->info().compute) return false;
  return true;
}

TEST(GpuStartVulkan, SoftwareAdapterOnlyWithTheAllowSwitch) {
  LQ_VULKAN_OR_SKIP(ctx);
  EXPECT_EQ(ctx.backend, "Vulkan");
  EXPECT_GE(ctx.max_buffer_size, std::uint64_t{1} << 20);
  EXPECT_FALSE(ctx.lost->load());
  // The shared engine was started with the allow switch. On a machine with a real card a default
  // start could succeed, so the refusal is checked just where software is all there is.
  if (ctx.kind == "software" && only_software_adapters()) {
    auto r = start_gpu_engine({}, create_vulkan_instance, builtin_shaders());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No graphics card with compute support was found");
  }
}

TEST(GpuStartVulkan, BrokenShadersAreReportedWithTheAdapterName) {
  LQ_VULKAN_OR_SKIP(ctx);
  ShaderSet broken = builtin_shaders();
  // A bare SPIR-V header: the right magic number and version 1.3, but no instructions and so no
  // entry point.
  const std::uint32_t junk[] = {0x07230203, 0x00010300, 0, 1, 0};
  broken.tone = junk;
  auto r = start_gpu_engine({std::nullopt, std::string("1")}, create_vulkan_instance, broken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(ctx.adapter_name + ": shaders failed to build: ")) << r.error();
}

}  // namespace
}  // namespace lq::gpu
