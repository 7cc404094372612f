// The page's file dialogs. Open and folder dialogs are GTK's native choosers. The save dialog is a
// chooser dialog the shell keeps in hand, as it acts while the dialog is open: choosing a type
// changes the name's extension, the file the page must not replace is refused, a folder is never
// offered for replacement, and an existing file is asked about before it is replaced, all without
// the dialog closing. Where a dialog starts and what a chosen name names are looked at off the
// window's thread (user_paths.h).
#include "dialogs/file_dialogs.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/dialog_paths.h"
#include "dialogs/dialog_words.h"
#include "json_args.h"
#include "user_paths.h"

namespace lq::shell {
namespace {

// `format` with its "%s" replaced by `value`.
std::string filled(const char* format, const std::string& value) {
  std::string text = format;
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// "*.jpg" matched in any letter case: "*.[jJ][pP][gG]".
std::string any_case_pattern(const std::string& ext) {
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += static_cast<char>(g_ascii_tolower(c));
      p += static_cast<char>(g_ascii_toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      return {};  // not an extension
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// A dialog's filters and, in the same order, the extensions of each.
struct Filters {
  std::vector<GtkFileFilter*> filters;
  FileTypes types;
};

Filters add_filters(GtkFileChooser* chooser, const Json& args) {
  Filters added;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return added;
  for (const Json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name", "Files").c_str());
    std::vector<std::string> extensions;
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array())
      for (const Json& e : *exts)
        if (e.is_string())
          if (auto pattern = any_case_pattern(e.get<std::string>()); !pattern.empty()) {
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            extensions.push_back(e.get<std::string>());
          }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    added.filters.push_back(filter);
    added.types.push_back(std::move(extensions));
  }
  return added;
}

// The position of the chosen filter; past the list when none is.
std::size_t chosen_type(GtkFileChooser* chooser, const Filters& filters) {
  const auto& list = filters.filters;
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), gtk_file_chooser_get_filter(chooser)) -
                                  list.begin());
}

// How long a dialog waits to learn where it starts: on a share that does not answer by then it
// starts without that folder.
constexpr std::chrono::milliseconds kStartWait{400};

// Where the dialog starts: the default path's folder, else Pictures, else home; never GTK's
// "Recent" page, which shows no folder.
DialogStart start_of(const std::string& path, const UserPaths& paths) {
  const gchar* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  return dialog_start(path, {pictures != nullptr ? pictures : "", g_get_home_dir()},
                      [&paths](const std::string& p) { return paths.is_folder(p); });
}

// Where the dialog starts when its folder was not found in time: home, with the default path's
// last part as the name.
DialogStart start_unlooked(const std::string& path) {
  const std::string home = g_get_home_dir();
  return dialog_start(path, {home}, [&home](const std::string& p) { return p == home; });
}

// --- Open and folder dialogs ---

// GTK's native chooser (on a desktop without a portal, a chooser dialog GTK keeps inside it) does
// not go with the window it was shown over: with nothing to take it away, it would stay on the
// screen, usable, through the program's end. So the dialog follows its window: when the window is
// destroyed, the dialog is too, and answers as a cancelled one.
struct OpenJob {
  DialogAnswer answer;
  bool multiple;
  GtkFileChooserNative* dialog;
  GtkWindow* parent;
  gulong parent_gone = 0;  // follows the window until the dialog ends
};

// Ends the dialog, once, with its answer.
void end_open(OpenJob* ending, const Json& answer) {
  std::unique_ptr<OpenJob> job(ending);
  if (job->parent_gone != 0) g_signal_handler_disconnect(job->parent, job->parent_gone);
  g_signal_handlers_disconnect_by_data(job->dialog, job.get());
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(job->dialog));
  g_object_unref(job->dialog);
  job->answer(answer);
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<OpenJob*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* f = files; f != nullptr; f = f->next) list.push_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    if (job->multiple) answer = list;
    else if (!list.empty()) answer = list.front();
  }
  end_open(job, answer);
}

void on_open_parent_gone(GtkWidget*, gpointer data) { end_open(static_cast<OpenJob*>(data), nullptr); }

