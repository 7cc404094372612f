#pragma once
// The GPU preference saved in "settings.json", the GPU engine of the run (started at most once,
// on the warm-up thread or on demand) and the figures of the last large preview.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lq/core/gpu.h"
#include "lq/core/guarded.h"

namespace lq::app {

enum class GpuMode { Auto, Off };

std::string_view gpu_mode_word(GpuMode mode);

// The content of "settings.json".
struct Settings {
  GpuMode gpu = GpuMode::Auto;
};

// Reads the text of "settings.json"; none when it is not a valid settings document.
std::optional<Settings> parse_settings(std::string_view text);
// The whole written form of the file.
std::string settings_file_text(const Settings& settings);

// A started GPU engine: the card it runs on and the flag the engine sets, never clears, once
// the card has failed.
struct RunningGpu {
  std::string name;
  std::string kind;     // "dedicated", "built-in", "virtual", "software" or "other"
  std::string backend;  // such as "Vulkan"
  std::shared_ptr<lq::core::GpuEngine> engine;
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
};

// Starts the GPU engine: the running engine, or a one-line reason why none is available.
using GpuStarter = std::function<std::expected<std::shared_ptr<RunningGpu>, std::string>()>;
std::expected<std::shared_ptr<RunningGpu>, std::string> start_gpu_engine();

struct GpuGuardedFields {
  GpuMode mode = GpuMode::Auto;
  bool engine_started = false;  // never cleared
  std::shared_ptr<RunningGpu> engine;
  std::optional<std::string> start_error;
};

// A path set once, by the first setter; readable from any thread.
class SetOncePath {
 public:
  void set_if_unset(const std::filesystem::path& path);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

struct GpuState {
  lq::Guarded<GpuGuardedFields> fields;
  SetOncePath settings_path;
  std::atomic<std::uint64_t> preview_ms{0};
  std::atomic<std::uint64_t> preview_width{0};
  std::atomic<bool> preview_on_gpu{false};
  // How the engine is started; set before the state is shared.
  GpuStarter starter = start_gpu_engine;
  // True while the warm-up start begun by `load_settings` runs. Nothing waits for it (a driver
  // can hang in its start); a program that ends meanwhile skips its ordinary teardown, which a
  // graphics driver still loading can abort.
  std::atomic<bool> warming_up{false};
};

struct GpuStatus {
  GpuMode mode = GpuMode::Off;
  std::string engine = "cpu";  // "gpu", "cpu" or "starting"
  std::optional<std::string> name;
  std::optional<std::string> kind;
  std::optional<std::string> backend;
  std::optional<std::string> note;
  std::optional<std::uint64_t> preview_ms;
  std::optional<std::uint64_t> preview_width;
  bool preview_on_gpu = false;
};

inline constexpr std::string_view kGpuLostNote =
    "The graphics card reported an error, so the CPU took over. Restart Lumaquill to try the card again.";

// Reads "settings.json" in `app_data` into the mode and, when the mode is "auto", starts the
// engine on a warm-up thread. Never fails.
void load_settings(const std::shared_ptr<GpuState>& gpu, const std::filesystem::path& app_data);
// Whether the warm-up start is still running.
bool gpu_warm_up_running(const GpuState& gpu);
// Runs the one engine start of the run unless it ran already.
void ensure_gpu_engine(GpuState& gpu);
GpuStatus gpu_status_snapshot(GpuState& gpu);
std::string write_gpu_status(const GpuStatus& status);
// Stores the mode, saves the file and, for "auto", makes sure the engine was started.
std::expected<void, std::string> save_gpu_setting(GpuState& gpu, GpuMode mode);

}  // namespace lq::app
