#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dialog_paths.h"

namespace lq::shell {
namespace {

// The save dialog's types as the page offers them.
const FileTypes kSaveTypes{{"jpg", "jpeg"}, {"tif", "tiff"}, {"png"}};
constexpr std::size_t kJpeg = 0, kTiff = 1, kPng = 2;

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

// The answered path follows the type chosen, not the first one listed; a name the user gave an
// extension by hand keeps it whatever the type box shows.
TEST(SaveDialogName, TheAnsweredPathTakesTheChosenTypesExtension) {
  EXPECT_EQ(saved_path("/p/holiday", kSaveTypes, kJpeg), "/p/holiday.jpg");
  EXPECT_EQ(saved_path("/p/holiday", kSaveTypes, kTiff), "/p/holiday.tif");
  EXPECT_EQ(saved_path("/p/holiday", kSaveTypes, kPng), "/p/holiday.png");
  EXPECT_EQ(saved_path("/p/holiday.jpg", kSaveTypes, kTiff), "/p/holiday.jpg");
  EXPECT_EQ(saved_path("/p/holiday", kSaveTypes, 7), "/p/holiday");  // no type known: as typed
  EXPECT_EQ(type_extension(kSaveTypes, kTiff), "tif");
  EXPECT_EQ(type_extension({{}}, 0), "");
}

TEST(SaveDialogType, StartsOnTheTypeOfTheSuggestedName) {
  const struct {
    const char* name;
    std::size_t type;
  } cases[] = {
      {"flower-lq.jpg", kJpeg}, {"flower-lq.png", kPng}, {"scan-lq.tif", kTiff}, {"scan-lq.TIFF", kTiff},
      {"old.JPEG", kJpeg},      {"holiday", kJpeg},      {".png", kJpeg},        {"notes.txt", kJpeg},
  };
  for (const auto& c : cases) EXPECT_EQ(type_of_name(kSaveTypes, c.name), c.type) << c.name;
  EXPECT_EQ(type_of_name({}, "a.png"), 0u);
}

// Choosing another type changes the name's extension to the type's, as the system dialogs do.
TEST(SaveDialogType, ChoosingATypeChangesTheNamesExtension) {
  const struct {
    const char* name;
    std::size_t type;
    const char* shown;
  } cases[] = {
      {"flower-lq.jpg", kTiff, "flower-lq.tif"},  // the suggested JPEG name becomes a TIFF one
      {"flower-lq.tif", kPng, "flower-lq.png"},
      {"flower-lq.PNG", kJpeg, "flower-lq.jpg"},   // any letter case of a known extension
      {"flower-lq.jpeg", kJpeg, "flower-lq.jpg"},  // the type's own first extension
      {"holiday", kTiff, "holiday.tif"},           // no extension: the type's is added
      {"holiday.", kPng, "holiday.png"},
      {"holiday.v2", kPng, "holiday.v2.png"},  // not a type's extension: kept, the type's added
      {".hidden", kTiff, ".hidden.tif"},
      {"", kTiff, ""},  // nothing typed yet
  };
  for (const auto& c : cases) EXPECT_EQ(name_for_type(c.name, kSaveTypes, c.type), c.shown) << c.name;
  EXPECT_EQ(name_for_type("a.jpg", {{"jpg"}, {}}, 1), "a.jpg");  // a type without extensions
}

// The dialog asked about the name as typed; an added extension that names an existing file must
// be asked about too, and a name that exists as typed is not asked about twice.
TEST(SaveDialogReplace, AsksOnlyWhenTheAddedExtensionNamesAnExistingFile) {
  const std::set<std::string> files{"/p/holiday.jpg", "/p/trip.jpg"};
  const auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  EXPECT_TRUE(asks_to_replace("/p/holiday", saved_path("/p/holiday", kSaveTypes, kJpeg), exists));
  EXPECT_FALSE(asks_to_replace("/p/holiday", saved_path("/p/holiday", kSaveTypes, kTiff), exists));
  EXPECT_FALSE(asks_to_replace("/p/trip.jpg", saved_path("/p/trip.jpg", kSaveTypes, kJpeg), exists));
  EXPECT_FALSE(asks_to_replace("/p/new", saved_path("/p/new", kSaveTypes, kJpeg), exists));
}

// The folders of a test tree: what the folder test accepts.
const std::set<std::string> kFolders{"/", "/photos", "/home/u", "/home/u/Pictures"};
bool is_folder(const std::string& p) { return kFolders.count(p) > 0; }

TEST(DialogStart, TakesTheFirstCandidateThatIsAFolder) {
  EXPECT_EQ(first_folder({"", "/photos/a.jpg", "/gone", "/home/u"}, is_folder), "/home/u");
  EXPECT_EQ(first_folder({"/photos/a.jpg", "/gone"}, is_folder), "");
  EXPECT_EQ(first_folder({}, is_folder), "");
}

// A dialog never starts on GTK's "Recent" page: it starts in the default path's folder, else in
// Pictures, else home, and never in a path that is not a folder.
TEST(DialogStart, StartsInTheDefaultPathsFolderElsePicturesElseHome) {
  const std::vector<std::string> fallbacks{"/home/u/Pictures", "/home/u"};
  const struct {
    const char* path;
    std::vector<std::string> fallbacks;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/photos/flower-lq.jpg", fallbacks, "/photos", "flower-lq.jpg"},  // a file: its folder and name
      {"/photos", fallbacks, "/photos", ""},                             // a folder: itself
      {"/a.jpg", fallbacks, "/", "a.jpg"},
      {"/gone/flower-lq.jpg", fallbacks, "/home/u/Pictures", "flower-lq.jpg"},  // folder gone
      {"/photos/a.jpg/b.jpg", fallbacks, "/home/u/Pictures", "b.jpg"},          // a file is not a folder
      {"", fallbacks, "/home/u/Pictures", ""},                                  // nothing known: Pictures
      {"", {"/home/u/Bilder", "/home/u"}, "/home/u", ""},                       // no Pictures: home
      {"", {"", "/home/u"}, "/home/u", ""},                                     // Pictures not set up
      {"presets.json", fallbacks, "/home/u/Pictures", "presets.json"},          // a bare name: no folder
      {"", {"/nowhere"}, "", ""},                                               // nothing at all: GTK decides
  };
  for (const auto& c : cases) {
    const DialogStart start = dialog_start(c.path, c.fallbacks, is_folder);
    EXPECT_EQ(start.folder, c.folder) << c.path;
    EXPECT_EQ(start.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace lq::shell
