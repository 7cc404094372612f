// The page's message boxes. The buttons read as the page words them; without its words, in
// English, as the page's own language is.
#include "dialogs/message_box.h"

#include <memory>
#include <string>
#include <utility>

#include "dialogs/dialog_words.h"
#include "json_args.h"

namespace lq::shell {
namespace {

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The box's answer, given once: from its response, else as it goes (with the window it was shown
// over, say) as a cancelled box.
using BoxAnswer = std::function<void(bool ok)>;

void answer_box(BoxAnswer& answer, bool ok) {
  if (BoxAnswer given = std::exchange(answer, nullptr)) given(ok);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  answer_box(*static_cast<BoxAnswer*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<BoxAnswer> answer(static_cast<BoxAnswer*>(data));
  answer_box(*answer, false);
}

}  // namespace

void show_message_box(GtkWindow* parent, const Json& args, bool question, std::function<void(bool ok)> answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(text_arg(args, "kind")), GTK_BUTTONS_NONE, "%s",
                             text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title", "Lumaquill").c_str());
  if (question)
    gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(args, "cancelLabel", "_Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(args, "okLabel", "_OK").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* given = new BoxAnswer(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), given);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroy), given);
  gtk_widget_show(dialog);
}

}  // namespace lq::shell
