// Close requests of a window made while one of its dialogs is up (run on a virtual screen): GTK
// would drop them; they are kept until the dialog has gone and answered, then heard once.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "dialogs/close_hold.h"
#include "display.h"
#include "dialogs/file_dialogs.h"

namespace lq::shell {
namespace {

using test::pump_until;

class CloseHold : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The window stays open: the page decides, as in the program.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       auto& heard = *static_cast<Heard*>(data);
                       ++heard.count;
                       heard.after_answer = heard.answer != nullptr && heard.answer->has_value();
                       return TRUE;
                     }),
                     &heard_);
    hold_close_behind_dialogs(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    pump_until([] { return false; }, 50);
  }

  // The dialog shown over the window, once it is up; null when none comes.
  GtkDialog* shown_dialog() {
    GtkDialog* found = nullptr;
    pump_until([&] { return (found = dialog_over(GTK_WINDOW(window_))) != nullptr; });
    return found;
  }

  // The close requests the window heard, and whether the dialog's answer (when one is watched)
  // had been given when the last was heard.
  struct Heard {
    int count = 0;
    const std::optional<Json>* answer = nullptr;
    bool after_answer = false;
  };

  GtkWidget* window_ = nullptr;
  Heard heard_;
};

// A modal message dialog as the shell shows one for the page.
void show_message(GtkWindow* parent, std::optional<Json>& answer) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL), GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK_CANCEL, "%s", "A message");
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer a) {
                     *static_cast<std::optional<Json>*>(a) = Json(nullptr);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   &answer);
  gtk_widget_show(dialog);
}

TEST_F(CloseHold, ARequestMadeWhileADialogIsUpIsHeardOnceTheDialogHasAnswered) {
  using Show = std::function<void(GtkWindow*, std::optional<Json>&)>;
  const std::pair<const char*, Show> dialogs[] = {
      {"the save dialog",
       [](GtkWindow* parent, std::optional<Json>& answer) {
         show_file_dialog(parent, Json::object(), true, [&answer](const Json& a) { answer = a; });
       }},
      {"the open dialog",
       [](GtkWindow* parent, std::optional<Json>& answer) {
         show_file_dialog(parent, Json::object(), false, [&answer](const Json& a) { answer = a; });
       }},
      {"a message", show_message},
  };
  for (const auto& [named, show] : dialogs) {
    std::optional<Json> answer;
    heard_ = Heard{.answer = &answer};
    show(GTK_WINDOW(window_), answer);
    GtkDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr) << named;
    request_close(GTK_WINDOW(window_));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(heard_.count, 0) << named << ": heard while the dialog is up";
    EXPECT_FALSE(answer.has_value()) << named << ": the close request answered the dialog";
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(pump_until([&] { return heard_.count > 0; }, 5000)) << named << ": the request was lost";
    EXPECT_TRUE(heard_.after_answer) << named << ": heard before the dialog answered";
    pump_until([] { return false; }, 100);
    EXPECT_EQ(heard_.count, 1) << named;
  }
  // Without a dialog, a request is heard at once, as it always was.
  heard_ = Heard{};
  request_close(GTK_WINDOW(window_));
  EXPECT_TRUE(pump_until([&] { return heard_.count == 1; }, 5000));
}

}  // namespace
}  // namespace lq::shell
