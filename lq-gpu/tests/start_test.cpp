// Engine start through the fake layer: the switches, the adapter order, the failures of an
// attempt and the device callbacks.
#include <gtest/gtest.h>

#include "lq/gpu/context.h"
#include "lq/gpu/fake_layer.h"
#include "lq/testing/expected.h"

namespace lq::gpu {
namespace {

// Starts an engine on a copy of the fake. Callers can still ask their own fake which adapters were
// requested and what was recorded, because copies share that state.
std::expected<std::shared_ptr<GpuContext>, std::string> start(FakeInstance* fake, GpuEnvironment env = {}) {
  bool made = false;
  auto result = start_gpu_engine(
      env,
      [&]() -> std::unique_ptr<Instance> {
        made = true;
        return std::make_unique<FakeInstance>(*fake);
      },
      builtin_shaders());
  // The off switch has to be decided before the factory is called, so that a user who turns the
  // GPU off does not load a driver at all.
  if (env.lq_gpu && !result && result.error() == "GPU turned off (LQ_GPU=off)") {
    EXPECT_FALSE(made);
  }
  return result;
}

TEST(GpuStart, OffSwitchIsExactlyOffInAnyAsciiCase) {
  FakeInstance fake({fake_adapter("Card", DeviceType::Discrete)});
  for (const char* v : {"off", "OFF", "Off", "oFf"}) {
    auto r = start(&fake, {std::string(v), std::nullopt});
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error(), "GPU turned off (LQ_GPU=off)");
  }
  // The value is compared whole, without trimming. Near misses, other words for no and the empty
  // string leave the GPU on.
  for (const char* v : {"off ", " off", "0", "false", "", "of"})
    EXPECT_TRUE(start(&fake, {std::string(v), std::nullopt})) << v;
}

TEST(GpuStart, SoftwareAdaptersNeedTheAllowSwitch) {
  const std::string none = "No graphics card with compute support was found";
  FakeInstance fake({fake_adapter("llvmpipe", DeviceType::Cpu)});
  struct Case {
    std::optional<std::string> allow;
    bool admitted;
  };
  // Accepted are exactly 1, and true in any case. The value is not parsed as a number, so 01 is
  // refused, and a trailing space also spoils it.
  const Case cases[] = {{std::nullopt, false}, {"true", true}, {"TRUE", true},   {"True", true}, {"1", true},
                        {"yes", false},        {"01", false},  {"true ", false}, {"", false}};
  for (const Case& c : cases) {
    auto r = start(&fake, {std::nullopt, c.allow});
    ASSERT_EQ(r.has_value(), c.admitted) << c.allow.value_or("(unset)");
    // One comparison covers both outcomes: the kind of the started engine or the error text of the
    // refused start.
    EXPECT_EQ(r ? (*r)->kind : r.error(), c.admitted ? "software" : none);
  }
  // Without compute support an adapter is never kept.
  auto no_compute = fake_adapter("Card", DeviceType::Discrete);
  no_compute.info.compute = false;
  FakeInstance fake2({no_compute});
  EXPECT_EQ(error_of(start(&fake2)), none);
  // The adapter is dropped while the list is filtered, before a device is asked for.
  EXPECT_TRUE(fake2.requested().empty());
  // No instance at all (no Vulkan driver).
  auto r = start_gpu_engine(
      {}, [] { return std::unique_ptr<Instance>(); }, builtin_shaders());
  // A factory that returns null gives the same message as an empty adapter list, so callers need
  // not tell the two apart.
  EXPECT_EQ(r.error(), none);
}

TEST(GpuStart, AdaptersAreTriedByDeviceRankThenBackendRankStably) {
  // Every adapter here refuses its device, so the start walks the whole list and requested() shows
  // the complete order.
  auto failing = [](std::string name, DeviceType t, Backend b) {
    auto s = fake_adapter(std::move(name), t, b);
    s.device_error = "refused by " + s.info.name;
    return s;
  };
  FakeInstance fake(
      {failing("soft", DeviceType::Cpu, Backend::Vulkan), failing("igpu-dx", DeviceType::Integrated, Backend::Dx12),
       failing("other", DeviceType::Other, Backend::Vulkan), failing("dgpu-vk", DeviceType::Discrete, Backend::Vulkan),
       failing("virt", DeviceType::Virtual, Backend::Vulkan), failing("dgpu-dx", DeviceType::Discrete, Backend::Dx12),
       failing("dgpu-vk2", DeviceType::Discrete, Backend::Vulkan)});
  // The allow switch is needed for the software adapter to be tried at all; without it the list
  // would end at "other".
  auto r = start(&fake, {std::nullopt, std::string("1")});
  ASSERT_FALSE(r);
  // The device type counts first, then the backend, with Dx12 before Vulkan. The cards dgpu-vk and
  // dgpu-vk2 tie on both and keep the order in which they were listed, which needs a stable sort.
  EXPECT_EQ(fake.requested(),
            (std::vector<std::string>{"dgpu-dx", "dgpu-vk", "dgpu-vk2", "igpu-dx", "virt", "other", "soft"}));
  // All refused: the message of the last adapter tried.
  EXPECT_EQ(r.error(), "soft: refused by soft");

  // The pair is device rank, then backend rank, and the lower one is tried first.
  EXPECT_EQ(rank_adapter(fake_adapter("m", DeviceType::Integrated, Backend::Metal).info), std::make_pair(1u, 0u));
  EXPECT_EQ(rank_adapter(fake_adapter("o", DeviceType::Other, Backend::Other).info), std::make_pair(3u, 3u));
}

TEST(GpuStart, AFailedAttemptFallsThroughToTheNextAdapterSilently) {
  auto first = fake_adapter("First", DeviceType::Discrete);
  first.device_error = "no memory";
  // The bytes after the tab are an em space in UTF-8, so the trimmed name shows that more than
  // ASCII white space is removed.
  FakeInstance fake({first, fake_adapter("  Second\t\xe2\x80\x83", DeviceType::Integrated)});
  testing::internal::CaptureStderr();
  auto r = start(&fake);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->adapter_name, "Second");
  EXPECT_EQ((*r)->name(), "Second");
  EXPECT_EQ((*r)->kind, "built-in");
  EXPECT_EQ((*r)->backend, "Vulkan");
  EXPECT_FALSE((*r)->lost->load());
  // The five pipelines were built: four from the stage modules, the blur from its own.
  auto calls = fake.record(0)->calls;
  // Record 0 belongs to the first device that was opened. The first adapter refused, so these are
  // the calls made on the second.
  EXPECT_EQ(calls, (std::vector<std::string>{"shader light", "pipeline light", "shader tone", "pipeline tone",
                                             "shader bright", "pipeline bright", "shader colour", "pipeline colour",
                                             "shader blur", "pipeline box_pass"}));
}

