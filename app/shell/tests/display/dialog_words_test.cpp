// The words the shell's dialogs show (run on a virtual screen): the open, folder and save dialogs
// and the message boxes read as the page words them, and in GTK's own words (or the shell's English
// ones) where the page gives none.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "dialogs/close_hold.h"
#include "dialogs/dialog_words.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/message_box.h"
#include "display.h"

namespace lq::shell {
namespace {

using test::pump_until;

// A label of GTK's as it reads on screen: "_Open" reads "Open".
std::string shown(const char* label) {
  std::string text;
  for (const char* c = label; *c != '\0'; ++c) {
    // The inner step moves past the marker, so for "_Open" the underscore is skipped and "O" is
    // the first letter added. A label that ends in "_" must stop here: c is then on the
    // terminator, and the loop's own step would read beyond it.
    if (*c == '_' && *++c == '\0') break;  // "__" reads "_"; a lone "_" marks the key
    text += *c;
  }
  return text;
}

// The first three go to show_file_dialog, the last two to show_message_box.
enum class Kind { open, folder, save, message, question };

// The callbacks keep a reference to answer and run after this returns, so answer must live until
// the dialog has answered. File dialogs store the Json they give, message boxes a Json boolean;
// the tests here only look at whether a value has come.
void show(Kind kind, GtkWindow* window, const Json& args, std::optional<Json>& answer) {
  const auto answered = [&answer](const Json& value) { answer = value; };
  switch (kind) {
    case Kind::open: show_file_dialog(window, args, false, answered); return;
    case Kind::folder: {
      // A folder dialog is an open dialog with "directory" set; args is const and shared between
      // cases, so the flag goes into a copy.
      Json folder = args;
      folder["directory"] = true;
      show_file_dialog(window, folder, false, answered);
      return;
    }
    case Kind::save: show_file_dialog(window, args, true, answered); return;
    case Kind::message:
    case Kind::question:
      show_message_box(window, args, kind == Kind::question, [&answer](bool ok) { answer = ok; });
      return;
  }
}

class DialogWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    // The condition never holds, so this just runs the main loop for 50 ms and lets GTK finish
    // with the destroyed window before the next test.
    pump_until([] { return false; }, 50);
  }

  // The words of the dialog `kind` shows for `args`; the dialog is then cancelled.
  Json words_of(Kind kind, const Json& args) {
    std::optional<Json> answer;
    show(kind, GTK_WINDOW(window_), args, answer);
    GtkDialog* dialog = nullptr;
    pump_until([&] { return (dialog = dialog_over(GTK_WINDOW(window_))) != nullptr; });
    // A plain string equals none of the expected objects, so the case fails with this text in its
    // message and the remaining cases still run.
    if (dialog == nullptr) return "no dialog came";
    // Read before the response below, which ends the dialog and its widgets.
    const Json words = dialog_words(dialog);
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    // Waits for both: the callback writes to the local answer, and a dialog still up would be the
    // one found for the next case.
    pump_until([&] { return answer.has_value() && dialog_over(GTK_WINDOW(window_)) == nullptr; });
    return words;
  }

  GtkWidget* window_ = nullptr;
};

const Json kThai = {{"title", "เปิด"}, {"acceptLabel", "เปิด"}, {"cancelLabel", "ยกเลิก"}};

TEST_F(DialogWords, AreThePagesWhereItGivesThemElseGtksOwn) {
  const Json none = Json::object();
  // The buttons' expected words come from gtk_text rather than fixed English, with the key marker
  // removed to match what is on screen.
  const std::string open = shown(gtk_text("_Open")), save = shown(gtk_text("_Save"));
  const std::string cancel = shown(gtk_text("_Cancel"));
  // Here words holds the whole expected object, so a null "cancel" demands a dialog without that
  // button. The underscore in "Don't_show again" must survive, as the page's words carry no key
  // markers.
  const struct {
    const char* named;
    Kind kind;
    Json args, words;
  } cases[] = {
      {"open, the page's words", Kind::open, kThai, {{"title", "เปิด"}, {"accept", "เปิด"}, {"cancel", "ยกเลิก"}}},
      {"open, none", Kind::open, none, {{"title", "Open"}, {"accept", open}, {"cancel", cancel}}},
      {"folder, the page's words", Kind::folder, kThai, {{"title", "เปิด"}, {"accept", "เปิด"}, {"cancel", "ยกเลิก"}}},
      {"save, the page's Cancel",
       Kind::save,
       {{"cancelLabel", "ยกเลิก"}},
       {{"title", "Save"}, {"accept", save}, {"cancel", "ยกเลิก"}}},
      {"save, the page's words", Kind::save, kThai, {{"title", "เปิด"}, {"accept", "เปิด"}, {"cancel", "ยกเลิก"}}},
      {"save, none", Kind::save, none, {{"title", "Save"}, {"accept", save}, {"cancel", cancel}}},
      {"message, the page's OK",
       Kind::message,
       {{"okLabel", "ตกลง"}},
       {{"title", "Lumaquill"}, {"accept", "ตกลง"}, {"cancel", nullptr}}},
      {"message, none", Kind::message, none, {{"title", "Lumaquill"}, {"accept", "OK"}, {"cancel", nullptr}}},
      {"question, the page's words",
       Kind::question,
       {{"okLabel", "OK"}, {"cancelLabel", "Don't_show again"}},
       {{"title", "Lumaquill"}, {"accept", "OK"}, {"cancel", "Don't_show again"}}},
      {"question, none", Kind::question, none, {{"title", "Lumaquill"}, {"accept", "OK"}, {"cancel", "Cancel"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.kind, c.args), c.words) << c.named;
}

}  // namespace
}  // namespace lq::shell
