#pragma once
// Strict JSON reading shared by every reader of outside documents: a member given twice in
// one object is refused ("duplicate field `{}`") and nesting is bounded, and the wording of
// type errors ("invalid type: {}, expected {}") names what was found.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lq {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses a whole document. Errors: the parser's reason, "duplicate field `{}`", or
// "recursion limit exceeded".
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// What a value is, in the words of type errors: null, boolean `true`, integer `1`,
// floating point `1.5`, string "a", sequence, map.
std::string json_unexpected(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);

// Shortest text that reads back as the same double ("1.0" style keeps a decimal point).
std::string shortest_double(double v);

}  // namespace lq
