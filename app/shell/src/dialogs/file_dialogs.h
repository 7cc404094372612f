#pragma once
// The page's open, folder and save dialogs. Main thread; a dialog answers from its response
// signal, never from a nested loop.
#include <gtk/gtk.h>

#include <functional>

#include "lq/core/json.h"

namespace lq::shell {

// Receives a dialog's result once: the chosen path (a list of paths for a dialog of several
// files), or null when the dialog was cancelled or closed.
using DialogAnswer = std::function<void(const Json&)>;

// Shows the dialog `args` describe (members "title", "defaultPath", "filters" with "name" and
// "extensions"; for open dialogs "multiple" and "directory"; for a save dialog "refuse" with the
// "path" of the file it never answers and the "message" it shows, staying open, when that file is
// chosen by any of its names) over `parent`, and answers once. The page's words for the buttons,
// "acceptLabel" and "cancelLabel" (and a save dialog's "okLabel", the button of a refusal), stand
// in for GTK's own where given.
// The dialog shows once the shell has looked, off the window's thread, where it starts (the
// default path's folder, else Pictures, else home); when that look takes longer than a moment (a
// share that hangs), it starts in the home folder instead. A window that has gone by then gets
// the answer of a cancelled dialog.
void show_file_dialog(GtkWindow* parent, const Json& args, bool save, DialogAnswer answer);

}  // namespace lq::shell