TEST(GpuStart, AttemptFailureMessages) {
  auto few = fake_adapter(" Tiny GPU ", DeviceType::Discrete);
  // The tone stage has eight bindings, one of them uniform, so it needs seven storage buffers and
  // a limit of 6 is one short. The check comes before the device request, which is why requested()
  // stays empty.
  few.info.limits.max_storage_buffers_per_stage = 6;
  FakeInstance f1({few});
  EXPECT_EQ(error_of(start(&f1)), "Tiny GPU supports too few storage buffers");
  EXPECT_TRUE(f1.requested().empty());

  auto refused = fake_adapter("Card", DeviceType::Discrete);
  refused.device_error = "device request failed";
  FakeInstance f2({refused});
  EXPECT_EQ(error_of(start(&f2)), "Card: device request failed");

  auto bad_shader = fake_adapter("Card", DeviceType::Discrete);
  // The last field ties the fault to the module labelled tone. The error reaches the message after
  // the adapter name and a fixed prefix.
  bad_shader.triggers.push_back({FakeOp::CreateShader, FakeFault::Validation, "tone: syntax error", "tone"});
  FakeInstance f3({bad_shader});
  EXPECT_EQ(error_of(start(&f3)), "Card: shaders failed to build: tone: syntax error");

  // A no-break space between two ordinary ones trims to nothing. An empty name must not stop the
  // engine from starting.
  auto blank = fake_adapter(" \xc2\xa0 ", DeviceType::Discrete);
  FakeInstance f4({blank});
  auto r = start(&f4);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->adapter_name, "");
}

TEST(GpuStart, MaxBufferSizeIsTheSmallerLimit) {
  auto a = fake_adapter("Card", DeviceType::Discrete);
  a.info.limits.max_buffer_size = 1000;
  a.info.limits.max_storage_buffer_binding_size = 800;
  FakeInstance fake({a});
  // A plane is bound whole as a storage buffer, so it has to satisfy both limits, and the smaller
  // one, 800, counts.
  EXPECT_EQ((*start(&fake))->max_buffer_size, 800u);
}

TEST(GpuStart, DeviceCallbacksLogAndMarkTheEngineLost) {
  std::atomic<bool> lost{false};
  testing::internal::CaptureStderr();
  on_gpu_error({ErrorFilter::Validation, "bad binding"}, lost);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gpu] error: bad binding\n");
  EXPECT_TRUE(lost.load());
  // Cleared so that the second check proves the device-lost callback sets the flag itself.
  lost = false;
  testing::internal::CaptureStderr();
  on_gpu_device_lost(LostReason::Destroyed, "gone", lost);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gpu] device lost (Destroyed): gone\n");
  EXPECT_TRUE(lost.load());
}

TEST(GpuStart, TrimsUnicodeWhiteSpaceOnly) {
  // The leading ideographic space and the trailing space and newline go, while the two spaces
  // inside the name stay.
  EXPECT_EQ(trim_adapter_name("\xe3\x80\x80 GPU  X \n"), "GPU  X");
  EXPECT_EQ(trim_adapter_name("\xe2\x80\x8b"
                              "GPU"),
            "\xe2\x80\x8b"
            "GPU");  // zero-width space is not white space
  // The byte 0xff cannot occur in valid UTF-8; it must be kept as it is and not be taken for white
  // space.
  EXPECT_EQ(trim_adapter_name("GPU\xff"), "GPU\xff");
}

}  // namespace
}  // namespace lq::gpu
