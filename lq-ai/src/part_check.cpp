// The checks of every restore part: the model run with the switch to the processor, the part
// change, retries of blown-up sharpen parts and cross-checks of unusual graphics-card parts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lq/ai/log.h"
#include "lq/core/files/write.h"
#include "restore_run.h"

namespace lq::ai {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kShape[] = {1, 3, 384, 384};
// The same values that engine.open gets for a processor session in this file: full precision,
// metacommands on, level 3. Change them together, or the slot's settings no longer describe its
// session.
constexpr RestoreSettings kCpuSettings{false, true, 3};
// Limits only the log lines; the counters in RunChecks go on past it.
constexpr std::size_t kLoggedParts = 12;

// Normal noise by the Box-Muller formula from an xorshift sequence, with a spread of one step of
// 255, or two when doubled. The seed must not be zero, or each draw would be zero.
std::vector<float> gaussian_list(std::uint64_t seed, bool doubled) {
  std::uint64_t x = seed;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<float> out(kPartValues);
  for (auto& v : out) {
    const std::uint64_t s1 = next(), s2 = next();
    // The added half keeps u1 above zero, where the logarithm would be infinite; a draw of 0 gives
    // 0.5 × 2^-53.
    const double u1 = (static_cast<double>(s1 >> 11) + 0.5) * 0x1p-53;
    const double u2 = (static_cast<double>(s2 >> 11) + 0.5) * 0x1p-53;
    const float g = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
    v = doubled ? (g + g) / 255.0f : g / 255.0f;
  }
  return out;
}

// One run of a session on a part; the run's or the reading's text on failure.
struct RunError {
  bool tensor = false;
  std::string text;
};
std::expected<std::vector<float>, RunError> run_part(ModelSession& session, std::span<const float> input) {
  auto outputs = session.run(kShape, input);
  if (!outputs)
    return std::unexpected(RunError{outputs.error().stage == RunFailure::Stage::tensor, outputs.error().text});
  auto values = output_as_vec(*outputs);
  if (!values) return std::unexpected(RunError{false, values.error()});
  return std::move(*values);
}

// A run output shorter than a part, or holding a value that is not a finite number, cannot be
// blended: it fails like a run (the graphics card then hands over to the processor).
std::expected<std::vector<float>, RunError> run_full_part(ModelSession& session, std::span<const float> input) {
  auto out = run_part(session, input);
  if (!out) return out;
  // A longer output is accepted. Only its first kPartValues values are checked for being finite.
  if (out->size() < kPartValues)
    return std::unexpected(RunError{false, fmt::format("unexpected output size {}", out->size())});
  const auto bad = std::find_if(out->begin(), out->begin() + kPartValues, [](float v) { return !std::isfinite(v); });
  if (bad != out->begin() + kPartValues)
    return std::unexpected(RunError{false, fmt::format("the output holds {} at value {}", *bad, bad - out->begin())});
  return out;
}

// The shortest decimal form that reads back as the same value.
template <class T>
std::string shortest(T v) {
  return fmt::format("{}", v);
}

}  // namespace

// The first figure marks a part as unusual, the second is the change above which it is always
// cross-checked, both as a mean on the 0 to 255 scale. For detail, a change of 30 is unusual but
// may go unchecked later on, while 55 is checked each time while the graphics card runs.
ChangeLimits change_limits(RestoreKind kind) {
  switch (kind) {
    case RestoreKind::sharpen: return {15.0, 30.0};
    case RestoreKind::detail: return {25.0, 50.0};
    default: return {20.0, 40.0};
  }
}

// Only the common length is compared, but the mean is divided by the size of `a`; the floor of 1
// avoids a division by zero when it is empty. A NaN difference misses the maximum and makes the
// mean NaN.
OutputDifference compare_outputs(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float max = 0.0f;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (!std::isnan(d) && d > max) max = d;
    sum += d;
  }
  return {max * 255.0f, sum / static_cast<double>(std::max<std::size_t>(a.size(), 1)) * 255.0};
}

// A NaN mean fails the comparison, so it counts as disagreement.
bool outputs_agree(const OutputDifference& d) { return d.max <= kAgreeMax && d.mean <= kAgreeMean; }

// Mean absolute change on the 0 to 255 scale. Equal inputs give exactly 0.0, which part_step
// relies on when it words its log line.
double part_change(std::span<const float> output, std::span<const float> input) {
  const std::size_t n = std::min({output.size(), input.size(), kPartValues});
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += std::fabs(output[i] - input[i]);
  return sum / static_cast<double>(kPartValues) * 255.0;
}

