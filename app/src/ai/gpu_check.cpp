/*
 * Decides whether a restore model can run on the graphics card and with which settings, and
 * remembers the answer in a small text file. The test itself runs in a child process under a time
 * limit, so a crash or hang there comes back as a missing exit code. The child reports through its
 * exit code and lines such as "LEVEL=3"; a reported driver reset leads to another run, other
 * failures to the processor. An empty `GpuVerdict` means the processor throughout. The engine must
 * have been loaded first, because the child is given the models folder recorded then.
 */
#include "lq/app/ai/gpu_check.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <thread>

#include "lq/app/core/startup.h"
#include "lq/app/ai/text_files.h"
#include "lq/app/platform/install_kind.h"
#include "lq/app/text.h"
#include "lq/ai/runtime.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr auto kChildLimit = std::chrono::seconds(121);
constexpr auto kDrainLimit = std::chrono::seconds(3);
constexpr std::int64_t kCheckFileLifetime = 1'209'600;  // seconds: 14 days
constexpr std::uint32_t kLastStep = 7;
constexpr std::uint32_t kMaxRuns = 6;

// `from_chars` takes no leading plus, so one is dropped first. The whole text must be a number up
// to 255: "+7" gives 7, while "", "7x" and "256" give nothing.
std::optional<std::uint8_t> read_u8(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::string verdict_text(const GpuVerdict& verdict) {
  return verdict ? lq::ai::gpu_setting_labels(*verdict) : std::string("CPU");
}

// What the check file holds when it may be used: its verdict line.
struct CheckFile {
  std::string line;
};
// Line one must equal the fingerprint and line two is the verdict; any mismatch or read failure
// counts as no file. With `check_age` false an expired file still counts, which lets the caller
// see the previous verdict.
std::optional<CheckFile> read_check_file(const GpuCheckFiles& files, bool check_age) {
  std::error_code ec;
  const auto written = fs::last_write_time(files.check_file, ec);
  if (ec) return std::nullopt;
  if (check_age) {
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written).count();
    // A negative age means the file's time lies in the future, so its age cannot be relied on. An
    // age of exactly 14 days is already too old.
    if (age < 0 || age >= kCheckFileLifetime) return std::nullopt;
  }
  const auto text = read_text_file(files.check_file);
  if (!text) return std::nullopt;
  const auto lines = text_lines(*text, true);
  if (lines.size() < 2 || lines[0] != files.fingerprint) return std::nullopt;
  return CheckFile{std::string(lines[1])};
}

// The verdict of a usable line; none (no value) when the card must be checked.
std::optional<GpuVerdict> remembered_verdict(std::string_view line) {
  // The outer optional says whether the line settles the matter, the inner one whether the card is
  // used. `std::in_place` is needed to build a present outer value around an empty inner one; a
  // plain `std::nullopt` would ask for a new check.
  if (line == "cpu") return std::optional<GpuVerdict>(std::in_place, std::nullopt);
  if (line == "cpu?") return std::nullopt;
  std::vector<std::string_view> items;
  for (std::string_view rest = line;;) {
    const auto comma = rest.find(',');
    items.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (items.size() < 3) return std::nullopt;
  const auto level = read_u8(items[0]);
  if (!level) return std::nullopt;
  // "3,fp16,meta" gives level 3 with both switches on. Any other word in the second or third place
  // turns that switch off.
  return GpuVerdict{lq::ai::RestoreSettings{items[1] == "fp16", items[2] == "meta", *level}};
}

// The same 32 bits are shown twice, as Windows status codes are easier to recognise in hex: -1
// becomes "-1 / 0xFFFFFFFF".
std::string exit_text(const std::optional<int>& code) {
  if (!code) return "none (crashed or timed out)";
  return fmt::format("{} / 0x{:08X}", *code, static_cast<std::uint32_t>(*code));
}

// The child's error lines in the program's log, without colour sequences; at most 40.
void echo_child_errors(std::string_view err) {
  int echoed = 0;
  for (std::string_view raw : text_lines(err, true)) {
    std::string line(raw);
    for (const std::string_view colour : {"\x1b[1;31m", "\x1b[0;93m", "\x1b[m"})
      for (auto at = line.find(colour); at != std::string::npos; at = line.find(colour)) line.erase(at, colour.size());
    const std::string_view text = trim(line);
    if (text.empty()) continue;
    // Blank lines are skipped before this test, so they do not use up the 40.
    if (echoed == 40) break;
    log_line(fmt::format("[ai]   check: {}", text));
    ++echoed;
  }
}

// Runs the child until it passes, fails for good, goes past the last way or has used up its runs.
// `step` is the way the next child starts from.
GpuVerdict run_check(RestoreKind kind, AiState* ai, const GpuCheckSystem& system) {
  const std::string_view name = lq::ai::restore_kind_text(kind);
  std::uint32_t step = 0, runs = 0;
  bool first_try = false;
  while (true) {
    if (runs >= kMaxRuns) return std::nullopt;
    const auto folder = ai_models_folder(ai);
    if (!folder || !system.program) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    log_line(fmt::format("[ai] {} graphics-card check: starting{} (once per app / model update, up to 2 minutes)", name,
                         step != 0 ? fmt::format(" again from way {}", step + 1) : std::string()));
    const std::uint32_t started_at = step;
    auto child = system.run({system.program->string(), "--probe-denoise", folder->string(), std::string(name),
                             std::to_string(step)},
                            kChildLimit, kDrainLimit);
    if (!child) return std::nullopt;
    // After this flip, true means that a reset at the starting way is the first there and earns a
    // repeat; false means the repeat has been used.
    first_try = !first_try;
    ++runs;
    if (!child->err_closed)
      child->err = "(the check did not close its output — it may still be stuck in the graphics driver)";
    // Output that was never closed may be cut short, so none of it is used. Even exit code 0 then
    // ends in the processor verdict.
    if (!child->out_closed) child->out.clear();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

    GpuVerdict passed;
    std::optional<std::uint8_t> lost;
    std::string outcome = "failed — AI Denoise will use the CPU";
    if (child->exit_code == 0) {
      if (const auto level = report_value(child->out, "LEVEL=")) {
        // The two switches treat a missing line differently: FP16 is on only when reported as 1,
        // META is off only when reported as 0.
        passed = lq::ai::RestoreSettings{report_value(child->out, "FP16=") == std::optional<std::uint8_t>(1),
                                         report_value(child->out, "META=") != std::optional<std::uint8_t>(0), *level};
        outcome = fmt::format("ok, {}", lq::ai::gpu_setting_labels(*passed));
      }
    } else if (child->exit_code == 5) {
      lost = report_value(child->out, "LOST=");
      if (lost) outcome = "the graphics driver reset the card — checking again";
    }
    log_line(fmt::format("[ai] {} graphics-card check: {} ({} ms, exit {})", name, outcome, ms,
                         exit_text(child->exit_code)));
    // Keeps the child's output in full, unlike the log, which gets a limited number of error
    // lines.
    if (const char* local = std::getenv("LOCALAPPDATA"))
      write_text_file(fs::path(local) / "Lumaquill" / fmt::format("gpu-check-{}.log", name),
                      fmt::format("exit {} after {} ms\n{}\n{}",
                                  child->exit_code ? fmt::format("Some({})", *child->exit_code) : "None", ms,
                                  child->out, child->err));
    echo_child_errors(child->err);

    if (passed) return passed;
    if (!lost) return std::nullopt;
    // A reset at a way other than the starting one is that way's first. For example, a run from 0
    // that reports LOST=2 is followed by a run from 2; LOST=2 again moves on to 3, and LOST=3 from
    // there repeats 3 once.
    first_try = first_try || *lost != started_at;
    step = first_try ? *lost : *lost + 1u;
    if (step > kLastStep) return std::nullopt;
    std::this_thread::sleep_for(system.retry_wait);
  }
}

}  // namespace

