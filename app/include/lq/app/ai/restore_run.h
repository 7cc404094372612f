#pragma once
// One AI restore run over the whole photo: the engine, the graphics-card verdict of the kind, the
// crash marker around a card run, and the record of how fast each card setting usually runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lq/ai/restore.h"
#include "lq/app/ai/ai_state.h"
#include "lq/app/ai/gpu_check.h"

namespace lq::app {

// The folder of the check files and the speed record: "Lumaquill" under LOCALAPPDATA, else under
// the temporary folder.
std::optional<std::filesystem::path> ai_records_folder();
// "{name}:{size}:{seconds since 1970}" of one file (size and time 0 when unreadable).
std::string file_fingerprint(const std::filesystem::path& file);
// "check 2|{program}|{every .onnx, .pak and .dll of the models folder, by path}"; none when the
// folder cannot be listed.
std::optional<std::string> models_fingerprint(const std::optional<std::filesystem::path>& program,
                                              const std::filesystem::path& models);
// The kind's check file, crash marker and fingerprint in `records`.
std::optional<GpuCheckFiles> gpu_check_files(const std::filesystem::path& records,
                                             const std::optional<std::filesystem::path>& program,
                                             const std::filesystem::path& models, RestoreKind kind);

// "{kind} level {}, {}, metacommands {}".
std::string speed_key(RestoreKind kind, const lq::ai::RestoreSettings& setting);
// The remembered milliseconds per part of `key` in the speed file, or none.
std::optional<double> read_usual_speed(const std::filesystem::path& file, std::string_view key);
// Replaces the line of `key` with "{key}\t{ms}".
void write_usual_speed(const std::filesystem::path& file, std::string_view key, double ms);

// Watches one card run's progress for a card much slower than usual.
class SpeedTracker {
 public:
  using Clock = std::chrono::steady_clock;
  SpeedTracker(std::string key, std::optional<double> usual) : key_(std::move(key)), usual_(usual) {}
  // Whether the run is slow at this report (parts done so far, at `now`).
  bool report(std::size_t done, Clock::time_point now);
  // The latest milliseconds per part, when measured.
  std::optional<double> measured() const;
  bool slow_seen() const { return slow_.load(); }
  const std::string& key() const { return key_; }
  std::optional<double> usual() const { return usual_; }

 private:
  std::string key_;
  std::optional<double> usual_;
  mutable std::mutex mutex_;
  std::optional<std::pair<Clock::time_point, std::size_t>> start_;
  std::optional<double> measured_;
  std::atomic<bool> slow_{false};
};

// Progress of a run: parts done, parts in all, the card is slow, the card was refused.
using AiRunProgress = std::function<void(std::size_t done, std::size_t total, bool slow, bool cpu)>;

// Restores the photo with the kind's model, on the card when it may be used and the kind's
// check allows it, else on the processor.
std::expected<lq::ai::RestoreResult, std::string> run_ai_restore(
    AiState* ai, RestoreKind kind, bool gpu_allowed, std::span<const std::uint16_t> pixels, std::size_t width,
    std::size_t height, const AiRunProgress& progress, const lq::ai::CancelQuery& cancelled,
    const GpuCheckSystem& system = default_gpu_check_system());

}  // namespace lq::app