// Made once, on the first call, from fixed seeds, so a part that is processed again gets the same
// retries. The second list is twice as strong, for parts that the first one did not help.
const std::array<std::vector<float>, 2>& retry_noise() {
  static const std::array<std::vector<float>, 2> lists{gaussian_list(0x9E3779B97F4A7C15ULL, false),
                                                       gaussian_list(0x3C6EF372FE94F82BULL, true)};
  return lists;
}

// Takes the first variable that is set and not empty. The folder is created if needed, and nullopt
// means there is no place to save, which save_part_tensors accepts silently.
std::optional<std::filesystem::path> user_data_folder() {
  fs::path base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v) base = v;
  else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = fs::path(h) / ".local" / "share";
  else return std::nullopt;
  std::error_code ec;
  // Its error is ignored because mkdir below fails too when the base is not there.
  fs::create_directories(base, ec);
  const fs::path folder = base / "Lumaquill";
  // An existing name is no failure yet; the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Our own real folder, not a planted link or someone else's.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  // Takes away access for group and others on a folder that already existed: 0755 & 077 is 055, so
  // it is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

namespace {

// `values` at `target`, through a temporary of its own flushed to disk, readable by this user alone.
bool save_values(const fs::path& target, std::span<const float> values) {
  const auto* bytes = reinterpret_cast<const char*>(values.data());  // little-endian machine
  const std::size_t size = values.size_bytes();
  auto written = core::write_file_safely(target.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
    // The mode is set before the first byte is written, so the values are at no time readable by
    // others.
    if (::fchmod(::fileno(f), 0600) != 0 || (size > 0 && std::fwrite(bytes, 1, size, f) != size))
      return std::unexpected(core::os_error_text(errno));
    return {};
  });
  return written.has_value();
}

}  // namespace

// A help for later checking, so any failure just returns without a word and the restore goes on.
// The files hold bare 32-bit floats without a header.
void save_part_tensors(std::string_view short_name, std::size_t part, std::span<const float> input,
                       std::span<const float> output) {
  const auto folder = user_data_folder();
  if (!folder) return;
  const fs::path in = *folder / fmt::format("{}-part{}-in.f32", short_name, part);
  const fs::path out = *folder / fmt::format("{}-part{}-out.f32", short_name, part);
  if (!save_values(in, input.first(std::min(input.size(), kPartValues))) || !save_values(out, output)) return;
  log_line(fmt::format("[ai] {}: saved part {} for checking: {}", short_name, part, in.string()));
}

