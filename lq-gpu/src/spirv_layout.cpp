// Reads what a pipeline layout needs from SPIR-V: decorations, pointer types and variables.
#include "lq/gpu/spirv_layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <cstring>

namespace lq::gpu {

namespace {
// A module in the opposite byte order fails the comparison with this word too, so it is refused
// and not misread.
constexpr std::uint32_t kMagic = 0x07230203;
constexpr std::uint32_t OpEntryPoint = 15, OpTypePointer = 32, OpVariable = 59, OpDecorate = 71;
constexpr std::uint32_t DecorationBlock = 2, DecorationBufferBlock = 3, DecorationBinding = 33, DecorationSet = 34;
constexpr std::uint32_t StorageUniform = 2, StorageBuffer = 12;
constexpr std::uint32_t ExecutionGLCompute = 5;
}  // namespace

// One pass over the instructions collects decorations, pointer types and variables by id; the
// variables are matched up only afterwards, so the result does not depend on the order in which
// they appear.
std::expected<SpirvLayout, std::string> read_spirv_layout(std::span<const std::uint32_t> words) {
  if (words.size() < 5 || words[0] != kMagic) return std::unexpected(std::string("not a SPIR-V module"));
  std::map<std::uint32_t, std::uint32_t> binding, set;
  std::set<std::uint32_t> buffer_block;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointer;  // id -> (storage class, type)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;            // (pointer type, id)
  SpirvLayout out;
  for (std::size_t i = 5; i < words.size();) {
    // The first word holds the length in its high half and the opcode in its low half: 0x00040047
    // is 4 words of opcode 71, a decoration with one operand.
    const std::uint32_t count = words[i] >> 16, op = words[i] & 0xffff;
    // A length of 0 would keep the loop on the same word for ever, and a length past the end would
    // read outside the module.
    if (count == 0 || i + count > words.size()) return std::unexpected(std::string("truncated SPIR-V module"));
    const std::uint32_t* w = &words[i];
    if (op == OpDecorate && count >= 3) {
      if (w[2] == DecorationBinding && count >= 4) binding[w[1]] = w[3];
      if (w[2] == DecorationSet && count >= 4) set[w[1]] = w[3];
      if (w[2] == DecorationBufferBlock) buffer_block.insert(w[1]);
    } else if (op == OpTypePointer && count >= 4) {
      pointer[w[1]] = {w[2], w[3]};
    } else if (op == OpVariable && count >= 4) {
      if (w[3] == StorageUniform || w[3] == StorageBuffer) variables.emplace_back(w[1], w[2]);
    } else if (op == OpEntryPoint && count >= 4 && w[1] == ExecutionGLCompute) {
      const char* s = reinterpret_cast<const char*>(&w[3]);
      // The name is packed 4 bytes to a word, and its length is capped by the instruction: with
      // count 5 at most 8 bytes are read, even without a terminating zero.
      out.entry_points.emplace_back(s, strnlen(s, (count - 3) * 4));
    }
    i += count;
  }
  for (auto [type, id] : variables) {
    // A variable without a set decoration counts as set 0; other sets are left out.
    if (!binding.count(id) || (set.count(id) && set[id] != 0)) continue;
    auto p = pointer.find(type);
    if (p == pointer.end()) continue;
    // Storage buffers can also sit in the Uniform class, marked by BufferBlock on their type, so
    // the class alone does not decide.
    const bool uniform = p->second.first == StorageUniform && !buffer_block.count(p->second.second);
    out.bindings.push_back({binding[id], uniform});
  }
  std::sort(out.bindings.begin(), out.bindings.end(),
            [](const SpirvBinding& a, const SpirvBinding& b) { return a.binding < b.binding; });
  return out;
}

}  // namespace lq::gpu
