// A close request of a window that comes while one of its modal dialogs is up, kept until the
// dialog has gone. GTK hands a delete event only to the window whose group holds no grab, or to
// the grab's own window, and drops it otherwise: so a request made while the Save dialog is open
// would never reach the window. Every event of the display passes the handler below before GTK
// sees it; a delete event of a held window behind a dialog stays there, and the window's
// "grab-notify" (the grab over it has ended) makes it again.
#include "dialogs/close_hold.h"

namespace lq::shell {
namespace {

// Data keys on a window: it holds its close requests; one is being held.
constexpr const char* kHolds = "lq-holds-close";
constexpr const char* kHeld = "lq-close-held";

// Whether a modal dialog's grab keeps events from `window`.
bool behind_dialog(GtkWindow* window) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
  return grab != nullptr && gtk_widget_get_toplevel(grab) != GTK_WIDGET(window);
}

// The held window that a delete event is for, or null.
GtkWindow* holding_window(const GdkEvent* event) {
  if (event->type != GDK_DELETE || event->any.window == nullptr) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(event->any.window, &widget);
  if (widget == nullptr || !GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), kHolds) == nullptr)
    return nullptr;
  return GTK_WINDOW(widget);
}

void on_display_event(GdkEvent* event, gpointer) {
  if (GtkWindow* window = holding_window(event); window != nullptr && behind_dialog(window)) {
    g_object_set_data(G_OBJECT(window), kHeld, GINT_TO_POINTER(1));
    return;
  }
  gtk_main_do_event(event);
}

// Makes the held request again, once the dialog that ended the grab has finished answering.
gboolean make_held_request(gpointer data) {
  auto* window = GTK_WINDOW(data);
  if (g_object_get_data(G_OBJECT(window), kHeld) != nullptr && !behind_dialog(window)) {
    g_object_set_data(G_OBJECT(window), kHeld, nullptr);
    request_close(window);
  }
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

// `unshadowed`: GTK's "was_grabbed" of the signal, true when the grab over the window has ended.
void on_grab_notify(GtkWidget* widget, gboolean unshadowed, gpointer) {
  if (unshadowed && g_object_get_data(G_OBJECT(widget), kHeld) != nullptr)
    g_idle_add(make_held_request, g_object_ref(widget));
}

}  // namespace

void hold_close_behind_dialogs(GtkWindow* window) {
  static const bool handled = [] {
    gdk_event_handler_set(on_display_event, nullptr, nullptr);
    return true;
  }();
  (void)handled;
  if (g_object_get_data(G_OBJECT(window), kHolds) != nullptr) return;
  g_object_set_data(G_OBJECT(window), kHolds, GINT_TO_POINTER(1));
  g_signal_connect(window, "grab-notify", G_CALLBACK(on_grab_notify), nullptr);
}

GtkDialog* dialog_over(GtkWindow* window) {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(w->data)) == window)
      found = GTK_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

void request_close(GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown == nullptr) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(shown));
  event->any.send_event = TRUE;
  gdk_event_put(event);
  gdk_event_free(event);
}

}  // namespace lq::shell
