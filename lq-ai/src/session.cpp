// Reading a run's outputs.
#include "lq/ai/session.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lq::ai {

// Turns what a session run gives into values or error texts for callers. run_model performs the
// run and refuses an empty result, so output_as_vec called after it finds a first output to take.
// output_as_vec moves values out of the list, while output_by_name copies and leaves the list as
// it was.
std::string element_type_name(int type) {
  switch (type) {
    case element::float32: return "Float32";
    case element::uint8: return "Uint8";
    case element::int8: return "Int8";
    case element::uint16: return "Uint16";
    case element::int16: return "Int16";
    case element::int32: return "Int32";
    case element::int64: return "Int64";
    case element::string: return "String";
    case element::boolean: return "Bool";
    case element::float16: return "Float16";
    case element::float64: return "Float64";
    case element::uint32: return "Uint32";
    case element::uint64: return "Uint64";
    case element::bfloat16: return "Bfloat16";
    default: return fmt::format("Type{}", type);
  }
}

std::expected<std::vector<RunOutput>, std::string> run_model(ModelSession& session, std::span<const std::int64_t> shape,
                                                             std::span<const float> values, std::string_view what) {
  auto outputs = session.run(shape, values);
  if (!outputs) {
    // A tensor-stage failure keeps its own text; other failures get `what` in front.
    if (outputs.error().stage == RunFailure::Stage::tensor) return std::unexpected(outputs.error().text);
    return std::unexpected(fmt::format("{}: {}", what, outputs.error().text));
  }
  if (outputs->empty()) return std::unexpected(fmt::format("{}: the model gave no output", what));
  return std::move(*outputs);
}

std::expected<std::vector<float>, std::string> output_as_vec(std::vector<RunOutput>& outputs) {
  if (outputs.empty()) return std::unexpected(std::string("the model gave no output"));
  if (!outputs[0].values) return std::unexpected(outputs[0].values.error());
  // Leaves the first output's values moved from, so read that output by name before this call, not
  // after.
  return std::move(*outputs[0].values);
}

std::optional<std::vector<float>> output_by_name(const std::vector<RunOutput>& outputs, std::string_view name) {
  for (const auto& o : outputs) {
    if (o.name != name) continue;
    // The first output of that name decides: if its values could not be read, the caller gets the
    // same nullopt as for an unknown name.
    if (!o.values) return std::nullopt;
    return *o.values;
  }
  return std::nullopt;
}

std::string dims_text(std::span<const std::int64_t> dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

}  // namespace lq::ai
