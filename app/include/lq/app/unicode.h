#pragma once
// Unicode text rules that need more than ASCII, through ICU.
#include <string>
#include <string_view>

namespace lq::app {

// Full Unicode lower-casing with the language-independent rules (final sigma included); invalid
// UTF-8 sequences become U+FFFD first.
std::string lowercase_full(std::string_view utf8);

// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `a` sorts before `b`: both lower-cased fully, then compared byte by byte over the
// shorter length, the shorter first on a tie.
bool compare_names_caseless(std::string_view a, std::string_view b);

}  // namespace lq::app

namespace lq::app {

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);
// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lq::app
