#pragma once
// The engine on this machine's Vulkan device (Mesa's software adapter admitted), started once
// per test program; tests skip when there is none.
#include <memory>
#include <string>

#include "lq/gpu/context.h"

namespace lq::gpu::testing {

struct VulkanEngine {
  std::shared_ptr<GpuContext> context;
  std::string message;  // why there is none
};

inline const VulkanEngine& vulkan_engine() {
  static const VulkanEngine engine = [] {
    auto r = start_gpu_engine({std::nullopt, std::string("1")}, create_vulkan_instance, builtin_shaders());
    return r ? VulkanEngine{*r, ""} : VulkanEngine{nullptr, r.error()};
  }();
  return engine;
}

}  // namespace lq::gpu::testing

#define LQ_VULKAN_OR_SKIP(name)                                                              \
  const auto& name##_engine = ::lq::gpu::testing::vulkan_engine();                           \
  if (!name##_engine.context) GTEST_SKIP() << "no Vulkan device: " << name##_engine.message; \
  ::lq::gpu::GpuContext& name = *name##_engine.context
