#pragma once
// What a command body answers: a JSON value or raw bytes, or its error text.
#include <expected>
#include <string>
#include <variant>

#include "lq/core/buffer.h"

namespace lq::app {

// A JSON reply in compact text form.
struct JsonText {
  std::string text;
};
using ReplyValue = std::variant<JsonText, lq::Bytes>;
// A command's result: a JSON value or raw bytes, or its error text.
using Outcome = std::expected<ReplyValue, std::string>;

inline JsonText json_null() { return JsonText{"null"}; }

}  // namespace lq::app
