#pragma once
// Plain text helpers of the back end: white space trimmed, ASCII lower-casing, lines.
#include <string>
#include <string_view>
#include <vector>

namespace lq::app {

// `text` without its leading and trailing white space (space, tab, "\n", "\r", "\v", "\f").
std::string_view trim(std::string_view text);
// `text` with A to Z lower-cased; every other byte as it was.
std::string ascii_lower(std::string_view text);
// The lines of `text` without their "\n" (and a "\r" before it when `strip_cr`); a last "\n"
// starts no further line, and empty text has none.
std::vector<std::string_view> text_lines(std::string_view text, bool strip_cr);

}  // namespace lq::app
