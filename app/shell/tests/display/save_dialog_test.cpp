// The save dialog in a real GTK window (run on a virtual screen): what its type box does to the
// name, the replace question for the file it would answer, the refusal of the original by any of
// its names, and of a folder.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "dialogs/close_hold.h"
#include "dialogs/dialog_words.h"
#include "dialogs/file_dialogs.h"
#include "display.h"

namespace lq::shell {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

class SaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
    folder_ = fs::temp_directory_path() / ("lq-save-dialog-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);  // takes an open dialog with it
    pump_until([] { return false; }, 50);
    fs::remove_all(folder_);
  }

  // The save dialog as Save As shows it; `refused`, when given, is the file it must not answer;
  // `words`, the page's words for its buttons.
  GtkFileChooser* show(const std::string& suggested, const std::string& refused = {},
                       const Json& words = Json::object()) {
    Json args = {{"defaultPath", (folder_ / suggested).string()},
                 {"filters",
                  {{{"name", "JPEG"}, {"extensions", {"jpg", "jpeg"}}},
                   {{"name", "TIFF 16-bit"}, {"extensions", {"tif", "tiff"}}},
                   {{"name", "PNG"}, {"extensions", {"png"}}}}}};
    if (!refused.empty()) args["refuse"] = {{"path", (folder_ / refused).string()}, {"message", kRefusal}};
    args.update(words);
    show_file_dialog(GTK_WINDOW(window_), args, true, [this](const Json& answer) { answer_ = answer; });
    // Shown, and its folder read (until then GTK takes no name).
    GtkFileChooser* chooser = nullptr;
    pump_until([&] {
      GtkDialog* dialog = dialog_over(GTK_WINDOW(window_));
      if (dialog == nullptr || !GTK_IS_FILE_CHOOSER(dialog)) return false;
      chooser = GTK_FILE_CHOOSER(dialog);
      gchar* file = gtk_file_chooser_get_filename(chooser);
      const bool ready = gtk_widget_get_mapped(GTK_WIDGET(chooser)) != FALSE && file != nullptr;
      g_free(file);
      return ready;
    });
    if (chooser == nullptr) ADD_FAILURE() << "no save dialog came";
    return chooser;
  }

  // What a click on Save does (the name field has the focus, as after typing in it).
  static void press_save(GtkFileChooser* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT); }

  static std::string type_name(GtkFileChooser* chooser) {
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    return filter != nullptr ? gtk_file_filter_get_name(filter) : "";
  }

  static std::string current_name(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
  }

  // Shows `folder` in the dialog with `name` typed, once the dialog has read that folder.
  static void type_in(GtkFileChooser* chooser, const fs::path& folder, const std::string& name) {
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    const bool shown = pump_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      const bool there = current != nullptr && fs::path(current) == folder;
      g_free(current);
      return there;
    });
    ASSERT_TRUE(shown) << "the dialog did not show " << folder;
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  }

  static void choose_type(GtkFileChooser* chooser, const std::string& name) {
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f != nullptr; f = f->next)
      if (name == gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)))
        gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(f->data));
    g_slist_free(filters);
  }

  // The replace question shown over the save dialog, once it shows.
  GtkWidget* question_over(GtkFileChooser* chooser) {
    GtkWidget* found = nullptr;
    pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            gtk_window_get_transient_for(GTK_WINDOW(w->data)) == GTK_WINDOW(chooser))
          found = GTK_WIDGET(w->data);
      g_list_free(windows);
      return found != nullptr || answer_.has_value();
    });
    return found;
  }

  static std::string text_of(GtkWidget* question) {
    gchar* text = nullptr;
    g_object_get(question, "text", &text, nullptr);
    std::string shown = text != nullptr ? text : "";
    g_free(text);
    return shown;
  }

  // Presses Save and expects `text` said over the dialog (and `more` below it), which stays open
  // once that is read; `named` names the case in a failure.
  void expect_refusal(GtkFileChooser* chooser, const std::string& text, const std::string& named,
                      const std::string& more = {}) {
    press_save(chooser);
    GtkWidget* refusal = question_over(chooser);
    ASSERT_NE(refusal, nullptr) << named << " answered: " << answer_.value_or(Json()).dump();
    EXPECT_EQ(text_of(refusal), text) << named;
    gchar* secondary = nullptr;
    g_object_get(refusal, "secondary-text", &secondary, nullptr);
    EXPECT_EQ(secondary != nullptr ? secondary : "", more) << named;
    g_free(secondary);
    gtk_dialog_response(GTK_DIALOG(refusal), GTK_RESPONSE_OK);
    EXPECT_FALSE(answer_.has_value()) << named;
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chooser))) << named << ": the refusal closed the save dialog";
  }

  static constexpr const char* kRefusal = "Choose a new file name — Lumaquill does not overwrite the original photo.";
  fs::path folder_;
  GtkWidget* window_ = nullptr;
  std::optional<Json> answer_;
};

