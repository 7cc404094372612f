// The plain text helpers.
#include <gtest/gtest.h>

#include "lq/app/text.h"

namespace lq::app {
namespace {

TEST(Text, TrimsLowerCasesAndSplitsLines) {
  EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim(" \n "), "");
  // Only ASCII letters change; the two UTF-8 bytes of the accented capital stay as they are.
  EXPECT_EQ(ascii_lower("Photoshop.EXE \xC3\x89"), "photoshop.exe \xC3\x89");
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(text_lines("a\r\nb\n\nc", true), (Lines{"a", "b", "", "c"}));
  // Without the flag the carriage return stays, and a final newline opens no extra line.
  EXPECT_EQ(text_lines("a\r\nb\n", false), (Lines{"a\r", "b"}));
  EXPECT_TRUE(text_lines("", true).empty());
}

}  // namespace
}  // namespace lq::app
