#pragma once
// Close requests of a window made while one of its dialogs is up. Main thread.
#include <gtk/gtk.h>

namespace lq::shell {

// While a modal dialog holds GTK's grab over `window`, GTK drops the window's delete event (the
// window manager's close request) unseen. From this call on, such a request is kept instead, and
// made again once the grab over `window` has ended (the dialog has gone and its answer is given):
// `window` then gets its delete event as though the request came only then. A request that comes
// with no dialog up passes as it always did.
void hold_close_behind_dialogs(GtkWindow* window);

// The dialog shown over `window` (the last that GTK lists), or null.
GtkDialog* dialog_over(GtkWindow* window);

// What the window manager's close button does: a delete event for `window`, through the display's
// event queue.
void request_close(GtkWindow* window);

}  // namespace lq::shell