// The type box starts on the suggested name's type, and choosing a type changes the name's
// extension: "TIFF 16-bit" with "flower-lq.jpg" suggested saves "flower-lq.tif".
TEST_F(SaveDialog, TheTypeBoxStartsOnTheNamesTypeAndChangesItsExtension) {
  GtkFileChooser* png = show("flower-lq.png");
  EXPECT_EQ(type_name(png), "PNG");
  EXPECT_EQ(current_name(png), "flower-lq.png");
  gtk_dialog_response(GTK_DIALOG(png), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); }));
  EXPECT_TRUE(answer_->is_null());
  answer_.reset();

  GtkFileChooser* chooser = show("flower-lq.jpg");
  EXPECT_EQ(type_name(chooser), "JPEG");
  choose_type(chooser, "TIFF 16-bit");
  EXPECT_EQ(current_name(chooser), "flower-lq.tif");
  press_save(chooser);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); })) << "the dialog did not answer";
  EXPECT_EQ(*answer_, (folder_ / "flower-lq.tif").string());

  // A name typed without an extension takes the chosen type's, not the first type's.
  answer_.reset();
  chooser = show("flower-lq.jpg");
  choose_type(chooser, "PNG");
  gtk_file_chooser_set_current_name(chooser, "holiday");
  press_save(chooser);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); })) << "the dialog did not answer";
  EXPECT_EQ(*answer_, (folder_ / "holiday.png").string());
}

// "holiday" (JPEG) where "holiday.jpg" exists: the question about "holiday.jpg" comes at once,
// over the open dialog; Cancel keeps the dialog open, Replace answers the name with its extension.
// (The name field completes a name from the folder's listing once Save has it read the folder;
// with "holiday.tif" beside it, "holiday" can grow no further than "holiday.", still a name
// without an extension.)
TEST_F(SaveDialog, AsksAtOnceBeforeAnAddedExtensionReplacesAFile) {
  std::ofstream(folder_ / "holiday.jpg") << "old photo";
  std::ofstream(folder_ / "holiday.tif") << "old scan";
  GtkFileChooser* chooser = show("flower-lq.jpg");
  gtk_file_chooser_set_current_name(chooser, "holiday");
  press_save(chooser);
  GtkWidget* question = question_over(chooser);
  ASSERT_NE(question, nullptr) << "answered without asking: " << answer_.value_or(Json()).dump();
  EXPECT_NE(text_of(question).find("holiday.jpg"), std::string::npos) << text_of(question);
  EXPECT_FALSE(answer_.has_value());

  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  pump_until([] { return false; }, 100);
  EXPECT_FALSE(answer_.has_value());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chooser))) << "Cancel closed the save dialog";

  press_save(chooser);
  question = question_over(chooser);
  ASSERT_NE(question, nullptr) << "the second Save did not ask";
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); }));
  EXPECT_EQ(*answer_, (folder_ / "holiday.jpg").string());
}

