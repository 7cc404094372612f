// Any byte string given to the step reader must end in a list of steps or a rejection text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lq/core/steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto steps = lq::core::parse_steps_json(text);
  if (steps) {
    for (const auto& s : *steps) (void)lq::core::is_active(s);
  } else if (steps.error().empty()) {
    __builtin_trap();  // a rejection always says why
  }
  return 0;
}
