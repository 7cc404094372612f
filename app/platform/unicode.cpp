/*
 * Changes case, compares, decodes and checks UTF-8 text, mostly by way of ICU's UTF-16 strings.
 * That conversion replaces ill-formed bytes with U+FFFD, so results need not keep the input's
 * bytes. fold_case_full avoids this by asking is_valid_utf8 first.
 */
#include "lq/app/platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace lq::app {

std::string lowercase_full(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string fold_case_full(std::string_view utf8) {
  // Ill-formed text keeps its bytes and only A to Z change, since replacement characters could
  // make different names equal.
  if (!is_valid_utf8(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

std::u32string to_code_points(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  // Steps by code point, not by UTF-16 unit: U+1F600 fills two units but adds one element, so the
  // reserved length is an upper bound.
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    out += static_cast<char32_t>(text.char32At(i));
  return out;
}

std::string from_code_points(std::u32string_view points) {
  icu::UnicodeString text;
  for (char32_t c : points) text.append(static_cast<UChar32>(c));
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits, else the percent sign stays: "%41%zz" gives "A%zz". Bytes
    // are gathered before the UTF-8 conversion because one character may span several escapes.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

// A strict "comes before" order for sorting, not an equality test. "Ab" precedes "abc" because the
// shared two bytes match and it is shorter; "Ab" and "aB" give false both ways.
bool compare_names_caseless(std::string_view a, std::string_view b) {
  const std::string la = lowercase_full(a), lb = lowercase_full(b);
  const std::size_t n = std::min(la.size(), lb.size());
  const int c = std::memcmp(la.data(), lb.data(), n);
  if (c != 0) return c < 0;
  return la.size() < lb.size();
}

bool is_valid_utf8(std::string_view bytes) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(bytes.size());
  // Refuses sizes that do not fit ICU's 32-bit index, which the cast would have changed.
  if (static_cast<std::size_t>(n) != bytes.size()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  while (i < n) {
    UChar32 c;
    // Moves i past one sequence and sets c negative when it is ill-formed.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace lq::app
