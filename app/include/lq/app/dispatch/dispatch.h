#pragma once
// The command dispatcher and its contract with the transport (the window shell, or a test).
//
// A request is a command name plus either a JSON argument object or a raw body with headers.
// The transport hands each request to `invoke_handler` together with a reply route; the
// dispatcher answers on that route exactly once, with a JSON value, raw bytes or an error text.
// Sync commands answer before `invoke_handler` returns, on the calling thread; async commands
// answer later, from a thread of the task runtime.
//
// Progress channels: the page passes a channel as a JSON string "__CHANNEL__:<id>" (decimal id)
// inside the arguments. The channel reader hands the id to the request's `channels` resolver,
// which the transport supplies; the resolver answers the sender bound to the calling page, or
// null for an id it does not know (the argument is then refused). The transport delivers a
// channel's messages in the order they were sent, and every message sent before the command's
// reply before that reply (for example: queue sends and replies on one FIFO of the main loop).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lq/app/reply/progress.h"
#include "lq/core/buffer.h"
#include "lq/core/json.h"

namespace lq::app {

struct AppState;

// The body of a raw request (only `save_rgba16` sends one): the bytes and the request headers,
// header names in lower case.
struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};

// Channel id (as written after "__CHANNEL__:") to the transport's sender; null when unknown.
using ChannelResolver = std::function<std::shared_ptr<ProgressSender>(std::uint64_t id)>;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct Request {
  std::string name;
  // A JSON object of camelCase arguments (any other JSON value reads as an object with no
  // members), or a raw body.
  std::variant<Json, RawBody> payload = Json::object();
  // May be empty when the transport has no channels; every channel argument is then refused.
  ChannelResolver channels;
};

// Where the answer of one request goes. Exactly one of the three calls is made, once, from
// any thread.
class ReplyRoute {
 public:
  virtual ~ReplyRoute() = default;
  // A JSON value in compact text form (object, list, text, number, boolean or null).
  virtual void reply_json(std::string json) = 0;
  // A raw byte reply (the pixel replies); the page receives an array buffer.
  virtual void reply_bytes(lq::Bytes bytes) = 0;
  // A plain-language error text that the page shows unchanged.
  virtual void reply_error(std::string text) = 0;
};

// Reads a request's JSON argument text strictly (a member given twice is refused). The
// transport answers a parse failure with the error text as the reply.
std::expected<Json, std::string> parse_arguments(std::string_view text);

// Dispatches one request. Answers true for the 44 command names; for any other name it
// replies "Command {} not found" on the route and answers false. Never waits for a command's
// work. The state must be the one made by `new_app_state` (tasks keep it alive).
bool invoke_handler(AppState& state, Request request, std::shared_ptr<ReplyRoute> route);

// Whether `name` is one of the 44 commands (exact, case-sensitive).
bool is_command(std::string_view name);
// Whether `name` is one of the commands that run as a task: `invoke_handler` only starts its task,
// so it may be called for them from any thread.
bool is_async_command(std::string_view name);
// Whether `name` renders a preview the page waits to show (the preview itself, a zoomed region).
bool is_preview_render(std::string_view name);

}  // namespace lq::app
