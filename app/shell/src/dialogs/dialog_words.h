#pragma once
// The words of the shell's dialogs: their titles and buttons in the page's language, as the page
// gives them with its request, and GTK's own words where it gives none. Main thread.
#include <gtk/gtk.h>

#include <string>

#include "lq/core/json.h"

namespace lq::shell {

// GTK's own words, in the system's language ("_Cancel", "_Save", ...).
const char* gtk_text(const char* text);

// A button's label: the page's word under `key` in `args` with its first letter as the button's
// key (Alt and that letter), as GTK marks its own; `otherwise`, a label as GTK takes it, when the
// page gives no word.
std::string button_label(const Json& args, const char* key, const std::string& otherwise = {});

// What `dialog` shows: {"title", "accept", "cancel"}, the texts of its title and of its accept (or
// OK) and cancel buttons as they read on screen (null for a button it lacks).
Json dialog_words(GtkDialog* dialog);

}  // namespace lq::shell
