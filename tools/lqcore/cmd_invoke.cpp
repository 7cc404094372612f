// lqcore invoke: runs a sequence of the back end's commands against one application state,
// through the same dispatcher the window uses, without a window.
//
// Input, one JSON object per line (blank lines are skipped):
//   {"command": NAME, "args": {...}}                       a command with JSON arguments
//   {"command": NAME, "body": PATH, "headers": {...}}      a raw request (the body read from PATH)
//   {"render": [ARGUMENT, ...]}                            `lqcore render ARGUMENT ...`, in this process
// Output on standard output, one line per call in call order, once it has answered:
//   {"reply": VALUE} | {"raw": PATH, "bytes": N} | {"error": TEXT}
// A render answers {"reply": null} once its output is written.
// Progress messages go to standard error as {"channel": ID, "message": VALUE}.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/state.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/app/start/stop_signals.h"
#include "lq/core/json.h"

namespace lqcore {
namespace {

namespace fs = std::filesystem;
using lq::Json;

std::mutex g_stderr;

// A stop signal's way to the loop that reads the input: a flag, and a pipe that wakes its poll.
class StopRequest {
 public:
  StopRequest() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  void request() {
    stopped_.store(true);
    (void)!::write(wake_[1], "s", 1);
  }
  bool stopped() const { return stopped_.load(); }
  int wake_fd() const { return wake_[0]; }

 private:
  std::atomic<bool> stopped_{false};
  int wake_[2];
};

StopRequest g_stop;
constexpr auto kLookForStop = std::chrono::milliseconds(20);

// The input's lines, read from `fd` as they come; nothing at its end, or once a stop signal came.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    for (;;) {
      if (g_stop.stopped()) return std::nullopt;
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (at_end_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      read_more();
    }
  }

 private:
  void read_more() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {g_stop.wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      at_end_ = true;
      return;
    }
    if (fds[0].revents == 0) return;  // woken by a stop signal
    char chunk[65536];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) at_end_ = true;
  }

  int fd_;
  std::string buffer_;
  bool at_end_ = false;
};