namespace detail {

// Processes one part: run it, retry it if sharpening blew it up, and cross-check it if it changed
// unusually. `slot` and `checks` carry over from part to part, so a move to the processor lasts
// for later parts on the same slot. `input` must hold at least kPartValues values, since the
// retries index it that far.
std::expected<PartOutcome, std::string> part_step(AiEngine& engine, RestoreSlotState& slot, RestoreKind kind,
                                                  std::span<const float> input, const PartPlace& place,
                                                  RunChecks& checks) {
  const std::string_view name = restore_kind_text(kind);
  const std::string_view label = restore_kind_label(kind);
  const ChangeLimits limits = change_limits(kind);

  // 1-2. The run, moving to the processor when the graphics card fails.
  std::vector<float> output;
  // Goes round at most twice: a failure on the graphics card swaps the session and repeats the
  // same part, and a failure on the processor returns.
  for (;;) {
    auto out = run_full_part(*slot.session->session, input);
    if (out) {
      output = std::move(*out);
      break;
    }
    if (out.error().tensor) return std::unexpected(out.error().text);
    if (slot.session->on_cpu()) return std::unexpected(fmt::format("{} failed: {}", label, out.error().text));
    log_line(fmt::format("[ai] {}: graphics card failed ({}); continuing on the CPU", name, out.error().text));
    auto cpu = engine.open(engine.fp32_source(kind), false, 3, true);
    if (!cpu) return std::unexpected(cpu.error());
    // Session and settings change together, so the slot keeps describing what really runs.
    slot.session = std::move(*cpu);
    slot.settings = kCpuSettings;
  }

  // 3-4. The change, and the retries of a blown-up sharpen part.
  double change = part_change(output, input);
  bool blew_up = false;
  if (kind == RestoreKind::sharpen && change > kBlowUpLimit) {
    blew_up = true;
    ++checks.blew_up;
    const double before = change;
    bool fixed = false;
    std::vector<float> noisy(kPartValues);
    for (const auto& noise : retry_noise()) {
      for (std::size_t i = 0; i < kPartValues; ++i) noisy[i] = input[i] + noise[i];
      auto retry = run_full_part(*slot.session->session, noisy);
      if (!retry) {
        if (retry.error().tensor) return std::unexpected(retry.error().text);
        // A retry that fails to run does not end the restore; the next noise is tried, and if none
        // works the part stays as it was.
        continue;
      }
      // Takes the same noise out again, so only the model's change is left. An input of 0.500 with
      // noise 0.004 that comes out as 0.510 ends as 0.506.
      for (std::size_t i = 0; i < kPartValues; ++i) (*retry)[i] -= noise[i];
      if (part_change(*retry, input) <= kBlowUpLimit) {
        output = std::move(*retry);
        fixed = true;
        break;
      }
    }
    if (!fixed) {
      ++checks.left_unsharpened;
      // With no usable retry the part keeps the photo's own values, so one part is left
      // unsharpened instead of spoiling the picture.
      output.assign(input.begin(), input.end());
    }
    change = part_change(output, input);
    if (checks.blew_up <= kLoggedParts)
      log_line(
          fmt::format("[ai] {}: part {} (at {},{}) blew up ({} of 255) — {}", name, place.number, place.x, place.y,
                      shortest(before),
                      change == 0.0 ? std::string("left unsharpened") : fmt::format("second try ok ({:.1f})", change)));
  }

  // 5-6. Unusual parts, cross-checked against the processor while the graphics card runs.
  if (!blew_up && change > limits.unusual) {
    ++checks.unusual;
    if (checks.unusual <= kLoggedParts)
      log_line(fmt::format("[ai] {}: part {} (at {},{}) changed the photo by {:.1f} of 255 on average — unusual", name,
                           place.number, place.x, place.y, change));
    // After six agreements in a row the graphics card is believed for moderate changes, which
    // saves slow processor runs. For denoise a change of 30 then goes unchecked, while one of 45
    // is still compared.
    if (!slot.session->on_cpu() && (change > limits.always_check || checks.agreements < 6)) {
      // Opened on the first need and kept in `checks`, so later parts reuse it.
      if (!checks.check_session) {
        auto cpu = engine.open(engine.fp32_source(kind), false, 3, true);
        if (!cpu) return std::unexpected(cpu.error());
        checks.check_session = std::move(*cpu);
      }
      auto reference = run_full_part(*checks.check_session->session, input);
      if (!reference) {
        if (reference.error().tensor) return std::unexpected(reference.error().text);
        // Without a reference the doubtful output is not passed on; the restore fails instead.
        return std::unexpected(fmt::format("{} failed: {}", label, reference.error().text));
      }
      const OutputDifference d = compare_outputs(output, *reference);
      if (outputs_agree(d)) {
        log_line(fmt::format("[ai] {}: part {}: the CPU agrees (the change is real)", name, place.number));
        ++checks.agreements;
      } else {
        ++checks.wrong;
        if (checks.wrong <= 2) save_part_tensors(name, place.number, input, output);
        log_line(fmt::format(
            "[ai] {}: part {}: the graphics card was wrong (max {} / mean {:.1f} from the CPU) — using the CPU result",
            name, place.number, shortest(d.max), d.mean));
        output = std::move(*reference);
        // The change is returned with the output, so it has to be measured again for the
        // replacement.
        change = part_change(output, input);
        // `wrong` is not reset by agreements in between, so the third wrong part of the run ends
        // the use of the card, wherever the three lie.
        if (checks.wrong >= 3) {
          log_line(
              fmt::format("[ai] {}: the graphics card got {} parts wrong — finishing on the CPU", name, checks.wrong));
          // Reuses the checking session rather than loading the model again. From here on_cpu() is
          // meant to hold for the slot, so the device name and the settings are changed with it.
          slot.session = std::move(checks.check_session);
          checks.check_session.reset();
          slot.session->device = std::string(kDeviceCpu);
          slot.settings = kCpuSettings;
        }
        // One wrong part ends the trust built up so far, and six new agreements are needed before
        // moderate changes go unchecked again.
        checks.agreements = 0;
      }
    }
  }
  return PartOutcome{std::move(output), change};
}

}  // namespace detail
}  // namespace lq::ai
