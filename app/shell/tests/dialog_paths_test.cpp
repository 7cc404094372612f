#include <gtest/gtest.h>

#include <string>

#include "dialog_paths.h"

namespace lq::shell {
namespace {

TEST(SaveDialogName, GetsTheChosenFiltersExtensionOnlyWhenItHasNone) {
  const struct {
    const char* typed;
    const char* extension;
    const char* saved;
  } cases[] = {
      {"/home/u/holiday", "jpg", "/home/u/holiday.jpg"},      // no extension: the filter's
      {"/home/u/holiday.", "jpg", "/home/u/holiday.jpg"},     // a trailing dot is no extension
      {"/home/u/.hidden", "png", "/home/u/.hidden.png"},      // a leading dot starts a hidden name
      {"/home/u/holiday.tif", "jpg", "/home/u/holiday.tif"},  // another extension stays the user's
      {"/home/u/holiday.JPEG", "jpg", "/home/u/holiday.JPEG"},
      {"/home/u/holiday.v2", "png", "/home/u/holiday.v2"},
      {"/home/u.d/holiday", "tif", "/home/u.d/holiday.tif"},  // a dot in a folder's name counts not
      {"holiday", "jpg", "holiday.jpg"},
      {"/home/u/holiday", "", "/home/u/holiday"},  // a filter without extensions
  };
  for (const auto& c : cases) EXPECT_EQ(with_filter_extension(c.typed, c.extension), c.saved) << c.typed;
}

}  // namespace
}  // namespace lq::shell
