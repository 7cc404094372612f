// Tiled AI restoration: sessions per kind, the parts, their blending and the result.
#include "lq/ai/restore.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lq/ai/log.h"
#include "lq/core/buffer.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "restore_run.h"

namespace lq::ai {
namespace {

// Restores an image by running a model over overlapping square parts and blending the results. For
// each part, the source is copied into planar floats with mirrored borders, passed through the
// checked part step, and added to a weighted sum; at the end each sum is divided by its weight and
// written as 16-bit pixels. The model session lives in a slot per kind, which stays locked for the
// whole run and keeps the session for the next one. Sessions of kinds not used lately are closed
// before a new one is opened.
constexpr std::int64_t kPart = static_cast<std::int64_t>(kPartSize);
// Values in one colour channel of a part; channel c of a planar part starts at c * kPlane.
constexpr std::size_t kPlane = kPartSize * kPartSize;
// Used when no card is wanted, and also recorded in the slot when a card was asked for but the
// session opened on the CPU.
constexpr RestoreSettings kCpuSettings{false, true, 3};

// Reflects an index into 0..n-1 without repeating the edge pixel. For n = 5 the period is 8, so -1
// becomes 7 and then 1, while 5 becomes 3. Any distance outside works, which matters when the
// image is smaller than the border of a part. A length of 0 or 1 returns 0, since the period would
// not be positive.
std::size_t mirror(std::int64_t p, std::size_t n) {
  if (n <= 1) return 0;
  const std::int64_t period = 2 * static_cast<std::int64_t>(n) - 2;
  std::int64_t q = p % period;
  // The remainder of a negative number is negative or zero in C++, so it is shifted into
  // 0..period-1 first.
  if (q < 0) q += period;
  return static_cast<std::size_t>(q < static_cast<std::int64_t>(n) ? q : period - q);
}

// Edge weights of a part position: the outer 8 dropped, the next 24 fading in.
const std::array<float, kPartSize>& edge_weights() {
  static const std::array<float, kPartSize> table = [] {
    std::array<float, kPartSize> t{};
    for (std::size_t i = 0; i < kPartSize; ++i) {
      const std::size_t m = std::min(i, kPartSize - 1 - i);
      // The distance m to the nearer edge gives 0 up to 7, 0.5/24 at 8, 23.5/24 at 31 and 1 from
      // 32 on. The weights of overlapping parts need not add up to 1, because the summed weight is
      // divided out later.
      t[i] = m < 8 ? 0.0f : std::min(1.0f, (static_cast<float>(m) - 8.0f + 0.5f) / 24.0f);
    }
    return t;
  }();
  return table;
}

std::string describe_run(bool gpu, const RestoreSettings& s) {
  return gpu ? fmt::format("graphics card if possible, {}", gpu_setting_labels(s)) : std::string("CPU");
}

// Closes the sessions of kinds that dropped out of the two most recent ones.
void close_older_sessions(AiEngine& engine, RestoreKind kind) {
  auto recent = engine.recent_kinds.lock();
  if (!recent) return;
  std::vector<std::string_view> closed;
  if (auto dropped = note_recent_kind(*recent, kind, 2)) {
    for (const RestoreKind other : *dropped) {
      // The caller already holds the lock of its own slot, so waiting here for another could
      // deadlock two runs. A slot that can't be had at once goes back on the list and is tried
      // again by a later call, so the list may hold more than two kinds for a while.
      auto slot = engine.restore_slots[index_of(other)].try_lock();
      if (!slot || !*slot) {
        recent->push_back(other);
        continue;
      }
      if ((*slot)->session) {
        (*slot)->session.reset();
        closed.push_back(restore_kind_text(other));
      }
    }
  }
  if (!closed.empty())
    log_line(
        fmt::format("[ai] {}: closed {} to free graphics memory", restore_kind_text(kind), fmt::join(closed, ", ")));
}

// Adds a part to the running sums, ignoring what falls outside the image. Each part row maps to a
// different image row, so the parallel rows never write to the same element; two parts must not be
// blended at the same time, though.
void blend_part(std::span<const float> output, std::int64_t x0, std::int64_t y0, std::size_t width, std::size_t height,
                std::span<float> acc, std::span<float> weight) {
  const auto& w = edge_weights();
  const std::size_t plane = width * height;
  lq::par::for_rows(kPartSize, [&](std::size_t l) {
    const std::int64_t y = y0 + static_cast<std::int64_t>(l);
    if (y < 0 || y >= static_cast<std::int64_t>(height) || w[l] == 0.0f) return;
    for (std::size_t k = 0; k < kPartSize; ++k) {
      const std::int64_t x = x0 + static_cast<std::int64_t>(k);
      if (x < 0 || x >= static_cast<std::int64_t>(width)) continue;
      const float pw = w[l] * w[k];
      if (pw == 0.0f) continue;
      const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
      // Both sides are planar, but with different strides: the sums use the image's plane size and
      // the output uses the part's.
      for (std::size_t c = 0; c < 3; ++c) acc[c * plane + at] += pw * output[c * kPlane + l * kPartSize + k];
      weight[at] += pw;
    }
  });
}

std::uint16_t compose_value(float acc, float weight) {
  float v = acc / weight;
  // Clamping does not remove a NaN, and converting one to an integer is undefined, so it becomes 0
  // here. Infinities are handled by the clamp.
  if (std::isnan(v)) return 0;
  // Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 32767.5, then 32768.
  v = std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f;
  v = std::clamp(v, 0.0f, 65535.0f);
  return static_cast<std::uint16_t>(v);
}

}  // namespace

// Starts begin at -32 and advance by 320 until start + 352 reaches the length. A length of 320
// needs only -32, and 1000 gives -32, 288, 608 and 928. There is at least one start, even for
// length 0.
std::vector<std::int64_t> part_starts(std::size_t length) {
  std::vector<std::int64_t> starts{-32};
  while (starts.back() + 352 < static_cast<std::int64_t>(length)) starts.push_back(starts.back() + 320);
  return starts;
}

// Moves the kind to the front, removing its earlier entry so it is listed once, and returns those
// cut off beyond the limit. With keep 2, adding C to [A, B] leaves [C, A] and returns [B].
std::optional<std::vector<RestoreKind>> note_recent_kind(std::vector<RestoreKind>& list, RestoreKind kind,
                                                         std::size_t keep) {
  std::erase(list, kind);
  list.insert(list.begin(), kind);
  if (list.size() <= keep) return std::nullopt;
  std::vector<RestoreKind> cut(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
  list.resize(keep);
  return cut;
}

void fill_part_input(std::span<const std::uint16_t> source, std::size_t width, std::size_t height, std::int64_t x0,
                     std::int64_t y0, std::span<float> part) {
  std::array<std::size_t, kPartSize> cols{};
  // The column mapping is the same for each row, so it is worked out once and then only read by
  // the parallel rows.
  for (std::size_t k = 0; k < kPartSize; ++k) cols[k] = mirror(x0 + static_cast<std::int64_t>(k), width);
  lq::par::for_rows(kPartSize, [&](std::size_t l) {
    const std::size_t sy = mirror(y0 + static_cast<std::int64_t>(l), height);
    const std::uint16_t* row = source.data() + sy * width * 3;
    for (std::size_t c = 0; c < 3; ++c) {
      float* out = part.data() + c * kPlane + l * kPartSize;
      for (std::size_t k = 0; k < kPartSize; ++k) out[k] = static_cast<float>(row[cols[k] * 3 + c]) / 65535.0f;
    }
  });
}

std::expected<RestoreResult, std::string> restore_tiled(AiEngine& engine, RestoreKind kind,
                                                        std::span<const std::uint16_t> source, std::size_t width,
                                                        std::size_t height, std::optional<RestoreSettings> settings,
                                                        const RestoreProgress& progress, const CancelQuery& cancelled) {
  const std::string_view label = restore_kind_label(kind);
  const std::string_view name = restore_kind_text(kind);
  // The fp32 model is required even when fp16 is wanted, since it is the one used whenever fp16 is
  // absent or switched off.
  if (!engine.fp32_source(kind).present()) return std::unexpected(fmt::format("The {} model is not installed.", label));
  const auto started = std::chrono::steady_clock::now();

  const bool gpu = settings.has_value() && engine.use_gpu;
  RestoreSettings run = gpu ? *settings : kCpuSettings;
  if (gpu && !engine.fp16_source(kind).present()) run.fp16 = false;

  auto slot = engine.restore_slots[index_of(kind)].lock();
  if (!slot) return std::unexpected(fmt::format("{} is busy", label));
  close_older_sessions(engine, kind);

  if (slot->session) {
    // A card run reuses only a card session with equal settings, so a session that fell back to
    // the CPU is reopened. A CPU run takes any CPU session.
    const bool keep = gpu ? (!slot->session->on_cpu() && slot->settings == run) : slot->session->on_cpu();
    if (!keep) slot->session.reset();
  }
  if (!slot->session) {
    log_line(fmt::format("[ai] {}: opening the model ({})", name, describe_run(gpu, run)));
    const ModelSource& src = run.fp16 ? engine.fp16_source(kind) : engine.fp32_source(kind);
    auto opened = engine.open(src, gpu, run.level, run.metacommands);
    if (!opened) return std::unexpected(opened.error());
    // Records what was really opened, so the comparison on the next run does not mistake a CPU
    // fallback for the requested card settings.
    slot->settings = opened->on_cpu() ? kCpuSettings : run;
    slot->session = std::move(*opened);
  }
  log_line(fmt::format("[ai] {}: {}×{} on {}", name, width, height, slot->session->device));
  if (source.size() != width * height * 3 || width == 0 || height == 0)
    return std::unexpected(fmt::format("{}: unexpected image size", label));

  const std::size_t plane = width * height;
  // Zeroed in parallel: big fresh buffers are cheaper to fault in on many threads.
  lq::Floats acc(lq::checked_mul(plane, 3)), weight(plane);
  lq::par::for_rows(height, [&](std::size_t y) {
    for (std::size_t c = 0; c < 3; ++c) std::fill_n(acc.data() + c * plane + y * width, width, 0.0f);
    std::fill_n(weight.data() + y * width, width, 0.0f);
  });
  const auto xs = part_starts(width), ys = part_starts(height);
  const std::size_t total = xs.size() * ys.size();
  if (kind == RestoreKind::sharpen) (void)retry_noise();
  detail::RunChecks checks;
  std::vector<double> changes;
  std::vector<float> input(kPartValues);
  std::size_t done = 0;
  for (const std::int64_t y0 : ys) {
    for (const std::int64_t x0 : xs) {
      // Cancelling takes effect between parts; a part already running is finished first, and the
      // partial sums are dropped.
      if (cancelled && cancelled()) return std::unexpected(fmt::format("{} cancelled", label));
      fill_part_input(source, width, height, x0, y0, input);
      // The part step receives the slot by mutable reference, so the session is checked again
      // before each part.
      if (!slot->session) return std::unexpected(fmt::format("{}: no model", label));
      auto part = detail::part_step(engine, *slot, kind, input, {done + 1, x0, y0}, checks);
      if (!part) return std::unexpected(part.error());
      changes.push_back(part->change);
      blend_part(part->output, x0, y0, width, height, acc, weight);
      ++done;
      if (done == 1 || done % 10 == 0 || done == total) log_line(fmt::format("[ai] {}: part {}/{}", name, done, total));
      if (progress) progress(done, total);
    }
  }
  if (!changes.empty()) {
    // Ordering by key rather than by plain < matters because a NaN would break the strict ordering
    // std::sort relies on.
    std::sort(changes.begin(), changes.end(),
              [](double a, double b) { return lq::total_order_key(a) < lq::total_order_key(b); });
    const std::size_t n = changes.size();
    log_line(fmt::format(
        "[ai] {}: change per part (of 255) — median {:.2f}, 99% {:.2f}, max {:.2f}; unusual parts: {}, redone on the "
        "CPU: {}, blew up: {} (left unsharpened: {})",
        name, changes[n / 2], changes[std::min(n - 1, n * 99 / 100)], changes.back(), checks.unusual, checks.wrong,
        checks.blew_up, checks.left_unsharpened));
  }
  RestoreResult result;
  result.pixels = Samples16(plane * 3);
  lq::par::for_rows(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = y * width + x;
      // Pixels that received no weight keep their source value, which also avoids dividing by
      // zero.
      for (std::size_t c = 0; c < 3; ++c)
        result.pixels[at * 3 + c] = weight[at] > 0.0f ? compose_value(acc[c * plane + at], weight[at])
                                                      : source[at * 3 + c];
    }
  });
  result.device = slot->session ? slot->session->device : std::string(kDeviceCpu);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.parts = total;
  return result;
}

}  // namespace lq::ai
