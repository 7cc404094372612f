// The shell's own commands: native dialogs and window requests for the page, and, only when the
// program was started with the test switch, the transport test commands (a test pixel reply,
// an echo of a raw body with its "x-tag" header appended, a run of progress messages), a close
// request as the window manager makes it, a press of a button in the dialog shown over the
// window, and the words that dialog shows. All run on the main thread; dialogs answer from their
// response signal, never from a nested loop.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dialogs/close_hold.h"
#include "dialogs/dialog_words.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/message_box.h"
#include "json_args.h"
#include "lq/app/core/startup.h"
#include "shell.h"

namespace lq::shell {
namespace {

using Reply = std::shared_ptr<app::ReplyRoute>;

unsigned uint_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= 1000000u
             ? static_cast<unsigned>(it->get<std::uint64_t>())
             : 0u;
}

// A message box answers null; a question whether OK was chosen.
void message_dialog(Shell& shell, const Json& args, Reply reply, bool ask) {
  show_message_box(shell.window, args, ask,
                   [reply, ask](bool ok) { reply->reply_json(ask ? (ok ? "true" : "false") : "null"); });
}

// Test pattern of the pixel transport tests: byte i of the RGBA rows is (x*7 + y*13 + c*29) & 255.
lq::Bytes test_pixels(std::uint32_t w, std::uint32_t h) {
  lq::Bytes out(8 + std::size_t{w} * h * 4);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(w >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  }
  std::uint8_t* p = out.data() + 8;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 4; ++c) *p++ = static_cast<std::uint8_t>(x * 7 + y * 13 + c * 29);
  return out;
}

// Whether the dialog can be answered: a file chooser only once it has read its folder and knows the
// file it answers.
bool dialog_ready(GtkDialog* dialog) {
  if (!GTK_IS_FILE_CHOOSER(dialog)) return true;
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const bool known = file != nullptr;
  g_free(file);
  return known;
}

bool test_command(Shell& shell, const app::Request& request, const Json& args, Reply reply) {
  if (!shell.automation) return false;
  if (request.name == "shell:test_pixels") {
    unsigned w = uint_arg(args, "width"), h = uint_arg(args, "height");
    if (w == 0 || h == 0 || w > 8192 || h > 8192) {
      reply->reply_error("width and height must be 1 to 8192");
      return true;
    }
    std::thread([reply, w, h] {
      // The last pattern is kept, so that repeated calls measure the transport, not the pattern.
      static std::mutex mutex;
      static std::uint32_t last_w = 0, last_h = 0;
      static lq::Bytes last;
      lq::Bytes bytes;
      {
        std::lock_guard lock(mutex);
        if (w != last_w || h != last_h) {
          last = test_pixels(w, h);
          last_w = w;
          last_h = h;
        }
        bytes = last;
      }
      reply->reply_bytes(std::move(bytes));
    }).detach();
    return true;
  }
  if (request.name == "shell:test_close_request") {
    reply->reply_json("null");
    request_close(shell.window);
    return true;
  }
  if (request.name == "shell:test_dialog") {
    // Whether a dialog that can be answered is shown over the window; with "press" "accept" or
    // "cancel", that button of it is pressed (accept: the default button).
    GtkDialog* dialog = dialog_over(shell.window);
    const bool ready = dialog != nullptr && dialog_ready(dialog);
    reply->reply_json(ready ? "true" : "false");
    const std::string press = text_arg(args, "press");
    if (ready && press == "cancel") gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    if (ready && press == "accept")
      gtk_dialog_response(dialog, GTK_IS_FILE_CHOOSER(dialog) ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
    return true;
  }
  if (request.name == "shell:test_dialog_words") {
    // The words of the dialog shown over the window, once it can be answered ({"title", "accept",
    // "cancel"}, as they read on screen); null while there is none.
    GtkDialog* dialog = dialog_over(shell.window);
    reply->reply_json(dialog != nullptr && dialog_ready(dialog) ? dialog_words(dialog).dump() : "null");
    return true;
  }
  if (request.name == "shell:test_echo") {
    const auto* body = std::get_if<app::RawBody>(&request.payload);
    if (body == nullptr) {
      reply->reply_error("shell:test_echo takes a raw body");
      return true;
    }
    lq::Bytes bytes(body->bytes.begin(), body->bytes.end());
    auto it = body->headers.find("x-tag");
    std::string tag = it != body->headers.end() ? it->second : "";
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    std::thread([reply, bytes = std::move(bytes)]() mutable { reply->reply_bytes(std::move(bytes)); }).detach();
    return true;
  }
  if (request.name == "shell:test_progress") {
    unsigned count = uint_arg(args, "count");
    std::string ref = text_arg(args, "onProgress");
    std::shared_ptr<app::ProgressSender> sender;
    std::string digits = ref.rfind(app::kChannelPrefix, 0) == 0 ? ref.substr(app::kChannelPrefix.size()) : "";
    if (!digits.empty() && digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string::npos &&
        request.channels)
      sender = request.channels(std::stoull(digits));
    if (!sender || count > 10000) {
      reply->reply_error("onProgress must be a channel and count at most 10000");
      return true;
    }
    std::thread([reply, sender, count] {
      for (unsigned i = 0; i < count; ++i) sender->send(fmt::format("{{\"index\":{}}}", i));
      reply->reply_json("\"done\"");
    }).detach();
    return true;
  }
  return false;
}

}  // namespace

bool run_shell_command(Shell& shell, const app::Request& request, Reply reply) {
  static const Json kEmpty = Json::object();
  const Json* given = std::get_if<Json>(&request.payload);
  const Json& args = given != nullptr && given->is_object() ? *given : kEmpty;
  const std::string& name = request.name;
  if (shell.window == nullptr) {
    reply->reply_error("The window is closed");
    return true;
  }
  if (name == "shell:dialog_open" || name == "shell:dialog_save")
    show_file_dialog(shell.window, args, name == "shell:dialog_save",
                     [reply](const Json& answer) { reply->reply_json(answer.dump()); });
  else if (name == "shell:dialog_message") message_dialog(shell, args, std::move(reply), false);
  else if (name == "shell:dialog_ask") message_dialog(shell, args, std::move(reply), true);
  else if (name == "shell:window_set_title") {
    gtk_window_set_title(shell.window, text_arg(args, "title", "Lumaquill").c_str());
    reply->reply_json("null");
  } else if (name == "shell:window_listen_close") {
    shell.close_listened = flag_arg(args, "on");
    reply->reply_json("null");
  } else if (name == "shell:window_destroy") {
    reply->reply_json("null");
    destroy_window(shell);
  } else if (name == "shell:window_close_at_once") {
    // The page's "close at once" while a close waits for a write: the end a stop signal brings.
    reply->reply_json("null");
    app::log_line("[app] closed at once: the writes under way withdraw what they made");
    end_as_stopped(shell);
  } else if (name == "shell:window_unminimize") {
    gtk_window_deiconify(shell.window);
    reply->reply_json("null");
  } else if (name == "shell:window_maximize") {
    gtk_window_maximize(shell.window);
    reply->reply_json("null");
  } else if (name == "shell:window_set_always_on_top") {
    gtk_window_set_keep_above(shell.window, flag_arg(args, "on"));
    reply->reply_json("null");
  } else if (name == "shell:window_set_focus") {
    gtk_window_present(shell.window);
    reply->reply_json("null");
  } else if (name == "shell:window_set_minimizable") {
    reply->reply_json("null");  // every GTK window can be minimised
  } else {
    return test_command(shell, request, args, std::move(reply));
  }
  return true;
}

}  // namespace lq::shell
