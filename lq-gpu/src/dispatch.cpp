// Grid, bind groups, compute passes, the recorded box blur and the read-back.
#include "lq/gpu/dispatch.h"

#include <cmath>
#include <cstring>
#include <future>

namespace lq::gpu {

Grid dispatch_grid(std::uint64_t threads) {
  const std::uint64_t groups = std::max<std::uint64_t>(1, (threads + 63) / 64);
  const std::uint64_t x = std::min<std::uint64_t>(groups, 65535);
  const std::uint64_t y = (groups + x - 1) / x;
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(std::min<std::uint64_t>(y, UINT32_MAX)),
          static_cast<std::uint32_t>(x * 64)};
}

BindGroupPtr make_bind_group(const GpuContext& context, const PipelinePtr& pipeline,
                             std::span<const BufferPtr> buffers) {
  std::vector<BindEntry> entries;
  for (std::size_t i = 0; i < buffers.size(); ++i) entries.push_back({static_cast<std::uint32_t>(i), buffers[i]});
  return context.device->create_bind_group(pipeline->bind_group_layout(0), entries);
}

void dispatch_kernel(CommandEncoder& encoder, const PipelinePtr& pipeline, const BindGroupPtr& group,
                     const Grid& grid) {
  auto pass = encoder.begin_compute_pass();
  pass->set_pipeline(pipeline);
  pass->set_bind_group(0, group);
  pass->dispatch_workgroups(grid.x, grid.y, 1);
  pass->end();
}

double box_half_width(double radius) {
  const double h = std::round(radius * 0.5);
  return std::isnan(h) ? 0.0 : h;
}

void record_box_blur(const GpuContext& context, CommandEncoder& encoder, const BufferPtr& source,
                     const BufferPtr& output, const BufferPtr& scratch, std::size_t width, std::size_t height,
                     double radius) {
  const double h = box_half_width(radius);
  if (!(h > 0.0)) {
    encoder.copy_buffer_to_buffer(source, 0, output, 0, static_cast<std::uint64_t>(width) * height * 4);
    return;
  }
  const std::uint32_t half = h >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(h);
  struct Pass {
    const BufferPtr* from;
    const BufferPtr* to;
    bool rows;
  };
  const Pass passes[6] = {{&source, &scratch, true},  {&scratch, &output, true},  {&output, &scratch, true},
                          {&scratch, &output, false}, {&output, &scratch, false}, {&scratch, &output, false}};
  Device& device = *context.device;
  for (const Pass& p : passes) {
    const std::uint64_t lines = p.rows ? height : width;
    const std::uint64_t n = p.rows ? width : height;
    const std::uint64_t segments = (n + kBoxSegment - 1) / kBoxSegment;
    const Grid grid = dispatch_grid(lines * segments);
    const BoxPassBlock block = {static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height),
                                half,
                                p.rows ? 1u : 0u,
                                static_cast<std::uint32_t>(segments),
                                grid.stride,
                                0,
                                0};
    BufferPtr params = upload(device, "params", std::span<const std::uint32_t>(block), sizeof block,
                              usage::Uniform | usage::CopyDst);
    const BufferPtr bound[3] = {params, *p.from, *p.to};
    dispatch_kernel(encoder, context.box_pass, make_bind_group(context, context.box_pass, bound), grid);
  }
}

std::optional<lq::Floats> read_back_buffer(const GpuContext& context, std::unique_ptr<CommandEncoder> encoder,
                                           const BufferPtr& source, std::size_t n) {
  Device& device = *context.device;
  const std::uint64_t bytes = static_cast<std::uint64_t>(n) * 4;
  BufferPtr readback = device.create_buffer("readback", bytes, usage::MapRead | usage::CopyDst);
  encoder->copy_buffer_to_buffer(source, 0, readback, 0, bytes);
  device.submit(std::move(encoder));
  // The map result arrives through the callback during the poll.
  // A callback the layer drops unanswered closes the channel (a broken promise).
  std::future<bool> result;
  {
    auto mapped = std::make_shared<std::promise<bool>>();
    result = mapped->get_future();
    device.map_read_async(readback, [mapped](bool ok) { mapped->set_value(ok); });
  }
  if (!device.poll_wait()) return std::nullopt;
  bool ok = false;
  try {
    ok = result.get();
  } catch (const std::future_error&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  std::span<const std::byte> range = device.mapped_range(readback);
  std::optional<lq::Floats> out;
  if (range.size() >= bytes) {
    out.emplace(n);
    std::memcpy(out->data(), range.data(), bytes);
  }
  device.unmap(readback);
  return out;
}

}  // namespace lq::gpu
