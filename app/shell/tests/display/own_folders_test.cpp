// The desktop's list of recently used files is never written by the program's window (run on a
// virtual screen): a file that a dialog answers with would make GTK rewrite it on the window's
// thread, where a home on a share that hangs would hold the window.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display.h"
#include "lq/testing/temp_folder.h"
#include "desktop/own_folders.h"

namespace lq::shell {
namespace {

const GtkRecentData kChosen{nullptr,
                            nullptr,
                            const_cast<char*>("image/jpeg"),
                            const_cast<char*>("lumaquill"),
                            const_cast<char*>("lumaquill %u"),
                            nullptr,
                            FALSE};

TEST(OwnFolders, TheRecentlyUsedListIsNeitherWrittenNorLost) {
  ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
  test_files::TempFolder home;
  const std::string list = (home / "recently-used.xbel").string();
  const std::string before =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
      "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
      "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <bookmark href=\"file:///photos/kept.jpg\" added=\"2026-01-02T03:04:05Z\" "
      "modified=\"2026-01-02T03:04:05Z\" visited=\"2026-01-02T03:04:05Z\">\n"
      "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"image/jpeg\"/>"
      "<bookmark:applications><bookmark:application name=\"viewer\" exec=\"viewer %u\" "
      "modified=\"2026-01-02T03:04:05Z\" count=\"1\"/></bookmark:applications></metadata></info>\n"
      "  </bookmark>\n</xbel>\n";
  test_files::write_text(list, before);
  keep_the_toolkit_out_of_the_home();

  // What a file dialog's answer does: the file is added to the list.
  auto* manager = GTK_RECENT_MANAGER(g_object_new(GTK_TYPE_RECENT_MANAGER, "filename", list.c_str(), nullptr));
  ASSERT_TRUE(gtk_recent_manager_add_full(manager, "file:///photos/chosen.jpg", &kChosen));
  // GTK writes the list a quarter of a second after a change.
  test::pump_until([] { return false; }, 1500);
  EXPECT_EQ(test_files::read_text(list), before);
  g_object_unref(manager);
}

// GTK's own loop rewrites the list as its last level ends, on the window's thread, at the very
// start of the program's end; the window's loop ends without.
TEST(OwnFolders, TheWindowsLoopEndsWithoutWritingTheList) {
  ASSERT_TRUE(test::start_display()) << "no display: run this program on a virtual screen";
  keep_the_toolkit_out_of_the_home();
  const std::filesystem::path list = std::filesystem::path(g_get_user_data_dir()) / "recently-used.xbel";
  std::filesystem::remove(list);
  // The list a file dialog uses, with the dialog's answer in it.
  ASSERT_TRUE(gtk_recent_manager_add_full(gtk_recent_manager_get_default(), "file:///photos/chosen.jpg", &kChosen));
  g_timeout_add(
      300,
      [](gpointer) {
        end_the_window_loop();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  run_the_window_loop();
  EXPECT_FALSE(std::filesystem::exists(list));
}

}  // namespace
}  // namespace lq::shell
