// The engine interface of the running card: the GPU blur and the size test of the basic
// adjustments; the decisions every job takes at its end.
#include <fmt/format.h>

#include "lq/gpu/basic_kernels.h"
#include "lq/gpu/dispatch.h"

namespace lq::gpu {

namespace {
// Pixel counts and shader indices are 32-bit.
constexpr std::uint64_t kMaxValues = std::uint64_t{1} << 32;
}  // namespace

// Validation is pushed first and out-of-memory second, so close_job_scopes has to pop them in the
// opposite order. Each call needs one matching close, or a later job would pop scopes that belong
// to this one.
void open_job_scopes(Device& device) {
  device.push_error_scope(ErrorFilter::Validation);
  device.push_error_scope(ErrorFilter::OutOfMemory);
}

// Both scopes are popped before either is judged, which keeps the stack balanced on each path. A
// validation error sets the lost flag and so stops later blurs too; an out-of-memory error fails
// this job alone.
bool close_job_scopes(GpuContext& context) {
  auto out_of_memory = context.device->pop_error_scope();
  auto validation = context.device->pop_error_scope();
  if (validation) {
    log_gpu_line(fmt::format("[gpu] {} — using the CPU from now on", validation->message));
    context.lost->store(true);
    return false;
  }
  if (out_of_memory) {
    log_gpu_line(fmt::format("[gpu] {}", out_of_memory->message));
    return false;
  }
  // The device handlers can raise the flag during the job while both scopes stay empty, so it is
  // read once more here.
  return !context.lost->load();
}

bool basic_fits(std::size_t width, std::size_t height, std::uint64_t max_buffer_size) {
  // The product is taken in 128 bits because two 64-bit sides can overflow 64. At 16 bytes a
  // pixel, 8192 x 8192 gives 2^30 bytes, which just fits a limit of 2^30.
  const unsigned __int128 count = static_cast<unsigned __int128>(width) * height;
  return count < kMaxValues && count * 16 <= max_buffer_size;
}

std::optional<lq::Floats> GpuContext::blur(std::span<const float> values, std::size_t width, std::size_t height,
                                           double radius) {
  const std::uint64_t count = values.size();
  if (count < kMinGpuBlurValues || count >= kMaxValues || count != std::uint64_t{width} * height) return std::nullopt;
  // The byte count is rounded down to a multiple of 16 and 16 is added: 5 values are 20 bytes and
  // count as 32.
  if ((4 * count / 16 * 16) + 16 > max_buffer_size || lost->load()) return std::nullopt;
  auto slot = lock.lock();
  if (!slot) return std::nullopt;
  Device& d = *device;
  // No return lies between this call and close_job_scopes, and the catch below swallows
  // exceptions, so the scopes are popped on each path.
  open_job_scopes(d);
  std::optional<lq::Floats> result;
  try {
    BufferPtr plane = upload(d, "plane", values, 4 * count, kPlaneUsage);
    BufferPtr blurred = d.create_buffer("blurred", 4 * count, kPlaneUsage);
    BufferPtr scratch = d.create_buffer("scratch", 4 * count, kPlaneUsage);
    auto encoder = d.create_command_encoder();
    record_box_blur(*this, *encoder, plane, blurred, scratch, width, height, radius);
    result = read_back_buffer(*this, std::move(encoder), blurred, count);
  } catch (...) {
    // A failure inside the layer: the scopes still decide, and the blur declines.
    result.reset();
  }
  if (!close_job_scopes(*this)) return std::nullopt;
  return result;
}

std::optional<lq::core::RgbaImage> GpuContext::basic(const lq::core::RgbaImage& image, const lq::core::ParamMap& params,
                                                     const lq::core::PictureGeometry& geometry) {
  if (!basic_fits(image.width, image.height, max_buffer_size)) return std::nullopt;
  return run_basic_kernels(*this, image, params, geometry);
}

}  // namespace lq::gpu