void print_stderr_line(const std::string& line) {
  std::lock_guard lock(g_stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

class StderrChannel : public lq::app::ProgressSender {
 public:
  explicit StderrChannel(std::uint64_t id) : id_(id) {}
  bool send(std::string json) override {
    print_stderr_line("{\"channel\":" + std::to_string(id_) + ",\"message\":" + json + "}");
    return true;
  }

 private:
  std::uint64_t id_;
};

// Waits for the one reply of a call and keeps it.
class WaitingRoute : public lq::app::ReplyRoute {
 public:
  struct Bytes {
    lq::Bytes data;
  };
  struct Error {
    std::string text;
  };
  using Answer = std::variant<std::string, Bytes, Error>;

  void reply_json(std::string json) override { set(Answer(std::move(json))); }
  void reply_bytes(lq::Bytes bytes) override { set(Answer(Bytes{std::move(bytes)})); }
  void reply_error(std::string text) override { set(Answer(Error{std::move(text)})); }

  // The answer, or nothing once a stop signal came first.
  std::optional<Answer> wait() {
    std::unique_lock lock(mutex_);
    while (!answer_) {
      if (g_stop.stopped()) return std::nullopt;
      cv_.wait_for(lock, kLookForStop);
    }
    return std::move(*answer_);
  }
  // The answer if it has come; never waits.
  std::optional<Answer> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
  }

 private:
  void set(Answer a) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = std::move(a);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

std::string error_line(const std::string& text) { return "{\"error\":" + lq::app::json_string(text) + "}"; }

// The answer line of a render line's arguments: the render runs here, before the next line is
// read, so that a stream of renders shares one process.
std::string render_line(const Json& arguments) {
  if (!arguments.is_array()) return error_line("invoke: \"render\" must be an array of texts");
  std::vector<std::string> args;
  for (const auto& a : arguments) {
    if (!a.is_string()) return error_line("invoke: \"render\" must be an array of texts");
    args.push_back(a.get<std::string>());
    if (args.back().find('\0') != std::string::npos) return error_line("invoke: a render argument holds a NUL byte");
  }
  try {
    auto done = run_render(args);
    return done ? std::string("{\"reply\":null}") : error_line(done.error().text);
  } catch (const std::exception& e) {
    return error_line(e.what());
  }
}

// The request of one parsed input line, or the reason it cannot be one.
std::expected<lq::app::Request, std::string> request_from_json(Json& in) {
  if (!in.is_object() || !in.contains("command") || !in["command"].is_string())
    return std::unexpected(std::string("invoke: a line needs a \"command\" text"));
  lq::app::Request req;
  req.name = in["command"].get<std::string>();
  req.channels = [](std::uint64_t id) -> std::shared_ptr<lq::app::ProgressSender> {
    return std::make_shared<StderrChannel>(id);
  };
  if (in.contains("body")) {
    if (!in["body"].is_string()) return std::unexpected(std::string("invoke: \"body\" must be a path"));
    const std::string path = in["body"].get<std::string>();
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::unexpected("invoke: cannot read the body " + path);
    lq::app::RawBody body;
    body.bytes.assign(std::istreambuf_iterator<char>(f), {});
    if (in.contains("headers")) {
      if (!in["headers"].is_object()) return std::unexpected(std::string("invoke: \"headers\" must be an object"));
      for (const auto& [k, v] : in["headers"].items()) {
        if (!v.is_string()) return std::unexpected("invoke: header " + k + " must be a text");
        std::string name = k;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        body.headers[name] = v.get<std::string>();
      }
    }
    req.payload = std::move(body);
  } else {
    req.payload = in.contains("args") ? in["args"] : Json::object();
  }
  return req;
}

// A call that a stop signal left without its answer: the end answers it once it is over.
struct Unanswered {
  std::shared_ptr<WaitingRoute> route;
  std::size_t call = 0;
  fs::path raw_dir;
};
std::optional<Unanswered> g_unanswered;

// The answer line of a command's answer; raw replies are written to a file of the call's number
// in `raw_dir`.
std::string answer_text(WaitingRoute::Answer& answer, std::size_t call, const fs::path& raw_dir) {
  if (auto* json = std::get_if<std::string>(&answer)) return "{\"reply\":" + *json + "}";
  if (auto* err = std::get_if<WaitingRoute::Error>(&answer)) return error_line(err->text);
  const auto& bytes = std::get<WaitingRoute::Bytes>(answer).data;
  const fs::path path = raw_dir / ("reply-" + std::to_string(call) + ".bin");
  std::ofstream raw(path, std::ios::binary | std::ios::trunc);
  raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  raw.flush();
  if (!raw) return error_line("invoke: cannot write " + path.string());
  return "{\"raw\":" + lq::app::json_string(path.string()) + ",\"bytes\":" + std::to_string(bytes.size()) + "}";
}

// The answer line of a back-end command, once the command has answered; nothing when a stop signal
// came first (the call is then g_unanswered).
std::optional<std::string> command_line(lq::app::AppState& state, Json& in, std::size_t call, const fs::path& raw_dir) {
  auto req = request_from_json(in);
  if (!req) return error_line(req.error());
  auto route = std::make_shared<WaitingRoute>();
  lq::app::invoke_handler(state, std::move(*req), route);
  auto waited = route->wait();
  if (!waited) {
    g_unanswered = Unanswered{route, call, raw_dir};
    return std::nullopt;
  }
  return answer_text(*waited, call, raw_dir);
}

// The line of the call a stop signal left without its answer, once the end is over (`over`): what
// the command answered meanwhile, if it did; else that the program was asked to end first.
std::string unanswered_line(bool over) {
  auto answer = over ? g_unanswered->route->take() : std::nullopt;
  if (!answer) return error_line("invoke: the program was asked to end before the command answered");
  return answer_text(*answer, g_unanswered->call, g_unanswered->raw_dir);
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The answer line of one input line, or nothing when a stop signal came before its command
// answered. A line is read as strictly as the window reads a request: nesting is bounded and a
// member given twice is refused.
std::optional<std::string> answer_line(lq::app::AppState& state, const std::string& line, std::size_t call,
                                       const fs::path& raw_dir) {
  auto parsed = lq::parse_json_strict(line);
  if (!parsed) return error_line("invoke: not a JSON line: " + parsed.error());
  Json& in = *parsed;
  if (!in.is_object() || !in.contains("render")) return command_line(state, in, call, raw_dir);
  if (in.contains("command")) return error_line("invoke: a line holds a \"command\" or a \"render\", not both");
  return render_line(in["render"]);
}

// Waits for the end as the window's main loop does: a stop signal that comes meanwhile reaches it.
void wait_for_the_end(lq::app::ProgramEnd& end, lq::app::StopRequests& stops) {
  while (!end.over() && !end.past_limit()) {
    if (g_stop.stopped() && !stops.stopped()) stops.stop();
    end.tell_terminal_once_waiting();
    std::this_thread::sleep_for(kLookForStop);
  }
  if (g_unanswered) print_line(unanswered_line(end.over()));
}

}  // namespace

int cmd_invoke(Args args) {
  // First of all: a stop signal ends the run as it ends the window: no further line is read, and
  // the end withdraws the writes under way.
  lq::app::hear_stop_signals([](int) { g_stop.request(); });
  std::optional<std::string> script;
  fs::path raw_dir = ".";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--raw-dir" && i + 1 < args.size()) {
      raw_dir = args[++i];
    } else if (!script && args[i].rfind("--", 0) != 0) {
      script = args[i];
    } else {
      std::fprintf(stderr, "usage: lqcore invoke [SCRIPT] [--raw-dir DIR]\n");
      return 2;
    }
  }
  int input = STDIN_FILENO;
  if (script) {
    input = ::open(script->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      std::fprintf(stderr, "cannot open %s\n", script->c_str());
      return 1;
    }
  }

  auto state = lq::app::new_app_state();
  lq::app::load_app_state(*state);

  LineReader in(input);
  std::size_t call = 0;
  while (const auto next = in.next()) {
    const std::string& line = *next;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto out = answer_line(*state, line, ++call, raw_dir);
    if (!out) break;
    print_line(*out);
  }
  // The program's end, as after the window's close (or its stop signal): an unanswered filter job
  // is answered "cancelled" and the work under way ends before the process leaves, at once where
  // the window's end would, with the code that tells a stop signal.
  lq::app::StopRequests stops;
  if (g_stop.stopped()) stops.stop();
  return lq::app::finish(state, stops, [&](lq::app::ProgramEnd& end) { wait_for_the_end(end, stops); });
}

}  // namespace lqcore
