// Feeds command names and argument documents to the dispatcher. Every request must be answered
// exactly once, whatever the name and the arguments hold.
//
// Input: a first line with the command name, then the argument text. When the argument text is
// not a JSON document the request carries it as a raw body instead.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/state.h"
#include "lq/app/start/app_start.h"

namespace {

using namespace lq::app;

class CountingRoute : public ReplyRoute {
 public:
  void reply_json(std::string) override { add(); }
  void reply_bytes(lq::Bytes) override { add(); }
  void reply_error(std::string) override { add(); }
  int wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ > 0; });
    return count_;
  }

 private:
  void add() {
    {
      std::lock_guard g(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class NullSender : public ProgressSender {
 public:
  bool send(std::string) override { return true; }
};

// Commands that write files (exports, presets, text files, plug-in installs) write only into a
// private folder: it becomes the working folder, the application data folders, the common files
// folder and the resource folder (so no plug-in the build ships is found and installed).
char g_folder[] = "/tmp/lq-fuzz-dispatch-XXXXXX";

void private_folders() {
  static const bool done = [] {
    if (!::mkdtemp(g_folder) || ::chdir(g_folder) != 0) std::abort();
    ::setenv("APPDATA", g_folder, 1);
    ::setenv("LOCALAPPDATA", g_folder, 1);
    ::setenv("CommonProgramW6432", g_folder, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_folder, ec);
    });
    return true;
  }();
  (void)done;
}

AppState& fuzz_state(bool with_document) {
  private_folders();
  static auto empty = [] {
    auto s = new_app_state();
    s->resources = std::filesystem::path(g_folder);
    return s;
  }();
  static auto open = [] {
    auto s = new_app_state();
    s->resources = std::filesystem::path(g_folder);
    lq::core::Rgb16Image source{lq::Samples16(4 * 4 * 3, 30000), 4, 4};
    (void)install_document(*s, new_document(1, "f.jpg", "/tmp/f.jpg", 8, PhotoInfo{}, std::move(source),
                                            lq::core::RgbaImage(4, 4, std::vector<float>(64, 0.5f)), std::nullopt, 0));
    return s;
  }();
  return with_document ? *open : *empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view name = input.substr(0, nl == std::string_view::npos ? input.size() : nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  Request req;
  req.name = std::string(name);
  if (auto args = parse_arguments(body)) {
    req.payload = std::move(*args);
  } else {
    req.payload = RawBody{std::vector<std::uint8_t>(body.begin(), body.end()), {{"x-path", "a.tif"}, {"x-width", "1"}}};
  }
  req.channels = [](std::uint64_t id) -> std::shared_ptr<ProgressSender> {
    return id % 2 == 0 ? std::make_shared<NullSender>() : nullptr;
  };
  auto route = std::make_shared<CountingRoute>();
  invoke_handler(fuzz_state(size % 2 == 0), std::move(req), route);
  if (route->wait() != 1) std::abort();
  return 0;
}
