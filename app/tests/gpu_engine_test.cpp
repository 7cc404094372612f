// The application's engine start on this machine's Vulkan driver, as the GPU state keeps it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lq/app/gpu/gpu_state.h"

namespace lq::app {
namespace {

// Sets an environment variable for one test (each test runs in its own process under ctest).
struct EnvVar {
  const char* name;
  EnvVar(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
  ~EnvVar() { ::unsetenv(name); }
};

TEST(GpuEngineStart, TurnedOffBeforeAnyAdapterIsListed) {
  EnvVar off("LQ_GPU", "OFF");
  EnvVar allow("LQ_GPU_ALLOW_CPU", "1");
  auto r = start_gpu_engine();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GPU turned off (LQ_GPU=off)");
}

TEST(GpuEngineStart, RunningEngineSharesItsLostFlagWithTheState) {
  EnvVar allow("LQ_GPU_ALLOW_CPU", "true");
  auto r = start_gpu_engine();
  if (!r) GTEST_SKIP() << "no Vulkan device: " << r.error();
  const RunningGpu& gpu = **r;
  ASSERT_TRUE(gpu.engine);
  EXPECT_EQ(gpu.engine->name(), gpu.name);
  EXPECT_EQ(gpu.backend, "Vulkan");
  EXPECT_FALSE(gpu.kind.empty());
  EXPECT_FALSE(gpu.lost->load());
  // A card failure marks the engine lost, and the state sees it through the same flag.
  std::vector<float> plane(1024 * 1024, 0.5f);
  EXPECT_TRUE(gpu.engine->blur(plane, 1024, 1024, 0.9));
  gpu.lost->store(true);
  EXPECT_FALSE(gpu.engine->blur(plane, 1024, 1024, 0.9));
}

}  // namespace
}  // namespace lq::app
