#pragma once
// The small interface every model run goes through: the runtime's sessions implement it, and
// tests script it to drive the part checks, cross-checks and retries.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lq::ai {

// Element types as the runtime numbers them (ONNX TensorProto data types).
namespace element {
inline constexpr int float32 = 1, uint8 = 2, int8 = 3, uint16 = 4, int16 = 5, int32 = 6, int64 = 7, string = 8,
                     boolean = 9, float16 = 10, float64 = 11, uint32 = 12, uint64 = 13, bfloat16 = 16;
}
// "Float32", "Uint8", "Float16", ...
std::string element_type_name(int type);

// One declared input or output of a model.
struct TensorInfo {
  std::string name;
  bool is_tensor = true;
  int element_type = element::float32;
  std::vector<std::int64_t> dims;  // -1 for a free dimension
};

// One output of a run; `values` holds the runtime's text when they are not 32-bit floats.
struct RunOutput {
  std::string name;
  std::vector<std::int64_t> shape;
  std::expected<std::vector<float>, std::string> values;
};

// Why a run gave nothing: the input tensor could not be made, or the run itself failed.
struct RunFailure {
  enum class Stage { tensor, run };
  Stage stage = Stage::run;
  std::string text;
};

using RunResult = std::expected<std::vector<RunOutput>, RunFailure>;

// An input of a general run: a zero-filled tensor of the given type and shape.
struct ZeroInput {
  std::string name;
  int element_type = element::float32;
  std::vector<std::int64_t> shape;
};

class ModelSession {
 public:
  virtual ~ModelSession() = default;
  virtual const std::vector<TensorInfo>& inputs() const = 0;
  virtual const std::vector<TensorInfo>& outputs() const = 0;
  // Runs with one float tensor of `shape` bound to the first input; every output is returned.
  virtual RunResult run(std::span<const std::int64_t> shape, std::span<const float> values) = 0;
  // Runs with zero-filled tensors bound by name; the outputs are discarded.
  virtual std::expected<void, std::string> run_zeros(std::span<const ZeroInput> inputs) = 0;
};

// A run of a vision model: the runtime's text when the tensor cannot be made, "{what}: {text}"
// when the run fails (what: "Depth model failed", ...), and the same for a run without outputs.
std::expected<std::vector<RunOutput>, std::string> run_model(ModelSession& session, std::span<const std::int64_t> shape,
                                                             std::span<const float> values, std::string_view what);
// The first output's values as 32-bit floats.
std::expected<std::vector<float>, std::string> output_as_vec(std::vector<RunOutput>& outputs);
// A copy of the values of the output named `name`, when they are 32-bit floats.
std::optional<std::vector<float>> output_by_name(const std::vector<RunOutput>& outputs, std::string_view name);
// Dimensions as "[1, 2, 3]".
std::string dims_text(std::span<const std::int64_t> dims);

}  // namespace lq::ai
