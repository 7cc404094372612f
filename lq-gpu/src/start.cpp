// Engine start: the environment switches, the adapters that can compute in preference order,
// and the first device on which all five pipelines build.
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>

#include "lq/core/log/log_text.h"
#include "lq/gpu/context.h"

#include "lq_spirv_box_pass.h"
#include "lq_spirv_bright.h"
#include "lq_spirv_colour.h"
#include "lq_spirv_light.h"
#include "lq_spirv_tone.h"

namespace lq::gpu {

namespace {

// Works on ASCII only and so does not depend on the locale; bytes of longer UTF-8 sequences pass
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes the length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives nullopt and an empty one an empty string. The text is copied, as a
  // later change of the environment can invalidate the pointer.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Decodes one UTF-8 code point at s[i]; -1 for a malformed sequence.
long code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
  // Plain char may be signed, and the shifts below would then work on negative values.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length of the sequence; 0 stands for a byte that cannot start one,
  // such as a stray continuation byte.
  length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    // A malformed sequence counts as one byte, so callers that advance by `length` always move on.
    length = 1;
    return -1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3, 0x07 for 4.
  // For the bytes C2 A0 this gives 2, and the loop makes it (2 << 6) | 0x20 = 0xA0, a no-break
  // space.
  long cp = length == 1 ? c : c & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) {
      length = 1;
      return -1;
    }
    cp = (cp << 6) | (d & 0x3f);
  }
  return cp;
}

// The -1 of a malformed sequence is in none of the ranges, so trimming stops at broken bytes and
// keeps them.
bool is_unicode_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Tries one adapter; the context or the attempt's message.
std::expected<std::shared_ptr<GpuContext>, std::string> attempt(Adapter& adapter, const ShaderSet& shaders) {
  const AdapterInfo info = adapter.info();
  auto ctx = std::make_shared<GpuContext>();
  ctx->adapter_name = trim_adapter_name(info.name);
  ctx->kind = std::string(device_kind_label(info.device_type));
  ctx->backend = std::string(backend_label(info.backend));
  // Tested before a device is requested, so an adapter that cannot serve costs no device.
  if (info.limits.max_storage_buffers_per_stage < 7)
    return std::unexpected(fmt::format("{} supports too few storage buffers", ctx->adapter_name));
  // Buffers are bound as storage, so the smaller of the two limits counts. The size tests of the
  // jobs read this value.
  ctx->max_buffer_size = std::min(info.limits.max_buffer_size, info.limits.max_storage_buffer_binding_size);
  auto device = adapter.request_device("Orvantis");
  if (!device) return std::unexpected(fmt::format("{}: {}", ctx->adapter_name, device.error()));
  ctx->device = std::move(*device);
  // The handlers hold the flag, not the context.
  std::shared_ptr<std::atomic<bool>> lost = ctx->lost;
  ctx->device->set_uncaptured_error_handler([lost](const GpuError& e) { on_gpu_error(e, *lost); });
  ctx->device->set_device_lost_callback(
      [lost](LostReason reason, const std::string& message) { on_gpu_device_lost(reason, message, *lost); });

  Device& d = *ctx->device;
  // One scope spans all five builds. A failed shader only gives an invalid pipeline, so the builds
  // run on and the single pop below decides for the set.
  d.push_error_scope(ErrorFilter::Validation);
  auto build = [&](std::string_view label, std::span<const std::uint32_t> spirv, std::string_view entry) {
    // The shader is created inside the argument list, and the entry name also serves as the label
    // of the pipeline. The shader label can differ, as with "blur" and "box_pass".
    return d.create_compute_pipeline(entry, d.create_shader_module(label, spirv), entry);
  };
  ctx->light = build("light", shaders.light, "light");
  ctx->tone = build("tone", shaders.tone, "tone");
  ctx->bright = build("bright", shaders.bright, "bright");
  ctx->colour = build("colour", shaders.colour, "colour");
  ctx->box_pass = build("blur", shaders.box_pass, "box_pass");
  if (auto error = d.pop_error_scope())
    return std::unexpected(fmt::format("{}: shaders failed to build: {}", ctx->adapter_name, error->message));
  return ctx;
}

}  // namespace

void log_gpu_line(const std::string& line) { lq::core::write_log_line(line); }

// Reached for errors that no open scope took. The flag is never cleared here, so the blur declines
// from then on.
void on_gpu_error(const GpuError& error, std::atomic<bool>& lost) {
  log_gpu_line(fmt::format("[gpu] error: {}", error.message));
  lost.store(true);
}

void on_gpu_device_lost(LostReason reason, const std::string& message, std::atomic<bool>& lost) {
  log_gpu_line(fmt::format("[gpu] device lost ({}): {}", lost_reason_name(reason), message));
  lost.store(true);
}

