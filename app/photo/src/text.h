#pragma once
// Small text helpers of the photo library.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lq/app/text.h"

namespace lq::app::detail {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// UTF-16 big-endian code units as UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16be_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace lq::app::detail
