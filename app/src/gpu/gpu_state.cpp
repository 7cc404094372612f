/*
 * Keeps the user's choice between automatic GPU use and none, starts the engine and reports both
 * as JSON. load_settings reads the choice and, on Auto, starts the engine on a background thread;
 * save_gpu_setting stores a new choice and goes through the same ensure_gpu_engine. Mode, engine
 * and start error sit behind the lock of GpuState::fields, while the preview figures and the
 * warm-up flag are read without it. gpu_status_snapshot gathers all this into a GpuStatus, which
 * write_gpu_status turns into text.
 */
#include "lq/app/gpu/gpu_state.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "lq/app/platform/folders.h"
#include "lq/app/core/startup.h"
#include "lq/core/files/write.h"
#include "lq/core/files/read.h"
#include "lq/core/json.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// A settings file larger than this is not one of ours: the defaults stand.
constexpr std::uint64_t kSettingsFileLimit = 1 << 20;

}  // namespace

std::string_view gpu_mode_word(GpuMode mode) { return mode == GpuMode::Off ? "off" : "auto"; }

// Tells a missing choice from a wrong one: an object without "gpu" gives the default settings,
// while broken JSON, a value that is no string or an unknown word gives nullopt. Case counts, so
// "Off" is refused.
std::optional<Settings> parse_settings(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  Settings settings;
  const auto it = json->find("gpu");
  if (it == json->end()) return settings;
  if (!it->is_string()) return std::nullopt;
  const auto& word = it->get_ref<const std::string&>();
  if (word == "auto") settings.gpu = GpuMode::Auto;
  else if (word == "off") settings.gpu = GpuMode::Off;
  else return std::nullopt;
  return settings;
}

std::string settings_file_text(const Settings& settings) {
  return fmt::format("{{\n  \"gpu\": \"{}\"\n}}", gpu_mode_word(settings.gpu));
}

void SetOncePath::set_if_unset(const fs::path& path) {
  std::lock_guard g(mutex_);
  // The first path stays; later calls change nothing.
  if (!path_) path_ = path;
}

std::optional<fs::path> SetOncePath::get() const {
  std::lock_guard g(mutex_);
  return path_;
}

void load_settings(const std::shared_ptr<GpuState>& gpu, const fs::path& app_data) {
  const fs::path path = app_data / "settings.json";
  GpuMode mode = GpuMode::Auto;
  // A file that can't be read or parsed leaves the mode on Auto.
  if (auto text = core::read_file(path.string(), kSettingsFileLimit))
    if (auto settings = parse_settings(*text)) mode = settings->gpu;
  gpu->settings_path.set_if_unset(path);
  {
    auto lock = gpu->fields.lock();
    if (lock) lock->mode = mode;
  }
  if (mode != GpuMode::Auto) return;
  // Set before the thread exists, so gpu_warm_up_running can't answer false in the gap before it
  // runs. The thread holds its own shared_ptr, which keeps the state alive after the detach.
  gpu->warming_up = true;
  std::thread([gpu] {
    ensure_gpu_engine(*gpu);
    gpu->warming_up = false;
  }).detach();
}

bool gpu_warm_up_running(const GpuState& gpu) { return gpu.warming_up.load(); }

// The starter runs without the lock, so the state stays readable meanwhile. Two callers may
// therefore both start an engine: the second check keeps the first to finish and drops the other.
// A failed start sets engine_started too, so it is not tried again.
void ensure_gpu_engine(GpuState& gpu) {
  {
    auto lock = gpu.fields.lock();
    if (!lock || lock->engine_started) return;
  }
  const auto start = std::chrono::steady_clock::now();
  auto result = gpu.starter();
  std::shared_ptr<RunningGpu> dropped;  // released after the lock
  // Locals die in reverse order: declared after dropped, the lock is let go first.
  auto lock = gpu.fields.lock();
  if (!lock || lock->engine_started) {
    if (result) dropped = std::move(*result);
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  lock->engine_started = true;
  if (result && *result) {
    const RunningGpu& e = **result;
    log_line(fmt::format("[gpu] using {} ({}, {}) — ready in {} ms", e.name, e.kind, e.backend, ms.count()));
    dropped = std::exchange(lock->engine, std::move(*result));
    lock->start_error.reset();
  } else {
    const std::string why = result ? std::string("the engine start gave no engine") : result.error();
    log_line(fmt::format("[gpu] none: {}", why));
    lock->start_error = why;
  }
}

GpuStatus gpu_status_snapshot(GpuState& gpu) {
  GpuStatus status;
  {
    auto lock = gpu.fields.lock();
    if (!lock) {
      status.note = "Internal state error";
    } else {
      const auto& f = *lock;
      const bool lost = f.engine && f.engine->lost->load();
      status.mode = f.mode;
      // A lost engine and a failed start both end up as "cpu"; the note tells them apart.
      if (f.mode == GpuMode::Auto && f.engine_started && f.engine && !lost) status.engine = "gpu";
      else if (f.mode == GpuMode::Auto && !f.engine_started) status.engine = "starting";
      else status.engine = "cpu";
      if (lost) status.note = std::string(kGpuLostNote);
      else status.note = f.start_error;
      if (f.engine) {
        status.name = f.engine->name;
        status.kind = f.engine->kind;
        status.backend = f.engine->backend;
      }
    }
  }
  const std::uint64_t ms = gpu.preview_ms.load(std::memory_order_relaxed);
  // Zero stands for no figure; store_preview_figures raises 0 ms to 1 to keep the two apart.
  if (ms != 0) {
    status.preview_ms = ms;
    status.preview_width = gpu.preview_width.load(std::memory_order_relaxed);
  }
  status.preview_on_gpu = gpu.preview_on_gpu.load(std::memory_order_relaxed);
  return status;
}

std::string write_gpu_status(const GpuStatus& s) {
  using Ordered = nlohmann::ordered_json;  // the keys in the record's order
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  auto number_or_null = [](const std::optional<std::uint64_t>& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  Ordered j = Ordered::object();
  j["mode"] = gpu_mode_word(s.mode);
  j["engine"] = s.engine;
  j["name"] = text_or_null(s.name);
  j["kind"] = text_or_null(s.kind);
  j["backend"] = text_or_null(s.backend);
  j["note"] = text_or_null(s.note);
  j["previewMs"] = number_or_null(s.preview_ms);
  j["previewWidth"] = number_or_null(s.preview_width);
  j["previewOnGpu"] = s.preview_on_gpu;
  // Invalid UTF-8 in a name or note would make the default handler throw; replace puts U+FFFD
  // there.
  return j.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::expected<void, std::string> save_gpu_setting(GpuState& gpu, GpuMode mode) {
  {
    auto lock = gpu.fields.lock();
    if (lock) lock->mode = mode;
  }
  // With no path set, the choice holds for this run only.
  if (auto path = gpu.settings_path.get()) {
    (void)create_private_folder(path->parent_path());  // a failure shows in the write below
    // Through a temporary beside it: a failed write leaves the earlier file as it was.
    auto written = core::write_bytes_safely(path->string(), settings_file_text(Settings{mode}),
                                            core::LockFile{.name = core::lock_name(path->string()), .durable = true});
    if (!written) return std::unexpected(fmt::format("Could not save the setting: {}", written.error().message()));
  }
  if (mode == GpuMode::Auto) ensure_gpu_engine(gpu);
  return {};
}

}  // namespace lq::app
