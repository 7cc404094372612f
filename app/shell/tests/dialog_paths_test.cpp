#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "dialogs/dialog_paths.h"

namespace lq::shell {

// A step as its name in a failure's message.
void PrintTo(SaveStep step, std::ostream* out) {
  constexpr const char* kNames[] = {"refuse", "folder", "ask", "answer"};
  *out << kNames[static_cast<int>(step)];
}

namespace {

// The save dialog's types as the page offers them.
const FileTypes kSaveTypes{{"jpg", "jpeg"}, {"tif", "tiff"}, {"png"}};
constexpr std::size_t kJpeg = 0, kTiff = 1, kPng = 2;

// The answered path follows the type chosen, not the first one listed; a name the user gave one of
// the types' extensions by hand keeps it whatever the type box shows; any other name gets the
// chosen type's extension added.
TEST(SaveDialogName, GetsTheChosenTypesExtensionUnlessItHasOneOfTheTypes) {
  const struct {
    const char* typed;
    std::size_t type;
    const char* saved;
  } cases[] = {
      {"/home/u/holiday", kJpeg, "/home/u/holiday.jpg"},      // no extension: the type's
      {"/home/u/holiday", kTiff, "/home/u/holiday.tif"},      // the chosen type's, not the first one's
      {"/home/u/holiday", kPng, "/home/u/holiday.png"},       //
      {"/home/u/holiday.", kJpeg, "/home/u/holiday.jpg"},     // a trailing dot is no extension
      {"/home/u/.hidden", kPng, "/home/u/.hidden.png"},       // a leading dot starts a hidden name
      {"/home/u/holiday.tif", kJpeg, "/home/u/holiday.tif"},  // another type's extension stays
      {"/home/u/holiday.JPEG", kJpeg, "/home/u/holiday.JPEG"},
      {"/home/u/holiday.v2", kPng, "/home/u/holiday.v2.png"},  // none of the types': the type's added
      {"/home/u/notes.txt", kJpeg, "/home/u/notes.txt.jpg"},
      {"/home/u.d/holiday", kTiff, "/home/u.d/holiday.tif"},  // a dot in a folder's name counts not
      {"holiday", kJpeg, "holiday.jpg"},
      {"/home/u/holiday", 7, "/home/u/holiday"},  // no type known: as typed
  };
  for (const auto& c : cases) EXPECT_EQ(saved_path(c.typed, kSaveTypes, c.type), c.saved) << c.typed;
  EXPECT_EQ(saved_path("/home/u/holiday", {{}}, 0), "/home/u/holiday");  // a type without extensions
  EXPECT_EQ(type_extension(kSaveTypes, kTiff), "tif");
  EXPECT_EQ(type_extension({{}}, 0), "");
}

// A name without one of the types' extensions gives the same file whatever the order: typed and
// saved at once, or typed and then one type or two chosen (each shows the name it gives) and saved.
// (A name with a type's extension shows the newly chosen type's instead, and saves what it shows.)
TEST(SaveDialogName, TheSameNameSavesTheSameFileWhateverTheOrder) {
  for (const char* typed : {"holiday", "holiday.", "holiday.v2", ".hidden", "a.b.c", "notes.txt"})
    for (const std::size_t first : {kJpeg, kTiff, kPng})
      for (const std::size_t last : {kJpeg, kTiff, kPng}) {
        const std::string shown = name_for_type(name_for_type(typed, kSaveTypes, first), kSaveTypes, last);
        EXPECT_EQ(saved_path(shown, kSaveTypes, last), saved_path(typed, kSaveTypes, last))
            << typed << " shown as " << shown;
      }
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

// The shell asks before replacing any existing file, however its name came about, and refuses the
// file it must not replace (in any letter case, or by another of its names) before it would ask
// about it; a folder is never offered as a file to replace.
TEST(SaveDialogReplace, RefusesTheKeptFileThenAsksBeforeReplacingAnyOther) {
  // The files of a test tree by name, links followed: "/p/IMG_1.jpg" is also "/link/IMG_1.jpg" (a
  // linked folder), "/p/alias.jpg" (a link) and "/p/copy.jpg" (a hard link).
  const FoundFile original{1, 10, false};
  const std::map<std::string, FoundFile> files{
      {"/p/holiday.jpg", {1, 11, false}}, {"/p/trip.jpg", {1, 12, false}}, {"/p/Été.jpg", {1, 13, false}},
      {"/p/IMG_1.jpg", original},         {"/link/IMG_1.jpg", original},   {"/p/alias.jpg", original},
      {"/p/copy.jpg", original},          {"/p/album.jpg", {1, 20, true}}, {"/other/IMG_1.jpg", {2, 10, false}},
  };
  const FindFile find = [&](const std::string& p) -> std::optional<FoundFile> {
    const auto it = files.find(p);
    return it == files.end() ? std::nullopt : std::optional(it->second);
  };
  const struct {
    const char* typed;
    std::size_t type;
    const char* refused;
    SaveStep step;
  } cases[] = {
      {"/p/holiday", kJpeg, "", SaveStep::ask},                   // an added extension names a file
      {"/p/holiday", kTiff, "", SaveStep::answer},                // "holiday.tif" is new
      {"/p/trip.jpg", kJpeg, "", SaveStep::ask},                  // the name as typed names a file
      {"/p/new", kJpeg, "", SaveStep::answer},                    //
      {"/p/IMG_1.jpg", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},  // the original: refused, not asked
      {"/p/img_1.JPG", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},  // in other letter case
      {"/p/IMG_1", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},      // by its added extension
      {"/p/IMG_1", kPng, "/p/IMG_1.jpg", SaveStep::answer},       // "IMG_1.png" is another file
      {"/p/été.JPG", kJpeg, "/p/Été.jpg", SaveStep::refuse},      // letters beyond ASCII
      {"/p/trip.jpg", kJpeg, "/p/IMG_1.jpg", SaveStep::ask},
      {"/p/IMG_1", kJpeg, "/link/IMG_1.jpg", SaveStep::refuse},      // opened through a linked folder
      {"/link/IMG_1.jpg", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},  // saved through one
      {"/p/alias", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},         // a link to it
      {"/p/copy.jpg", kJpeg, "/p/IMG_1.jpg", SaveStep::refuse},      // a hard link
      {"/other/IMG_1.jpg", kJpeg, "/p/IMG_1.jpg", SaveStep::ask},    // the same inode on another device
      {"/p/holiday.jpg", kJpeg, "/gone/IMG_1.jpg", SaveStep::ask},   // an original no longer there
      {"/p/album", kJpeg, "", SaveStep::folder},                     // an added extension names a folder
      {"/p/album", kJpeg, "/p/IMG_1.jpg", SaveStep::folder},
      {"/p/album", kPng, "", SaveStep::answer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(save_step(saved_path(c.typed, kSaveTypes, c.type), c.refused, find), c.step)
        << c.typed << " (original " << c.refused << ")";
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
      // A name without a dot is a folder only when it is one: a file without an extension, or a
      // folder not made yet (the batch's output folder before its first run), starts beside it.
      {"/photos/holiday", fallbacks, "/photos", "holiday"},
      {"/photos/Lumaquill", fallbacks, "/photos", "Lumaquill"},
      {"/gone/Lumaquill", fallbacks, "/home/u/Pictures", "Lumaquill"},
  };
  for (const auto& c : cases) {
    const DialogStart start = dialog_start(c.path, c.fallbacks, is_folder);
    EXPECT_EQ(start.folder, c.folder) << c.path;
    EXPECT_EQ(start.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace lq::shell
