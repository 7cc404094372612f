/*
 * Runs a restoration model over 16-bit pixels and keeps the small text records about its use of
 * the graphics card. run_ai_restore starts the engine, gets one verdict on the card per tool, then
 * restores tile by tile while a SpeedTracker times the parts. The usual speed read before the run
 * is what the tracker judges against, and a quicker clean run replaces it afterwards. The records
 * are a help and not a condition: without a folder for them the run still goes ahead.
 */
#include "lq/app/ai/restore_run.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "lq/app/core/startup.h"
#include "lq/app/ai/text_files.h"
#include "lq/app/platform/folders.h"
#include "lq/app/text.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

// Holds one line per speed_key: the key, a tab and the milliseconds per part.
constexpr std::string_view kSpeedFile = "ai-speed.txt";

bool fingerprinted(const fs::path& entry) {
  const std::string name = entry.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension, so a file named just ".pak" is left out.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext == "onnx" || ext == "pak" || ext == "dll";
}

}  // namespace

std::optional<fs::path> ai_records_folder() {
  if (const char* local = std::getenv("LOCALAPPDATA")) return fs::path(local) / "Lumaquill";
  auto tmp = temp_folder();
  if (!tmp) return std::nullopt;
  return *tmp / "Lumaquill";
}

// A size of 1024 and a time of 50 give "name:1024:50", so a change in either changes the text. A
// file that can't be examined still gets an entry, "name:0:0".
std::string file_fingerprint(const fs::path& file) {
  struct stat st {};
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  if (::stat(file.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    seconds = std::max<std::int64_t>(st.st_mtime, 0);
  }
  return fmt::format("{}:{}:{}", file.filename().string(), size, seconds);
}

// Gives nothing when the models folder can't be listed. An unknown program leaves its place
// between the bars empty.
std::optional<std::string> models_fingerprint(const std::optional<fs::path>& program, const fs::path& models) {
  std::error_code ec;
  fs::directory_iterator listing(models, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> files;
  for (const auto& entry : listing)
    if (fingerprinted(entry.path())) files.push_back(entry.path());
  // Directory listings come in no set order; without sorting, the same files could give different
  // fingerprints.
  std::sort(files.begin(), files.end());
  std::string text = fmt::format("check 2|{}", program ? file_fingerprint(*program) : std::string());
  for (const auto& f : files) text += "|" + file_fingerprint(f);
  return text;
}

// Each kind has its own check file and running marker, so a check of one tool does not stand for
// another. Nothing is returned if the records folder can't be made or the models can't be listed.
std::optional<GpuCheckFiles> gpu_check_files(const fs::path& records, const std::optional<fs::path>& program,
                                             const fs::path& models, RestoreKind kind) {
  std::error_code ec;
  fs::create_directories(records, ec);
  if (ec || !fs::is_directory(records, ec)) return std::nullopt;
  auto fingerprint = models_fingerprint(program, models);
  if (!fingerprint) return std::nullopt;
  const std::string_view name = lq::ai::restore_kind_text(kind);
  return GpuCheckFiles{records / (kind == RestoreKind::denoise ? std::string("gpu-check.txt")
                                                               : fmt::format("gpu-check-{}.txt", name)),
                       records / fmt::format("gpu-{}-running", name), std::move(*fingerprint)};
}

std::string speed_key(RestoreKind kind, const lq::ai::RestoreSettings& setting) {
  return fmt::format("{} {}", lq::ai::restore_kind_text(kind), lq::ai::gpu_setting_labels(setting));
}

// Takes the first line with this exact key whose value is a whole number text: "120" with spaces
// or a carriage return around it passes, "120 ms" does not. Lines that don't parse are skipped and
// the search goes on.
std::optional<double> read_usual_speed(const fs::path& file, std::string_view key) {
  const auto text = read_text_file(file);
  if (!text) return std::nullopt;
  for (const std::string_view line : text_lines(*text, false)) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != key) continue;
    std::string_view rest = line.substr(tab + 1);
    const auto first = rest.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    rest = rest.substr(first, rest.find_last_not_of(" \t\r") - first + 1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec == std::errc() && end == rest.data() + rest.size()) return value;
  }
  return std::nullopt;
}

// Drops the old lines of this key and appends the new one, keeping those of other keys. The tab in
// the prefix matters: without it a key would also remove longer keys that begin with it. Speeds
// are rounded to whole milliseconds.
void write_usual_speed(const fs::path& file, std::string_view key, double ms) {
  const std::string prefix = fmt::format("{}\t", key);
  const std::string current = read_text_file(file).value_or(std::string());
  std::string text;
  for (const std::string_view line : text_lines(current, false))
    if (!line.starts_with(prefix)) text += fmt::format("{}\n", line);
  text += fmt::format("{}{:.0f}\n", prefix, ms);
  write_text_file(file, text);
}