GpuCheckSystem default_gpu_check_system() {
  GpuCheckSystem system;
  system.program = program_file();
  system.run = run_program_limited;
  system.card_route = lq::ai::runtime_has_card_route;
  return system;
}

// Must stay in step with `remembered_verdict`, which reads this line back. The question mark marks
// a processor verdict that the next call has to check again.
std::string verdict_line(const GpuVerdict& verdict, bool confirmed_cpu) {
  if (!verdict) return confirmed_cpu ? "cpu" : "cpu?";
  return fmt::format("{},{},{}", verdict->level, verdict->fp16 ? "fp16" : "fp32",
                     verdict->metacommands ? "meta" : "nometa");
}

// A matching line whose value is not a valid number is passed over and the search goes on:
// "LEVEL=x" followed by "LEVEL= 3" gives 3.
std::optional<std::uint8_t> report_value(std::string_view text, std::string_view name) {
  for (const std::string_view line : text_lines(text, true))
    if (line.starts_with(name))
      if (const auto value = read_u8(trim(line.substr(name.size())))) return value;
  return std::nullopt;
}

// Without `files` nothing is remembered and each call runs the check.
GpuVerdict check_ai_gpu(const std::optional<GpuCheckFiles>& files, RestoreKind kind, AiState* ai,
                        const GpuCheckSystem& system) {
  const std::string_view name = lq::ai::restore_kind_text(kind);
  if (files) {
    std::error_code ec;
    // A leftover marker overrules the remembered verdict, however recent. It is removed before the
    // check so that it forces one new check, not one at every call.
    if (fs::exists(files->running_marker, ec)) {
      log_line(fmt::format("[ai] the last run on the graphics card did not finish — checking the card again ({})",
                           files->check_file.string()));
      fs::remove(files->running_marker, ec);
    } else if (const auto file = read_check_file(*files, true)) {
      if (const auto verdict = remembered_verdict(file->line)) {
        log_line(fmt::format("[ai] {} graphics-card check: remembered — {}", name, verdict_text(*verdict)));
        return *verdict;
      }
    }
  }
  // Read before the check: a second processor verdict in a row with the same fingerprint sticks.
  bool was_cpu = false;
  // A first failure writes "cpu?", so the next call checks again; a second failure finds that line
  // and writes "cpu", which then holds until it expires. A pass in between starts the count anew.
  if (files)
    if (const auto before = read_check_file(*files, false)) was_cpu = before->line == "cpu" || before->line == "cpu?";
  const GpuVerdict verdict = run_check(kind, ai, system);
  if (files)
    write_text_file(files->check_file, fmt::format("{}\n{}\n", files->fingerprint, verdict_line(verdict, was_cpu)));
  return verdict;
}

}  // namespace lq::app
