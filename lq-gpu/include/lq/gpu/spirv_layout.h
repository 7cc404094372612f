#pragma once
// The automatic pipeline layout: the buffer bindings of descriptor set 0 and the compute entry
// points, read from a SPIR-V module.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace lq::gpu {

struct SpirvBinding {
  std::uint32_t binding = 0;
  bool uniform = false;  // uniform block; otherwise storage buffer
};

struct SpirvLayout {
  std::vector<SpirvBinding> bindings;  // by binding number
  std::vector<std::string> entry_points;
};

// The layout, or why the words are not a module we can use.
std::expected<SpirvLayout, std::string> read_spirv_layout(std::span<const std::uint32_t> words);

}  // namespace lq::gpu
