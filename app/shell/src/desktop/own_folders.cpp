#include "desktop/own_folders.h"

#include <gtk/gtk.h>

namespace lq::shell {

namespace {

GMainLoop* g_window_loop = nullptr;
bool g_window_loop_ended = false;

}  // namespace

void keep_the_toolkit_out_of_the_home() {
  // Every write of the list while the program runs is made by the manager's default "changed"
  // handler, run on the window's thread once its list has changed (or the file has changed under
  // it, when it reads the file again). Without that handler the list in memory may change, but it
  // is never written. The last write, as gtk_main ends, is left out by run_the_window_loop.
  auto* manager_class = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
  manager_class->changed = nullptr;
}

void run_the_window_loop() {
  if (g_window_loop_ended) return;
  g_window_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(g_window_loop);
  g_main_loop_unref(g_window_loop);
  g_window_loop = nullptr;
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

void end_the_window_loop() {
  g_window_loop_ended = true;
  if (g_window_loop != nullptr) g_main_loop_quit(g_window_loop);
}

}  // namespace lq::shell