// A dialog whose window goes away answers as cancelled, also while it asks about replacing.
TEST_F(SaveDialog, AnswersCancelledWhenItsWindowCloses) {
  std::ofstream(folder_ / "holiday.jpg") << "old photo";
  GtkFileChooser* chooser = show("flower-lq.jpg");
  gtk_file_chooser_set_current_name(chooser, "holiday");
  press_save(chooser);
  ASSERT_NE(question_over(chooser), nullptr);
  gtk_widget_destroy(std::exchange(window_, nullptr));
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); }));
  EXPECT_TRUE(answer_->is_null());
}

// A window that goes while the shell still looks where its dialog starts gets the answer of a
// cancelled dialog, and no dialog shows.
TEST_F(SaveDialog, AnswersCancelledWhenItsWindowGoesBeforeItShows) {
  for (const bool save : {true, false}) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
    answer_.reset();
    show_file_dialog(GTK_WINDOW(window_), {{"defaultPath", (folder_ / "holiday-lq.jpg").string()}}, save,
                     [this](const Json& answer) { answer_ = answer; });
    gtk_widget_destroy(std::exchange(window_, nullptr));
    ASSERT_TRUE(pump_until([&] { return answer_.has_value(); })) << (save ? "save" : "open");
    EXPECT_TRUE(answer_->is_null());
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
      EXPECT_FALSE(GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) << "a dialog showed";
    g_list_free(windows);
  }
}

// The name field can change while the chooser checks the name (it completes "holiday" to the
// "holiday.jpg" it finds in the folder): the file the dialog would answer is asked about, whatever
// the name read when Save was pressed.
TEST_F(SaveDialog, AsksAboutTheFileItAnswersThoughTheNameChangedWhileTheChooserChecked) {
  std::ofstream(folder_ / "holiday.jpg") << "old photo";
  GtkFileChooser* chooser = show("flower-lq.jpg");
  gtk_file_chooser_set_current_name(chooser, "holiday");
  press_save(chooser);  // the chooser checks "holiday" in the background
  gtk_file_chooser_set_current_name(chooser, "holiday.jpg");
  GtkWidget* question = question_over(chooser);
  ASSERT_NE(question, nullptr) << "answered without asking: " << answer_.value_or(Json()).dump();
  EXPECT_NE(text_of(question).find("holiday.jpg"), std::string::npos) << text_of(question);
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(answer_.has_value());
}

// Save As's original, in any letter case and with or without its extension typed, is refused in
// the page's words while the dialog stays open, before any replace question; another name then
// saves.
TEST_F(SaveDialog, RefusesTheOriginalBeforeAskingAndStaysOpen) {
  std::ofstream(folder_ / "holiday.jpg") << "the original";
  GtkFileChooser* chooser = show("holiday-lq.jpg", "holiday.jpg");
  // GTK's own replace question would come first, in a loop of its own.
  ASSERT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(chooser)) << "GTK asks before the refusal";
  for (const char* typed : {"holiday.jpg", "holiday", "HOLIDAY.JPG"}) {
    gtk_file_chooser_set_current_name(chooser, typed);
    ASSERT_NO_FATAL_FAILURE(expect_refusal(chooser, kRefusal, typed));
  }
  gtk_file_chooser_set_current_name(chooser, "holiday-2");
  press_save(chooser);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); })) << "the dialog did not answer";
  EXPECT_EQ(*answer_, (folder_ / "holiday-2.jpg").string());
}

