#pragma once
// The window application: one GTK window holding one web view that shows the app's page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/state.h"
#include "lq/app/start/program_end.h"
#include "main_queue.h"
#include "page_link.h"

namespace lq::shell {

struct Shell {
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<PageLink> link;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation = false;      // started with the test switch: WebDriver and test commands
  bool close_listened = false;  // the page wants to see close requests
  bool closing = false;         // the window is being destroyed
  // A stop signal or "close at once": before the end, the window goes; during it, the end's stop.
  app::StopRequests stops;
};

// Main thread: destroys the window, once, which ends the program's run.
void destroy_window(Shell& shell);

// Main thread: the end a stop signal brings, asked for from within the program (the page's "close
// at once" while a close waits for a write, or a second close then): the window goes, and the
// writes under way withdraw what they made rather than finish.
void end_as_stopped(Shell& shell);

// Main thread. True when the view is the shell's and shows a page of the app's origin.
bool is_app_view(const Shell& shell, WebKitWebView* view);
bool is_app_uri(const char* uri);

// Main thread: hands one decoded call to the shell's own commands ("shell:" names) or to the
// command dispatcher.
void route_call(Shell& shell, app::Request request, std::shared_ptr<app::ReplyRoute> reply);

// Main thread: an "lq.connect" message of the app view; its socket becomes the page's connection.
void receive_page_connection(Shell& shell, WebKitUserMessage* message);

// Reader thread of `connection`: one call of the page ("lq.invoke"), checked, then decoded on the
// intake thread and routed.
void receive_page_call(Shell& shell, const std::shared_ptr<PageConnection>& connection, Message message);

// The shell's own commands (dialogs, window requests, and with the test switch the transport
// test commands). False when `name` is none of them.
bool run_shell_command(Shell& shell, const app::Request& request, std::shared_ptr<app::ReplyRoute> reply);

// The lq:// scheme: the page's resources and the scheme call route.
void register_app_scheme(Shell& shell, WebKitWebContext* context);
// Intake thread: the request of one scheme call made from its body (a raw body with its x-
// headers, or JSON argument text read strictly), or the error text the call is answered with.
std::expected<app::Request, std::string> scheme_call_request(std::string name, bool raw,
                                                             std::map<std::string, std::string> headers,
                                                             std::vector<std::uint8_t> bytes);

// The page the window starts with for the program's arguments `args` (the program first): the
// one that shows a photo being read when they may name one. No argument is looked at.
std::string start_page_for(std::span<char* const> args);

// The Content-Security-Policy of every page resource.
extern const char* const kContentSecurityPolicy;

}  // namespace lq::shell
