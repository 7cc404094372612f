#pragma once
// A reply route and a progress channel that record what they receive, for driving the
// dispatcher directly.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/state.h"
#include "wait_until.h"

namespace lq::app::test {

// Everything a route and its channels received, in arrival order.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;  // "json:...", "bytes:<n>", "error:...", "progress:..."

  void add(std::string e) {
    {
      std::lock_guard g(mutex);
      log.push_back(std::move(e));
    }
    changed.notify_all();
  }
};

struct Reply {
  enum Kind { None, Json, Bytes, Error } kind = None;
  std::string text;
  lq::Bytes bytes;
  int count = 0;  // how many replies arrived (must be 1)
};

class RecordingRoute : public ReplyRoute {
 public:
  explicit RecordingRoute(std::shared_ptr<Events> events = std::make_shared<Events>()) : events_(std::move(events)) {}
  void reply_json(std::string json) override { record(Reply::Json, json, {}); }
  void reply_bytes(lq::Bytes bytes) override { record(Reply::Bytes, {}, std::move(bytes)); }
  void reply_error(std::string text) override { record(Reply::Error, text, {}); }

  // Waits for the reply, long enough for a heavily loaded machine (an AI engine start alone can
  // take seconds there).
  Reply wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kLoadedMachineLimit, [&] { return reply_.count > 0; });
    return reply_;
  }
  bool answered() {
    std::lock_guard g(mutex_);
    return reply_.count > 0;
  }
  std::shared_ptr<Events> events() const { return events_; }

 private:
  void record(Reply::Kind kind, std::string text, lq::Bytes bytes) {
    events_->add(kind == Reply::Json    ? "json:" + text
                 : kind == Reply::Error ? "error:" + text
                                        : "bytes:" + std::to_string(bytes.size()));
    {
      std::lock_guard g(mutex_);
      if (reply_.count++ == 0) {
        reply_.kind = kind;
        reply_.text = std::move(text);
        reply_.bytes = std::move(bytes);
      }
    }
    cv_.notify_all();
  }
  std::shared_ptr<Events> events_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Reply reply_;
};

class RecordingSender : public ProgressSender {
 public:
  explicit RecordingSender(std::shared_ptr<Events> events, bool open = true)
      : events_(std::move(events)), open_(open) {}
  bool send(std::string json) override {
    if (!open_) return false;
    events_->add("progress:" + json);
    return true;
  }

 private:
  std::shared_ptr<Events> events_;
  bool open_;
};

// `s` as a JSON string, for building argument texts.
inline std::string json_arg(const std::string& s) { return lq::Json(s).dump(); }

// Calls `name` with the JSON argument text and waits for its reply.
inline Reply call(AppState& state, const std::string& name, const std::string& args = "{}",
                  ChannelResolver channels = nullptr) {
  auto route = std::make_shared<RecordingRoute>();
  Request req;
  req.name = name;
  req.payload = lq::Json::parse(args);
  req.channels = std::move(channels);
  invoke_handler(state, std::move(req), route);
  return route->wait();
}

}  // namespace lq::app::test