// The photo opened through a linked folder is refused by every other name as well: through its
// real folder, by a link to it and by a hard link, with or without the extension typed; each time
// before any replace question, with the dialog staying open.
TEST_F(SaveDialog, RefusesTheOriginalByAnyOfItsNames) {
  const fs::path real = folder_ / "real", linked = folder_ / "linked";
  fs::create_directories(real);
  std::ofstream(real / "holiday.jpg") << "the original";
  fs::create_directory_symlink(real, linked);
  fs::create_symlink(real / "holiday.jpg", real / "alias.jpg");
  fs::create_hard_link(real / "holiday.jpg", real / "copy.jpg");
  std::ofstream(real / "trip.jpg") << "another photo";
  GtkFileChooser* chooser = show("linked/holiday-lq.jpg", "linked/holiday.jpg");
  const struct {
    fs::path folder;
    const char* typed;
  } names[] = {{real, "holiday.jpg"}, {real, "holiday"}, {real, "alias.jpg"}, {real, "copy"}, {linked, "copy.jpg"}};
  for (const auto& n : names) {
    ASSERT_NO_FATAL_FAILURE(type_in(chooser, n.folder, n.typed));
    ASSERT_NO_FATAL_FAILURE(expect_refusal(chooser, kRefusal, (n.folder / n.typed).string()));
  }
  // Another file there is still asked about.
  ASSERT_NO_FATAL_FAILURE(type_in(chooser, real, "trip"));
  press_save(chooser);
  GtkWidget* question = question_over(chooser);
  ASSERT_NE(question, nullptr) << "answered without asking: " << answer_.value_or(Json()).dump();
  EXPECT_NE(text_of(question).find("trip.jpg"), std::string::npos) << text_of(question);
}

// The refusals, of the original and of a folder ("album" saved as "album.jpg", as below), are
// answered with the page's OK.
TEST_F(SaveDialog, RefusesWithThePagesOk) {
  std::ofstream(folder_ / "holiday.jpg") << "the original";
  fs::create_directories(folder_ / "album.jpg");
  std::ofstream(folder_ / "album.tif") << "old scan";
  GtkFileChooser* chooser = show("holiday-lq.jpg", "holiday.jpg", {{"okLabel", "ตกลง"}});
  for (const char* typed : {"holiday.jpg", "album"}) {
    gtk_file_chooser_set_current_name(chooser, typed);
    press_save(chooser);
    GtkWidget* refusal = question_over(chooser);
    ASSERT_NE(refusal, nullptr) << typed << " answered: " << answer_.value_or(Json()).dump();
    EXPECT_EQ(dialog_words(GTK_DIALOG(refusal))["accept"], "ตกลง") << typed;
    gtk_dialog_response(GTK_DIALOG(refusal), GTK_RESPONSE_OK);
  }
  EXPECT_FALSE(answer_.has_value());
}

// "album" (JPEG) where "album.jpg" is a folder: the folder is not offered for replacement; the
// dialog says in GTK's words that a folder has that name and stays open, and a name that is free
// then saves. (With "album.tif" beside it, the name field completes "album" no further than
// "album.", still a name without an extension.)
TEST_F(SaveDialog, SaysAnAddedExtensionNamesAFolderAndStaysOpen) {
  fs::create_directories(folder_ / "album.jpg");
  std::ofstream(folder_ / "album.tif") << "old scan";
  GtkFileChooser* chooser = show("flower-lq.jpg");
  gtk_file_chooser_set_current_name(chooser, "album");
  ASSERT_NO_FATAL_FAILURE(
      expect_refusal(chooser, g_dgettext("gtk30", "A folder with that name already exists"), "album", "“album.jpg”"));
  EXPECT_TRUE(fs::is_directory(folder_ / "album.jpg"));

  // Typed again, as the name field may have completed it from the folder's listing meanwhile.
  gtk_file_chooser_set_current_name(chooser, "album");
  choose_type(chooser, "PNG");
  EXPECT_EQ(current_name(chooser), "album.png");
  press_save(chooser);
  ASSERT_TRUE(pump_until([&] { return answer_.has_value(); }))
      << "the dialog did not answer; its name reads " << current_name(chooser);
  EXPECT_EQ(*answer_, (folder_ / "album.png").string());
}

}  // namespace
}  // namespace lq::shell
