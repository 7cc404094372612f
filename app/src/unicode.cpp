/*
 * Carries text through ICU to lowercase it, to order names without regard to case and to replace
 * malformed UTF-8, and checks validity on its own. Lowercasing uses the root locale, so the user's
 * language does not change an order.
 */
#include "lq/app/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace lq::app {

std::string lowercase_full(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

bool compare_names_caseless(std::string_view a, std::string_view b) {
  const std::string la = lowercase_full(a), lb = lowercase_full(b);
  const std::size_t n = std::min(la.size(), lb.size());
  const int c = std::memcmp(la.data(), lb.data(), n);
  if (c != 0) return c < 0;
  // Equal up to the shorter length: the shorter name sorts first, "ab" before "abc".
  return la.size() < lb.size();
}

}  // namespace lq::app

namespace lq::app {

bool is_valid_utf8(std::string_view bytes) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(bytes.size());
  // A size above 2^31 - 1 does not survive the cast, and such text is reported as not valid.
  if (static_cast<std::size_t>(n) != bytes.size()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace lq::app