void show_open_dialog(GtkWindow* parent, const Json& args, const DialogStart& start, DialogAnswer answer) {
  const bool directory = flag_arg(args, "directory");
  const bool multiple = flag_arg(args, "multiple");
  const std::string title = text_arg(args, "title", "Open");
  // Without the page's words GTK labels the buttons itself.
  const std::string accept = button_label(args, "acceptLabel");
  const std::string cancel = button_label(args, "cancelLabel");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent,
                                  directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  accept.empty() ? nullptr : accept.c_str(), cancel.empty() ? nullptr : cancel.c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!directory) add_filters(chooser, args);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* job = new OpenJob{std::move(answer), multiple, dialog, parent};
  job->parent_gone = g_signal_connect(parent, "destroy", G_CALLBACK(on_open_parent_gone), job);
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- The save dialog ---

// The file a save dialog must not answer, what it says when that file is chosen, and the button
// of that message and of any other refusal.
struct Refusal {
  std::string path;
  std::string message;
  std::string ok;
};

Refusal refusal_of(const Json& args) {
  Refusal refusal{{}, {}, button_label(args, "okLabel", gtk_text("_OK"))};
  auto it = args.find("refuse");
  if (it == args.end() || !it->is_object()) return refusal;
  refusal.path = text_arg(*it, "path");
  refusal.message = text_arg(*it, "message");
  return refusal;
}

struct SaveJob {
  DialogAnswer answer;
  GtkWidget* chooser;
  Filters filters;
  Refusal refusal;
  gulong type_handler = 0;        // follows the type box until the dialog ends
  GtkWidget* question = nullptr;  // the replace question or the refusal while one is shown
  std::string asked;              // the path the replace question asks about
  bool answered = false;
  bool checking = false;  // the chosen name is being looked at
  // False once the dialog has ended: a look that answers later finds nothing to act on.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

void answer_once(SaveJob& job, const Json& value) {
  if (job.answered) return;
  job.answered = true;
  job.answer(value);
}

// The dialog's end, however it comes (an answer, or its window going away): a dialog that did
// not answer answers as cancelled.
void on_save_destroy(GtkWidget* dialog, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  if (job->type_handler != 0) g_signal_handler_disconnect(dialog, std::exchange(job->type_handler, 0));
  if (job->question != nullptr) gtk_widget_destroy(std::exchange(job->question, nullptr));
  answer_once(*job, nullptr);
  *job->alive = false;
  delete job;
}

// Ends the dialog with its answer. The type box stops being followed first: taking the dialog
// apart clears its filter.
void close_with(SaveJob& job, const Json& value) {
  if (job.type_handler != 0) g_signal_handler_disconnect(job.chooser, std::exchange(job.type_handler, 0));
  answer_once(job, value);
  gtk_widget_destroy(job.chooser);
}

// The type box changed: so does the name's extension.
void on_type_changed(GObject* dialog, GParamSpec*, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gchar* current = gtk_file_chooser_get_current_name(chooser);
  if (current == nullptr) return;
  const std::string name = current;
  g_free(current);
  const std::string shown = name_for_type(name, job->filters.types, chosen_type(chooser, job->filters));
  if (shown != name) gtk_file_chooser_set_current_name(chooser, shown.c_str());
}

void on_replace_response(GtkDialog* question, gint response, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  const std::string path = job->asked;
  job->question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(question));
  if (response == GTK_RESPONSE_ACCEPT) close_with(*job, path);  // else the save dialog stays open
}

void on_refusal_response(GtkDialog* refusal, gint, gpointer data) {
  static_cast<SaveJob*>(data)->question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(refusal));  // the save dialog stays open for another name
}

// Says, over the save dialog, why the chosen name is refused; `more`, when given, below it.
void refuse(SaveJob& job, const std::string& text, const std::string& more = {}) {
  GtkWidget* refusal = gtk_message_dialog_new(GTK_WINDOW(job.chooser), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_NONE, "%s", text.c_str());
  if (!more.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(refusal), "%s", more.c_str());
  gtk_dialog_add_button(GTK_DIALOG(refusal), job.refusal.ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(refusal), GTK_RESPONSE_OK);
  job.question = refusal;
  g_signal_connect(refusal, "response", G_CALLBACK(on_refusal_response), &job);
  gtk_widget_show(refusal);
}

// Says, in GTK's own words, that `path` is a folder: a folder is no file to replace.
void refuse_folder(SaveJob& job, const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  const std::string named = std::string("“") + name + "”";
  g_free(name);
  refuse(job, gtk_text("A folder with that name already exists"), named);
}

