// Arbitrary text through the LUT text reader and the base64 decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lq/core/adjust/lut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = lq::core::decode_base64_skipping(text);
  if (bytes.size() > size) __builtin_trap();  // never more bytes than characters
  if (auto t = lq::core::parse_lut_text(text)) {
    if (t->size < 2 || t->size > 64 || t->values.size() != t->size * t->size * t->size * 3) __builtin_trap();
    for (float v : t->values)
      if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
  }
  return 0;
}
