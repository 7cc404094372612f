#pragma once
// Unicode text rules that need more than ASCII, through ICU.
#include <string>
#include <string_view>

namespace lq::app {

// Full Unicode lower-casing with the language-independent rules (final sigma included); invalid
// UTF-8 sequences become U+FFFD first.
std::string lowercase_full(std::string_view utf8);

// Full Unicode case folding (the default rules, "Straße" and "STRASSE" fold alike) of valid UTF-8;
// text that is not valid UTF-8 is folded in ASCII only, so its other bytes stay as they are.
std::string fold_case_full(std::string_view utf8);

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);
// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of UTF-8 text (invalid sequences read as U+FFFD), and back.
std::u32string to_code_points(std::string_view utf8);
std::string from_code_points(std::u32string_view points);

// Every "%" followed by two hexadecimal digits becomes that byte; everything else is kept; the
// bytes are then read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view text);

// Whether `a` sorts before `b`: both lower-cased fully, then compared byte by byte over the
// shorter length, the shorter first on a tie.
bool compare_names_caseless(std::string_view a, std::string_view b);

}  // namespace lq::app