// Asks, over the save dialog, whether to replace `path`, in GTK's own words and buttons.
void ask_to_replace(SaveJob& job, const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  gchar* folder_path = g_path_get_dirname(path.c_str());
  gchar* folder = g_filename_display_basename(folder_path);
  const std::string text = filled(gtk_text("A file named “%s” already exists.  Do you want to replace it?"), name);
  const std::string more =
      filled(gtk_text("The file already exists in “%s”.  Replacing it will overwrite its contents."), folder);
  g_free(name);
  g_free(folder_path);
  g_free(folder);
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(job.chooser), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", more.c_str());
  gtk_dialog_add_button(GTK_DIALOG(question), gtk_text("_Cancel"), GTK_RESPONSE_CANCEL);
  GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(question), gtk_text("_Replace"), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(replace), "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  job.question = question;
  job.asked = path;
  g_signal_connect(question, "response", G_CALLBACK(on_replace_response), &job);
  gtk_widget_show(question);
}

void take_step(SaveJob& job, SaveStep step, const std::string& saved) {
  switch (step) {
    case SaveStep::refuse: return refuse(job, job.refusal.message);
    case SaveStep::folder: return refuse_folder(job, saved);
    case SaveStep::ask: return ask_to_replace(job, saved);
    case SaveStep::answer: return close_with(job, saved);
  }
}

// Runs once the chooser has checked that the name is no folder. The chooser asks nothing itself:
// the file it would replace is known only now, from the name as it reads now (the name field can
// still change while the chooser checks, as it completes names from the folder's listing). What
// that name names is looked at off the window's thread; the dialog stays as it is meanwhile, and a
// second Save waits for that answer.
void on_save_response(GtkDialog*, gint response, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  if (job->question != nullptr) return;
  if (response != GTK_RESPONSE_ACCEPT) return close_with(*job, nullptr);
  if (job->checking) return;
  auto* chooser = GTK_FILE_CHOOSER(job->chooser);
  gchar* file = gtk_file_chooser_get_filename(chooser);
  const std::string typed = file != nullptr ? file : "";
  g_free(file);
  if (typed.empty()) return close_with(*job, nullptr);
  const std::string saved = saved_path(typed, job->filters.types, chosen_type(chooser, job->filters));
  job->checking = true;
  look_at_user_paths<SaveStep>(
      [saved, refused = job->refusal.path](const UserPaths& paths) {
        return save_step(saved, refused, [&paths](const std::string& p) { return paths.find(p); });
      },
      [job, alive = job->alive, saved](SaveStep step) {
        if (!*alive) return;
        job->checking = false;
        take_step(*job, step, saved);
      });
}

void show_save_dialog(GtkWindow* parent, const Json& args, const DialogStart& start, DialogAnswer answer) {
  const std::string title = text_arg(args, "title", "Save");
  const std::string cancel = button_label(args, "cancelLabel", gtk_text("_Cancel"));
  const std::string accept = button_label(args, "acceptLabel", gtk_text("_Save"));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, cancel.c_str(),
                                                  GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);  // the shell asks, after any refusal
  auto* job =
      new SaveJob{std::move(answer), dialog, add_filters(chooser, args), refusal_of(args), 0, nullptr, {}, false};
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  // The type box starts on the suggested name's type; the name is set after it, as it is.
  const std::size_t type = type_of_name(job->filters.types, start.name);
  if (type < job->filters.filters.size()) gtk_file_chooser_set_filter(chooser, job->filters.filters[type]);
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  job->type_handler = g_signal_connect(dialog, "notify::filter", G_CALLBACK(on_type_changed), job);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), job);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_save_destroy), job);
  gtk_widget_show(dialog);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const Json& args, bool save, DialogAnswer answer) {
  const std::string path = text_arg(args, "defaultPath");
  // The window is held only weakly meanwhile: one that went before the dialog could show is
  // answered as a cancelled dialog.
  auto window = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(window.get(), parent);
  look_at_user_paths<DialogStart>(
      kStartWait, [path](const UserPaths& paths) { return start_of(path, paths); },
      [window, args, save, path, answer = std::move(answer)](std::optional<DialogStart> looked) {
        auto* shown_over = static_cast<GtkWindow*>(g_weak_ref_get(window.get()));
        if (shown_over == nullptr || gtk_widget_in_destruction(GTK_WIDGET(shown_over))) {
          if (shown_over != nullptr) g_object_unref(shown_over);
          return answer(nullptr);
        }
        const DialogStart start = looked ? std::move(*looked) : start_unlooked(path);
        if (save) show_save_dialog(shown_over, args, start, answer);
        else show_open_dialog(shown_over, args, start, answer);
        g_object_unref(shown_over);
      });
}

}  // namespace lq::shell
