// Every dialog of the page goes with the window it was shown over (run on a virtual screen): when
// the window is destroyed (a close, a stop signal), no other window of the program stays on the
// screen, and each dialog answers as a cancelled one.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "dialogs/file_dialogs.h"
#include "dialogs/message_box.h"
#include "display.h"

namespace lq::shell {
namespace {

using test::pump_until;

// The program's windows on the screen, but `window` and those in `besides` (another test's).
std::set<gpointer> mapped(GtkWidget* window = nullptr, const std::set<gpointer>& besides = {}) {
  std::set<gpointer> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    if (w->data != window && !besides.contains(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found.insert(w->data);
  g_list_free(windows);
  return found;
}

struct Case {
  const char* name;
  // Shows the dialog over `parent`; it gives its answer to `answer` ("cancelled" for null or
  // false, "chosen" else).
  std::function<void(GtkWindow* parent, std::optional<std::string>& answer)> show;
};

const auto kFileAnswer = [](std::optional<std::string>& answer) {
  return [&answer](const Json& value) { answer = value.is_null() ? "cancelled" : "chosen"; };
};

const Case kCases[] = {
    {"open",
     [](GtkWindow* p, auto& a) {
       show_file_dialog(p, {{"title", "Open"}}, false, kFileAnswer(a));
     }},
    {"folder",
     [](GtkWindow* p, auto& a) {
       show_file_dialog(p, {{"title", "Choose"}, {"directory", true}}, false, kFileAnswer(a));
     }},
    {"several files",
     [](GtkWindow* p, auto& a) {
       show_file_dialog(p, {{"title", "Open"}, {"multiple", true}}, false, kFileAnswer(a));
     }},
    {"save",
     [](GtkWindow* p, auto& a) {
       show_file_dialog(p, {{"title", "Save"}}, true, kFileAnswer(a));
     }},
    {"message",
     [](GtkWindow* p, auto& a) {
       show_message_box(p, {{"message", "Note"}}, false, [&a](bool ok) { a = ok ? "chosen" : "cancelled"; });
     }},
    {"question",
     [](GtkWindow* p, auto& a) {
       show_message_box(p, {{"message", "Sure?"}}, true, [&a](bool ok) { a = ok ? "chosen" : "cancelled"; });
     }},
};

TEST(DialogsEnd, EveryDialogGoesWithItsWindowAndAnswersCancelled) {
  ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::set<gpointer> before = mapped();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) != FALSE; }));
    std::optional<std::string> answer;
    c.show(GTK_WINDOW(window), answer);
    ASSERT_TRUE(pump_until([&] { return !mapped(window, before).empty(); })) << "the dialog came";
    gtk_widget_destroy(window);
    // Gone within a second; the 5 s only bound a machine that is slow to draw.
    const bool gone = pump_until([&] { return mapped(nullptr, before).empty() && answer.has_value(); }, 5000);
    EXPECT_TRUE(gone) << "windows left: " << mapped(nullptr, before).size() << ", answer: " << answer.value_or("none");
    EXPECT_EQ(answer.value_or("none"), "cancelled");
    // Nothing comes back once the loop has run on.
    pump_until([] { return false; }, 100);
    EXPECT_EQ(mapped(nullptr, before).size(), 0u);
  }
}

}  // namespace
}  // namespace lq::shell