// Returns whether the run is slow at this moment, while slow_ stays set once it has been slow.
bool SpeedTracker::report(std::size_t done, Clock::time_point now) {
  if (done == 0) return false;
  double ms = 0.0;
  {
    std::lock_guard lock(mutex_);
    // Timing starts at the first finished part, so the start-up before it does not count. With a
    // first report at 1 part and another at 6 parts 2000 ms later, the speed is 2000 / 5 = 400 ms
    // per part.
    if (!start_) start_ = std::pair(now, done);
    if (done < start_->second + 5) return slow_.load();
    ms = std::chrono::duration<double, std::milli>(now - start_->first).count() /
         static_cast<double>(done - start_->second);
    measured_ = ms;
  }
  // Slow means both over four times the usual and over 300 ms. With a usual 90, 400 ms is slow;
  // with a usual 20, 100 ms is not, though five times as long. Without a record the limit is 1500
  // ms.
  const bool slow = usual_ ? (ms > 4.0 * *usual_ && ms > 300.0) : ms > 1500.0;
  // The exchange lets just the first slow report write to the log.
  if (slow && !slow_.exchange(true))
    log_line(fmt::format("[ai] {}: {:.0f} ms per part, usually {} — the graphics card is busy or saving power", key_,
                         ms, usual_ ? fmt::format("{:.0f} ms", *usual_) : std::string("unknown")));
  return slow;
}

std::optional<double> SpeedTracker::measured() const {
  std::lock_guard lock(mutex_);
  return measured_;
}

// `setting` stays empty when the card is not allowed, has no route or was refused. `refused` is
// set for the last case alone and goes to the progress callback with each part.
std::expected<lq::ai::RestoreResult, std::string> run_ai_restore(AiState* ai, RestoreKind kind, bool gpu_allowed,
                                                                 std::span<const std::uint16_t> pixels,
                                                                 std::size_t width, std::size_t height,
                                                                 const AiRunProgress& progress,
                                                                 const lq::ai::CancelQuery& cancelled,
                                                                 const GpuCheckSystem& system) {
  auto engine = start_ai_engine(ai, gpu_allowed);
  if (!engine) return std::unexpected(std::move(engine.error()));

  const auto records = ai_records_folder();
  std::optional<GpuCheckFiles> files;
  if (const auto models = ai_models_folder(ai); models && records)
    files = gpu_check_files(*records, system.program, *models, kind);

  // A runtime without any graphics-card route runs on the processor without a check, as when
  // the card is not allowed: there is no card to blame.
  const bool card_route = !system.card_route || system.card_route();
  std::optional<lq::ai::RestoreSettings> setting;
  bool refused = false;
  if (gpu_allowed && card_route) {
    auto& slot = ai->gpu_verdicts[lq::ai::index_of(kind)];
    // The check runs once per tool for the life of this AiState; later runs reuse the verdict, and
    // a caller arriving during the check waits for it.
    std::call_once(slot.once, [&] { slot.verdict = check_ai_gpu(files, kind, ai, system); });
    setting = slot.verdict;
    refused = !setting;
  }

  std::unique_ptr<SpeedTracker> tracker;
  std::optional<fs::path> speed_file;
  if (setting) {
    // The empty marker exists just while tiles run on a card setting. If the process dies in
    // between, it stays behind; any normal return, failed or cancelled runs included, removes it
    // below.
    if (files) std::ofstream(files->running_marker, std::ios::binary | std::ios::trunc);
    if (records) speed_file = *records / kSpeedFile;
    const std::string key = speed_key(kind, *setting);
    tracker = std::make_unique<SpeedTracker>(key, speed_file ? read_usual_speed(*speed_file, key) : std::nullopt);
  }

  auto result = lq::ai::restore_tiled(
      **engine, kind, pixels, width, height, setting,
      [&](std::size_t done, std::size_t total) {
        const bool slow = tracker && tracker->report(done, SpeedTracker::Clock::now());
        if (progress) progress(done, total, slow, refused);
      },
      cancelled);

  // Stores a speed just for a finished run that stayed on the card and was never slow, and then
  // just if it beats the record: with a usual 120, 110 is written and 130 is not. The record is
  // therefore the best speed seen, not an average.
  if (tracker && result && result->device != lq::ai::kDeviceCpu && speed_file) {
    const auto measured = tracker->measured();
    if (measured && !tracker->slow_seen() && (!tracker->usual() || *measured < *tracker->usual()))
      write_usual_speed(*speed_file, tracker->key(), *measured);
  }
  if (tracker && files) {
    std::error_code ec;
    fs::remove(files->running_marker, ec);
    // The run was given a card setting but ended on the processor, so the stored check result no
    // longer holds and is deleted.
    if (result && result->device == lq::ai::kDeviceCpu) fs::remove(files->check_file, ec);
  }
  return result;
}

}  // namespace lq::app