std::string_view device_kind_label(DeviceType type) {
  switch (type) {
    case DeviceType::Discrete: return "dedicated";
    case DeviceType::Integrated: return "built-in";
    case DeviceType::Virtual: return "virtual";
    case DeviceType::Cpu: return "software";
    case DeviceType::Other: break;
  }
  // Also reached by a value outside the enum, which the switch passes over.
  return "other";
}

std::string_view backend_label(Backend backend) {
  switch (backend) {
    case Backend::Dx12: return "Dx12";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Other: break;
  }
  return "Other";
}

// Lower ranks are tried first, and the pair compares device type before backend: a dedicated card
// on Vulkan, (0, 1), goes ahead of a built-in one on Metal, (1, 0). Software adapters come last,
// even after unknown types.
std::pair<unsigned, unsigned> rank_adapter(const AdapterInfo& info) {
  unsigned device = 3;
  switch (info.device_type) {
    case DeviceType::Discrete: device = 0; break;
    case DeviceType::Integrated: device = 1; break;
    case DeviceType::Virtual: device = 2; break;
    case DeviceType::Other: device = 3; break;
    case DeviceType::Cpu: device = 4; break;
  }
  unsigned backend = 3;
  switch (info.backend) {
    case Backend::Dx12:
    case Backend::Metal: backend = 0; break;
    case Backend::Vulkan: backend = 1; break;
    case Backend::Other: backend = 3; break;
  }
  return {device, backend};
}

// Trims white space by whole code points, so a no-break space of two bytes is never cut in half.
// For " GPU  " `begin` stops at 1 and `last_non_space` ends at 4, which leaves "GPU". A name of
// white space alone gives an empty string.
std::string trim_adapter_name(std::string_view name) {
  std::size_t begin = 0, end = name.size();
  while (begin < end) {
    std::size_t n = 0;
    if (!is_unicode_space(code_point_at(name, begin, n))) break;
    begin += n;
  }
  // Walk forward to find where the trailing run of white space starts.
  std::size_t last_non_space = begin;
  for (std::size_t i = begin; i < end;) {
    std::size_t n = 0;
    const bool space = is_unicode_space(code_point_at(name, i, n));
    i += n;
    // `i` has already moved past the character, so this is the end of the text to keep and not its
    // last byte.
    if (!space) last_non_space = i;
  }
  return std::string(name.substr(begin, last_non_space - begin));
}

ShaderSet builtin_shaders() {
  // Filled by position: the order has to match the fields of ShaderSet, or a pipeline would get
  // another one's code.
  return {lq_spirv_light, lq_spirv_tone, lq_spirv_bright, lq_spirv_colour, lq_spirv_box_pass};
}

GpuEnvironment read_gpu_environment() { return {env("LQ_GPU"), env("LQ_GPU_ALLOW_CPU")}; }

// Filters the adapters, sorts them by rank and returns the first context that starts. If none
// does, the caller gets the message of the last attempt, or the general one when there was nothing
// to try.
std::expected<std::shared_ptr<GpuContext>, std::string> start_gpu_engine(const GpuEnvironment& environment,
                                                                         const InstanceFactory& make_instance,
                                                                         const ShaderSet& shaders) {
  if (environment.lq_gpu && equals_ignoring_ascii_case(*environment.lq_gpu, "off"))
    return std::unexpected(std::string("GPU turned off (LQ_GPU=off)"));
  const auto& allow = environment.lq_gpu_allow_cpu;
  // Software adapters are let in only by "true" in any case or by "1"; other values count as no.
  const bool allow_cpu = allow && (equals_ignoring_ascii_case(*allow, "true") || *allow == "1");

  std::string message = "No graphics card with compute support was found";
  // An empty factory and a factory that returns null both end in the general message.
  std::unique_ptr<Instance> instance = make_instance ? make_instance() : nullptr;
  if (!instance) return std::unexpected(message);
  std::vector<std::shared_ptr<Adapter>> kept;
  for (auto& a : instance->adapters()) {
    const AdapterInfo info = a->info();
    if (info.compute && (info.device_type != DeviceType::Cpu || allow_cpu)) kept.push_back(a);
  }
  // The sort is stable, so adapters of equal rank stay in the order the instance gave them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return rank_adapter(a->info()) < rank_adapter(b->info()); });
  for (auto& a : kept) {
    auto result = attempt(*a, shaders);
    if (result) return result;
    // Each failure replaces the message before it. The context of the failed attempt is already
    // gone here, as attempt() held the only reference when it returned.
    message = std::move(result.error());
  }
  return std::unexpected(message);
}

std::expected<std::shared_ptr<GpuContext>, std::string> start_gpu_engine() {
  return start_gpu_engine(read_gpu_environment(), create_vulkan_instance, builtin_shaders());
}

}  // namespace lq::gpu
