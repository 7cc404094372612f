// The graphics-card check of a restore model: processor references for two test pictures, then
// every setting in turn until one gives the same pictures, then the half-precision model.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "lq/ai/gpu_check.h"
#include "lq/ai/log.h"
#include "lq/ai/restore.h"

namespace lq::ai {
namespace {

using Clock = std::chrono::steady_clock;
// One picture of three 384 × 384 planes, 442,368 floats in all, in the plane-after-plane order
// that restore_test_picture writes.
constexpr std::int64_t kShape[] = {1, 3, 384, 384};

long long whole_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Changes only a to z and leaves other bytes alone, so the result does not depend on the locale.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The error text is searched in upper case, so a code printed as 887a0005 is found too. The codes
// in the list must therefore be written in capitals.
bool names_lost_device(std::string_view error) {
  const std::string up = upper_ascii(error);
  for (const char* code :
       {"887A0005", "887A0006", "887A0007", "887A0020", "DEVICE_REMOVED", "DEVICE_HUNG", "DEVICE_RESET"})
    if (up.find(code) != std::string::npos) return true;
  return false;
}

// The larger of two figures; a NaN does not replace a number.
template <class T>
T larger(T a, T b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::max(a, b);
}

}  // namespace

// Both pictures come from a fixed xorshift sequence, so each run of the check sees identical
// input. The seed must not be zero, since xorshift would then give only zeros. Any value of
// `which` other than 0 gives the second picture.
std::vector<float> restore_test_picture(int which) {
  std::uint32_t x = which == 0 ? 625341585u : 2654435769u;
  const auto draw = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // Maps a 32-bit draw to about -a/2 to a/2. With a = 0.08 a draw of 0 gives -0.04 and one of 2^31
  // gives 0.
  const auto noise = [](std::uint32_t s, float a) { return ((static_cast<float>(s) * 0x1p-32f) + (-0.5f)) * a; };
  const auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  std::vector<float> pic(kPartValues);
  constexpr std::size_t plane = kPartSize * kPartSize;
  for (std::size_t y = 0; y < kPartSize; ++y) {
    for (std::size_t xx = 0; xx < kPartSize; ++xx) {
      // Three draws for every pixel, in red, green, blue order. Changing their number or order
      // changes all the pixels that follow.
      const std::uint32_t s1 = draw(), s2 = draw(), s3 = draw();
      const float fx = static_cast<float>(xx), fy = static_cast<float>(y);
      float r, g, b;
      if (which == 0) {
        // A chequerboard of 48-pixel squares in blue: at x = 50, y = 10 the sum is 1 + 0, which is
        // odd, so the base is 0.7.
        const float c = ((xx / 48 + y / 48) % 2 == 0) ? 0.3f : 0.7f;
        r = ((fx / 384.0f) * 0.8f + 0.1f) + noise(s1, 0.08f);
        g = ((fy / 384.0f) * 0.8f + 0.1f) + noise(s2, 0.08f);
        b = c + noise(s3, 0.08f);
      } else {
        // t rises along the diagonal from 0 to 766/768, which gives smooth slopes with faint
        // noise; red goes from 0.3 to nearly 0.55. It tests flat areas where the first picture
        // tests hard edges.
        const float t = (fx + fy) / 768.0f;
        r = (t * 0.25f + 0.3f) + noise(s1, 0.006f);
        g = (t * 0.15f + 0.45f) + noise(s2, 0.006f);
        b = (t * 0.049999997f + 0.75f) + noise(s3, 0.006f);
      }
      const std::size_t at = y * kPartSize + xx;
      pic[at] = clamp01(r);
      pic[plane + at] = clamp01(g);
      pic[2 * plane + at] = clamp01(b);
    }
  }
  return pic;
}

// Eight settings, from level 3 down to 0, each with metacommands both ways; sharpen tries them off
// first. Positions in this list are what `skip` and the DEVICE_LOST number of check_restore_on_gpu
// count, so reordering changes their meaning: index 2 is level 2 with metacommands off for sharpen
// and on for the others.
std::vector<GpuSetting> gpu_settings_list(RestoreKind kind) {
  std::vector<GpuSetting> list;
  const bool off_first = kind == RestoreKind::sharpen;
  for (const std::uint8_t level : {3, 2, 1, 0}) {
    list.push_back({level, !off_first});
    list.push_back({level, off_first});
  }
  return list;
}

std::string first_line(std::string_view text, std::size_t limit) {
  std::string_view line = text.substr(0, text.find('\n'));
  // A carriage return is dropped only when a newline followed it; one at the very end of the text
  // stays.
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Cut at a character boundary.
  std::size_t n = 0, bytes = 0;
  while (bytes < line.size() && n < limit) {
    const auto c = static_cast<unsigned char>(line[bytes]);
    // The step comes from the lead byte alone, so `limit` counts characters and not bytes. A
    // character cut short at the end of the line can push `bytes` past it, which is why the final
    // substr takes the smaller of the two.
    bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return std::string(line.substr(0, std::min(bytes, line.size())));
}

// A failed run and an output that cannot be read both come back as plain text, so callers handle
// one kind of error.
std::expected<std::vector<float>, std::string> test_run_once(ModelSession& session, std::span<const float> picture) {
  auto outputs = session.run(kShape, picture);
  if (!outputs) return std::unexpected(outputs.error().text);
  return output_as_vec(*outputs);
}

// Runs each picture four times, rejects outputs that are broken in themselves, then measures the
// last output against the processor's reference. The figures returned are the worst over the
// pictures, so one bad picture is enough to fail a setting. Differences are on the 0 to 255 scale.
std::expected<TimedRun, std::string> timed_test_run(ModelSession& session, std::span<const std::vector<float>> pictures,
                                                    std::span<const std::vector<float>> references) {
  TimedRun figures;
  const std::size_t n = std::min<std::size_t>(references.size(), 2);
  for (std::size_t p = 0; p < n && p < pictures.size(); ++p) {
    const auto& picture = pictures[p];
    std::vector<float> output;
    double best = 0.0;
    for (int run = 0; run < 4; ++run) {
      const auto t0 = Clock::now();
      auto out = test_run_once(session, picture);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!out) return std::unexpected(out.error());
      // Run 0 is a warm-up and does not count towards the time; the best of the other three does.
      // Times of 90, 12, 10 and 11 ms give 10.
      if (run == 1 || (run > 1 && ms < best)) best = ms;
      output = std::move(*out);
    }
    // Must come before the comparison, which indexes the output up to kPartValues.
    if (output.size() != kPartValues) return std::unexpected(fmt::format("unexpected output size {}", output.size()));
    const auto bad = std::count_if(output.begin(), output.end(), [](float v) { return !std::isfinite(v); });
    if (bad > 0) return std::unexpected(fmt::format("{} output values are not numbers (NaN/inf)", bad));
    double in_sum = 0.0, out_sum = 0.0;
    for (const float v : picture) in_sum += v;
    for (const float v : output) out_sum += v;
    const double in_mean = in_sum / static_cast<double>(picture.size());
    const double out_mean = out_sum / static_cast<double>(kPartValues);
    // A restore should keep the overall brightness, so a mean that moves by more than 0.05 of the
    // 0 to 1 range is a wrong result whatever the reference says. An all-black output for an input
    // of mean 0.5 is stopped here.
    if (std::fabs(out_mean - in_mean) > 0.05)
      return std::unexpected(fmt::format("wrong result: mean {:.3f} for an input of mean {:.3f}", out_mean, in_mean));
    const auto& ref = references[p];
    float max = 0.0f;
    double sum = 0.0;
    for (std::size_t i = 0; i < std::min(ref.size(), kPartValues); ++i) {
      const float d = std::fabs(output[i] - ref[i]);
      // A NaN difference is left out of the maximum but still enters the sum, so it makes this
      // picture's mean NaN instead of vanishing.
      if (!std::isnan(d) && d > max) max = d;
      sum += d;
    }
    const float max255 = max * 255.0f;
    // A difference of 0.01 in every value gives a mean of 2.55.
    const double mean255 = ref.empty() ? 0.0 : sum / static_cast<double>(kPartValues) * 255.0;
    figures.max = p == 0 ? max255 : larger(figures.max, max255);
    figures.mean = p == 0 ? mean255 : larger(figures.mean, mean255);
    figures.ms_per_part = p == 0 ? best : larger(figures.ms_per_part, best);
  }
  return figures;
}

// Asking the engine for the graphics card can still yield a session on the processor. Such a
// session would be compared with its own kind and tell nothing about the card, so it counts as a
// failure. Setting LQ_PROBE_ON_CPU, to any value, lets it through.
std::expected<AiSession, std::string> open_on_gpu_only(const AiEngine& engine, const ModelSource& source,
                                                       std::uint8_t level, bool metacommands) {
  auto session = engine.open(source, true, level, metacommands);
  if (!session) return session;
  if (session->on_cpu() && std::getenv("LQ_PROBE_ON_CPU") == nullptr)
    return std::unexpected(std::string("opened on the CPU, not the graphics card"));
  return session;
}

// Takes the first setting whose pictures agree with the processor's, starting at index `skip` of
// gpu_settings_list. A `skip` at or past the end tries nothing and ends in the "any setting"
// error, though the references are still computed first.
std::expected<RestoreSettings, std::string> check_restore_on_gpu(const AiEngine& engine, RestoreKind kind,
                                                                 unsigned skip) {
  if (!engine.fp32_source(kind).present())
    return std::unexpected(fmt::format("The {} model is not installed.", restore_kind_label(kind)));
  const std::vector<std::vector<float>> pictures{restore_test_picture(0), restore_test_picture(1)};

  std::vector<std::vector<float>> references;
  {
    const auto t0 = Clock::now();
    auto cpu = engine.open(engine.fp32_source(kind), false, 3, true);
    if (!cpu) return std::unexpected(cpu.error());
    for (const auto& pic : pictures) {
      auto out = test_run_once(*cpu->session, pic);
      if (!out) return std::unexpected(out.error());
      references.push_back(std::move(*out));
    }
    log_line(fmt::format("CPU reference: {} ms", whole_ms(t0)));
  }

  const auto list = gpu_settings_list(kind);
  std::optional<GpuSetting> passing;
  double passing_ms = 0.0;
  for (std::size_t n = skip; n < list.size(); ++n) {
    const GpuSetting s = list[n];
    const std::string label = fmt::format("level {}, metacommands {}", s.level, s.metacommands ? "on" : "off");
    const auto t0 = Clock::now();
    // Only a placeholder; one of the two branches below replaces it. The session lives no longer
    // than that if statement, so it is gone before the next setting opens its own.
    std::expected<TimedRun, std::string> run = std::unexpected(std::string());
    if (auto session = open_on_gpu_only(engine, engine.fp32_source(kind), s.level, s.metacommands))
      run = timed_test_run(*session->session, pictures, references);
    else run = std::unexpected(session.error());
    if (run) {
      // Both limits must hold: the maximum catches a few badly wrong values that a mean would
      // hide, and the mean catches a small error spread over the picture.
      if (run->max <= kAgreeMax && run->mean <= kAgreeMean) {
        log_line(fmt::format("{}: ok ({} ms, {} ms per part, max {:.2f} / mean {:.3f} from the CPU)", label,
                             whole_ms(t0), run->ms_per_part, run->max, run->mean));
        passing = s;
        passing_ms = run->ms_per_part;
        break;
      }
      log_line(fmt::format("{}: wrong picture — differs from the CPU by max {:.1f} / mean {:.2f} (of 255)", label,
                           run->max, run->mean));
      continue;
    }
    log_line(fmt::format("{}: failed ({} ms): {}", label, whole_ms(t0), first_line(run.error(), 400)));
    // A lost device stops the whole check, and no further setting is tried after it. The number is
    // an index into the full list, on the same count as `skip`: after DEVICE_LOST=2, a call with
    // skip = 3 continues behind the setting that failed.
    if (names_lost_device(run.error())) return std::unexpected(fmt::format("DEVICE_LOST={}", n));
  }
  if (!passing)
    return std::unexpected(std::string("the graphics card did not give the same picture as the CPU in any setting"));

  RestoreSettings result{false, passing->metacommands, passing->level};
  // The half-precision model is tried only at the setting that passed. If it fails or differs, the
  // result stays at full precision and the check still succeeds.
  if (engine.fp16_source(kind).present()) {
    std::expected<TimedRun, std::string> run = std::unexpected(std::string());
    if (auto session = open_on_gpu_only(engine, engine.fp16_source(kind), passing->level, passing->metacommands))
      run = timed_test_run(*session->session, pictures, references);
    else run = std::unexpected(session.error());
    if (!run) {
      log_line(fmt::format("fp16: failed: {}", first_line(run.error(), 400)));
    } else {
      const bool agrees = run->max <= kAgreeMax && run->mean <= kAgreeMean;
      // It must save more than a tenth of the time to be chosen: against 50 ms per part it has to
      // stay below 45.
      const bool faster = passing_ms * 0.9 > run->ms_per_part;
      log_line(fmt::format("fp16: {} ms per part, difference max {:.2f} / mean {:.3f} (of 255) — {}", run->ms_per_part,
                           run->max, run->mean,
                           !agrees  ? "not used (differs)"
                           : faster ? "used"
                                    : "not used (not faster)"));
      result.fp16 = agrees && faster;
    }
  }
  return result;
}

}  // namespace lq::ai
