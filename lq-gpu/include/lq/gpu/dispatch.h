#pragma once
// What every GPU job shares: the two-dimensional dispatch grid, bind groups, one compute pass,
// the recording of the six-pass box blur and the read-back of a result. Called only by a job
// that holds the context's lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lq/gpu/context.h"

namespace lq::gpu {

// Workgroups of 64 threads; x kept within 65535 so that large images can be dispatched. A
// thread's index is its global x plus its global y times `stride`.
struct Grid {
  std::uint32_t x = 1;
  std::uint32_t y = 1;
  std::uint32_t stride = 64;
  bool operator==(const Grid&) const = default;
};
Grid dispatch_grid(std::uint64_t threads);

// The box-pass uniform block: width, height, radius, horizontal, segments, stride, 0, 0.
using BoxPassBlock = std::array<std::uint32_t, 8>;
inline constexpr std::uint32_t kBoxSegment = 128;

// A bind group on layout 0 of the pipeline: buffer i, whole, at binding i (3 to 8 buffers).
BindGroupPtr make_bind_group(const GpuContext& context, const PipelinePtr& pipeline,
                             std::span<const BufferPtr> buffers);
void dispatch_kernel(CommandEncoder& encoder, const PipelinePtr& pipeline, const BindGroupPtr& group, const Grid& grid);

// The box half-width of a blur radius: radius / 2 rounded half away from zero (0 for NaN).
double box_half_width(double radius);
// The six box passes from `source` into `output` through `scratch` (three along rows, three
// along columns); a copy when the half-width is not above 0. Only records.
void record_box_blur(const GpuContext& context, CommandEncoder& encoder, const BufferPtr& source,
                     const BufferPtr& output, const BufferPtr& scratch, std::size_t width, std::size_t height,
                     double radius);
// Copies n floats of `source` into a mapped buffer, submits the job's one submission, waits and
// returns exactly n floats; none when the wait or the map failed or the mapped range is short.
std::optional<lq::Floats> read_back_buffer(const GpuContext& context, std::unique_ptr<CommandEncoder> encoder,
                                           const BufferPtr& source, std::size_t n);

// Every job runs inside two error scopes: validation, then out of memory.
void open_job_scopes(Device& device);
// Closes them (out of memory first) and decides: a validation error is logged and marks the
// card failed for good; an out-of-memory error is logged and fails this job only; a device
// lost meanwhile fails the job. True when the job's result may be used.
bool close_job_scopes(GpuContext& context);

// Creates a buffer and queues a write of `values` into it.
template <class T>
BufferPtr upload(Device& device, std::string_view label, std::span<const T> values, std::uint64_t size,
                 std::uint32_t usages) {
  BufferPtr b = device.create_buffer(label, size, usages);
  device.write_buffer(b, 0, std::as_bytes(values));
  return b;
}

inline constexpr std::uint32_t kPlaneUsage = usage::Storage | usage::CopyDst | usage::CopySrc;

}  // namespace lq::gpu
