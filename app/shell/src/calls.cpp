// The page's calls: taking the page's connection, decoding the calls that come on it, and
// routing each call to the shell's own commands or to the command dispatcher.
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "intake.h"
#include "lq/app/core/startup.h"
#include "lq/core/par.h"
#include "memfd.h"
#include "protocol.h"
#include "shell.h"

namespace lq::shell {
namespace {

namespace proto = protocol;

// How long the engine's threads wait, woken ahead, for a preview render to start: longer than
// the slowest way from a call's arrival to its first parallel loop seen in the window
// (docs/speed-preview-window.md).
constexpr std::chrono::milliseconds kRenderWakeHold{3};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// What the intake thread makes of a call's payload: the request payload, or an error text.
struct Decoded {
  std::variant<Json, app::RawBody> payload;
  std::string error;
};

Decoded decode_json(const std::string& name, const std::string& text) {
  auto args = app::parse_arguments(text);
  if (!args) return {Json::object(), fmt::format("invalid arguments for command `{}`: {}", name, args.error())};
  return {std::move(*args), {}};
}

Decoded decode_raw(int fd, std::size_t size, std::map<std::string, std::string> headers) {
  app::RawBody body;
  body.headers = std::move(headers);
  try {
    body.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    close(fd);
    return {Json::object(), "Request body is too large"};
  }
  auto read = memfd_read(fd, body.bytes.data(), size);
  close(fd);
  if (!read) return {Json::object(), "Could not read the request body: " + read.error()};
  return {std::move(body), {}};
}

bool is_unix_stream(int fd) {
  int type = 0, domain = 0;
  socklen_t type_size = sizeof type, domain_size = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_STREAM &&
         getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_size) == 0 && domain == AF_UNIX;
}

}  // namespace

bool is_app_uri(const char* uri) {
  std::string prefix = std::string(proto::kOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool is_app_view(const Shell& shell, WebKitWebView* view) {
  return view != nullptr && view == shell.view && is_app_uri(webkit_web_view_get_uri(view));
}

void route_call(Shell& shell, app::Request request, std::shared_ptr<app::ReplyRoute> reply) {
  const std::string name = request.name;
  // Whatever a call carries, it ends in an answer, not in the end of the program.
  try {
    if (name.rfind(proto::kShellPrefix, 0) == 0) {
      if (!run_shell_command(shell, request, reply)) reply->reply_error(fmt::format("Command {} not found", name));
      return;
    }
    app::invoke_handler(*shell.state, std::move(request), reply);
  } catch (const std::exception& e) {
    app::log_line(fmt::format("[app] command {} failed: {}", name, e.what()));
    reply->reply_error("Internal state error");
  }
}

void receive_page_connection(Shell& shell, WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  int sock = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (sock < 0 || !is_unix_stream(sock)) {
    if (sock >= 0) close(sock);
    app::log_line("[app] a page connection without a stream socket was refused");
    return;
  }
  Shell* s = &shell;  // the shell lives until the process ends
  shell.link->connect(PageConnection::open(sock, [s](const std::shared_ptr<PageConnection>& connection, Message call) {
    receive_page_call(*s, connection, std::move(call));
  }));
}

void receive_page_call(Shell& shell, const std::shared_ptr<PageConnection>& connection, Message message) {
  guint64 id = 0, size = 0;
  const gchar* name = nullptr;
  const gchar* json = nullptr;
  gboolean raw = FALSE;
  GVariantIter* header_iter = nullptr;
  GVariantIter* channel_iter = nullptr;
  g_variant_get(message.params(), "(t&sb&sa{ss}tat)", &id, &name, &raw, &json, &header_iter, &size, &channel_iter);
  std::vector<std::uint64_t> channels;
  guint64 channel = 0;
  while (g_variant_iter_next(channel_iter, "t", &channel))
    if (channels.size() <= proto::kMaxChannels) channels.push_back(channel);
  g_variant_iter_free(channel_iter);
  std::map<std::string, std::string> headers;
  const gchar* k = nullptr;
  const gchar* v = nullptr;
  bool headers_ok = true;
  while (g_variant_iter_next(header_iter, "{&s&s}", &k, &v)) {
    if (headers.size() >= proto::kMaxHeaders || std::strlen(k) + std::strlen(v) > proto::kMaxHeaderText)
      headers_ok = false;
    else headers[lower(k)] = v;
  }
  g_variant_iter_free(header_iter);

  auto reply = page_reply(connection, id);
  std::string cmd(name);
  std::string error;
  int fd = -1;
  if (cmd.size() > proto::kMaxCommandName) error = "Command name is too long";
  else if (!headers_ok) error = "Request headers are too large";
  else if (channels.size() > proto::kMaxChannels) error = "Too many channels in one call";
  else if (!raw && std::strlen(json) > proto::kMaxJsonArgs) error = "Request arguments are too large";
  else if (raw && size > proto::kMaxRawBody) error = "Request body is too large";
  else if (raw && (fd = message.take_fd()) < 0) error = "Request body is missing";
  if (!error.empty()) {
    reply->reply_error(error);
    return;
  }

  Shell* s = &shell;  // the shell lives until the process ends
  intake_post([s, connection, reply, cmd, raw, fd, size, json = std::string(raw ? "" : json),
               headers = std::move(headers), channels = std::move(channels)]() mutable {
    Decoded d = raw ? decode_raw(fd, size, std::move(headers)) : decode_json(cmd, json);
    // The dispatcher's asynchronous commands only start a task, so they need no turn of the
    // window's thread (busy for tens of milliseconds while it draws a frame).
    const bool at_once = cmd.rfind(proto::kShellPrefix, 0) != 0 && app::is_async_command(cmd);
    route_in_order(*s->queue, at_once,
                   [s, connection, reply, cmd, d = std::move(d), channels = std::move(channels)]() mutable {
                     if (!d.error.empty()) {
                       reply->reply_error(d.error);
                       return;
                     }
                     app::Request request;
                     request.name = cmd;
                     request.payload = std::move(d.payload);
                     // Only the channels the call itself passes can carry its progress.
                     request.channels = [connection, channels](std::uint64_t channel) {
                       bool known = std::find(channels.begin(), channels.end(), channel) != channels.end();
                       return known ? page_channel(connection, channel) : nullptr;
                     };
                     route_call(*s, std::move(request), reply);
                   });
  });
  // The engine's threads wake while the call travels to its command. The call goes first: waking
  // the pool's threads takes this thread a moment and puts them ahead of the intake's, so the
  // call reaches its command sooner this way.
  if (app::is_preview_render(cmd)) lq::par::wake_ahead(kRenderWakeHold);
}

}  // namespace lq::shell
