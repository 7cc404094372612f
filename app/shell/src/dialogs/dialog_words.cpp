// The words of the shell's dialogs: the page's where it gives them, else GTK's own.
#include "dialogs/dialog_words.h"

#include "json_args.h"

namespace lq::shell {
namespace {

// The text a button shows: its label without the mark of its key.
Json shown_label(GtkWidget* button) {
  if (button == nullptr) return nullptr;
  GtkWidget* child = GTK_IS_BIN(button) ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
  if (child != nullptr && GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
  const gchar* label = GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? Json(label) : Json(nullptr);
}

}  // namespace

const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

std::string button_label(const Json& args, const char* key, const std::string& otherwise) {
  const std::string word = text_arg(args, key);
  if (word.empty()) return otherwise;
  std::string label = "_";  // the first letter is the key, as in GTK's "_Open"
  for (char c : word) {
    if (c == '_') label += '_';  // an underscore of the word is shown, not taken as a key's mark
    label += c;
  }
  return label;
}

Json dialog_words(GtkDialog* dialog) {
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  GtkWidget* accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  if (accept == nullptr) accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
  return {{"title", title != nullptr ? Json(title) : Json(nullptr)},
          {"accept", shown_label(accept)},
          {"cancel", shown_label(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL))}};
}

}  // namespace lq::shell
