#pragma once
// Reading the optional members of a command's argument object: a member that is missing or of
// another type counts as not given.
#include <string>

#include "lq/core/json.h"

namespace lq::shell {

inline std::string text_arg(const Json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline bool flag_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace lq::shell
