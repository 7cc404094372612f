#pragma once
// The argument readers of the commands. Each reads one key of a request's arguments as one
// kind and answers the value or the whole error text
// "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/core/state.h"
#include "lq/core/steps.h"

namespace lq::app {

template <class T>
using ArgResult = std::expected<T, std::string>;

// The argument set of one request, read by key.
class Args {
 public:
  Args(std::string_view command, const Request& request);

  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  ArgResult<std::uint32_t> whole(std::string_view key) const;
  ArgResult<std::optional<std::uint64_t>> optional_whole64(std::string_view key) const;
  ArgResult<double> number(std::string_view key) const;
  ArgResult<std::optional<float>> optional_number(std::string_view key) const;
  ArgResult<std::optional<bool>> optional_flag(std::string_view key) const;
  ArgResult<std::vector<lq::core::StepDto>> steps(std::string_view key) const;
  ArgResult<std::optional<Watermark>> watermark(std::string_view key) const;
  // An object of mask parameter names to numbers, or not given (null counts as not given).
  ArgResult<std::optional<lq::core::ParamMap>> area(std::string_view key) const;
  ArgResult<std::shared_ptr<ProgressSender>> channel(std::string_view key) const;
  ArgResult<GpuMode> mode(std::string_view key) const;

 private:
  // The value under `key`: the JSON value, none when absent (or null, when `null_is_absent`),
  // or the reason when the key is required and absent or the payload is raw bytes.
  std::expected<const Json*, std::string> lookup(std::string_view key, bool required) const;
  std::string wrap(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Request& request_;
};

// `read_steps` and `read_watermark` on a request (the command layer's readers).
ArgResult<std::vector<lq::core::StepDto>> read_steps(const Request& request, std::string_view command,
                                                     std::string_view key);
ArgResult<std::optional<Watermark>> read_watermark(const Request& request, std::string_view command,
                                                   std::string_view key);

// The reason of a watermark value ("invalid type: ...", "missing field `light`", ...).
std::expected<Watermark, std::string> read_watermark_value(const Json& value);

// Reason helpers in the JSON reader's words.
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string invalid_value(const Json& found, std::string_view expected);

}  // namespace lq::app
