#pragma once
// The page's message boxes: a message with an OK button, or a question with OK and Cancel. Main
// thread; a box answers from its response signal, never from a nested loop.
#include <gtk/gtk.h>

#include <functional>

#include "lq/core/json.h"

namespace lq::shell {

// Shows the box `args` describe (members "message", "title", "kind" "info", "warning" or "error",
// and the page's words for its buttons, "okLabel" and, for a question, "cancelLabel") over
// `parent`, modal, and calls `answer` once with whether OK was chosen.
void show_message_box(GtkWindow* parent, const Json& args, bool question, std::function<void(bool ok)> answer);

}  // namespace lq::shell
