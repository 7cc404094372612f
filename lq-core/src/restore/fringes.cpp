// Colour-fringe removal: lateral colour by scaling red and blue about the picture's centre,
// then purple and green fringes beside bright, contrasty edges pulled towards the colour of
// their non-fringe neighbourhood in OKLab.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "lq/core/par.h"
#include "lq/core/render_context.h"
#include "lq/core/restore/fringes.h"
#include "restore_internal.h"

namespace lq::core {
namespace {

// Resamples red and blue about the picture's centre, then weakens colour near two target hues
// beside bright, contrasty edges. remove_fringes drives both stages, and the lateral shift has to
// come first because the OKLab values behind the later statistics are made from its result. For
// each band of rows, fringe_score rates the pixels, extreme_row and box_row do the horizontal half
// of the window statistics, and a loop over rows does the vertical half before a pixel is
// rewritten. fringe_scores, local_extreme and box_sum offer the same scores and folds over whole
// planes.
constexpr float kLowest = -3.4028235e38f;
constexpr float kHighest = 3.4028235e38f;

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }
// (3 − 2x) x² of x limited to 0..1; a non-finite x counts as 0.
double smooth01(double x) {
  const double t = clamp01(x);
  return (3.0 - 2.0 * t) * t * t;
}

// One row of a window fold: dst[x] folds src[x − R .. x + R] (inside the row) in order.
template <class Combine>
void extreme_row(const float* src, float* dst, std::size_t w, std::size_t R, Combine combine, float start) {
  // `start` must be neutral for `combine`, such as kLowest for a maximum. dst is overwritten
  // before src is read, so the two must not overlap.
  std::fill(dst, dst + w, start);
  // Each offset d is applied to the whole row, over just those x for which x + d lies on it. With
  // w = 5 and R = 2, d = -2 covers x = 2..4 and d = 2 covers x = 0..2; an offset as wide as the
  // row covers nothing.
  for (std::ptrdiff_t d = -static_cast<std::ptrdiff_t>(R); d <= static_cast<std::ptrdiff_t>(R); ++d) {
    const std::size_t x0 = d < 0 ? std::min(w, static_cast<std::size_t>(-d)) : 0;
    const std::size_t x1 = d > 0 ? (static_cast<std::size_t>(d) < w ? w - static_cast<std::size_t>(d) : 0) : w;
    for (std::size_t x = x0; x < x1; ++x) dst[x] = combine(dst[x], src[static_cast<std::ptrdiff_t>(x) + d]);
  }
}

// One row of a box sum: differences of running sums kept in doubles.
void box_row(const float* src, float* dst, std::size_t w, std::size_t R) {
  // Kept per thread so that its memory is reused from row to row; every entry used is rewritten on
  // each call.
  thread_local std::vector<double> prefix;
  prefix.resize(w + 1);
  prefix[0] = 0.0;
  for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + static_cast<double>(src[x]);
  // prefix[i] is the sum of the first i values, so the cost does not grow with R. With w = 5 and R
  // = 1, x = 0 gives prefix[2] - prefix[0] (two values) and x = 4 gives prefix[5] - prefix[3].
  for (std::size_t x = 0; x < w; ++x)
    dst[x] = static_cast<float>(prefix[std::min(x + R, w - 1) + 1] - prefix[x >= R ? x - R : 0]);
}

// The rows of the column window of row y: max(y − R, 0) .. min(y + R, h − 1).
std::pair<std::size_t, std::size_t> column_window(std::size_t y, std::size_t h, std::size_t R) {
  // Both ends are inclusive, and h must be at least 1 or h - 1 wraps round.
  return {y >= R ? y - R : 0, std::min(y + R, h - 1)};
}

struct MaxF32 {
  float operator()(float a, float b) const { return max_f32(a, b); }
};
struct MinF32 {
  float operator()(float a, float b) const { return min_f32(a, b); }
};

// Bilinear sample of a single-channel plane w x h at the point the scaled segment reaches.
inline float sample_plane(const float* plane, std::size_t stride, std::size_t w, std::size_t h, double t, double cx,
                          double cy, double ox, double oy, double X, double Y) {
  // X and Y are pixel centres in full-picture coordinates; subtracting the offset and 0.5 turns
  // the scaled point into an index position in this plane. With cx = 100, X = 300.5, t = 0.996 and
  // ox = 0, sx is 299.198, a blend of columns 299 and 300.
  double sx = cx + (X - cx) * t - ox - 0.5;
  double sy = cy + (Y - cy) * t - oy - 0.5;
  // std::clamp would let NaN through, hence the separate test. Points outside the plane take the
  // border value.
  sx = std::isnan(sx) ? 0.0 : std::clamp(sx, 0.0, static_cast<double>(w - 1));
  sy = std::isnan(sy) ? 0.0 : std::clamp(sy, 0.0, static_cast<double>(h - 1));
  const std::size_t x0 = to_index(std::floor(sx), w - 1), y0 = to_index(std::floor(sy), h - 1);
  const std::size_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float fx = static_cast<float>(sx - static_cast<double>(x0));
  const float fy = static_cast<float>(sy - static_cast<double>(y0));
  const auto v = [&](std::size_t x, std::size_t y) { return plane[(y * w + x) * stride]; };
  return (1.0f - fy) * (v(x0, y0) * (1.0f - fx) + v(x1, y0) * fx) + fy * (v(x0, y1) * (1.0f - fx) + v(x1, y1) * fx);
}

// Red and blue resampled from copies of the two planes; green and alpha stay.
void lateral_colour(RgbaImage& image, double red_cyan, double blue_yellow, double cx, double cy, double ox, double oy) {
  // A setting of 1 gives a scale of 0.996: each pixel reads from slightly nearer the centre, which
  // enlarges that colour plane. A setting of 0 samples the pixel's own position.
  const double s_red = 1.0 - red_cyan * 0.004, s_blue = 1.0 - blue_yellow * 0.004;
  const std::size_t w = image.width, h = image.height, n = w * h;
  // The copies are required because rows are rewritten in parallel while samples may come from
  // other rows.
  Floats red(n), blue(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) red[i] = image.pixels[i * 4], blue[i] = image.pixels[i * 4 + 2];
  });
  par::for_rows(h, [&](std::size_t y) {
    float* row = image.row(y);
    const double Y = static_cast<double>(y) + 0.5 + oy;
    for (std::size_t x = 0; x < w; ++x) {
      const double X = static_cast<double>(x) + 0.5 + ox;
      row[x * 4 + 0] = sample_plane(red.data(), 1, w, h, s_red, cx, cy, ox, oy, X, Y);
      row[x * 4 + 2] = sample_plane(blue.data(), 1, w, h, s_blue, cx, cy, ox, oy, X, Y);
    }
  });
}

}  // namespace

// Reads the interleaved pixels directly, so the channel must not be written during the call. The
// image must not be empty, as the index limits are formed from width - 1 and height - 1.
float sample_along_segment(const RgbaImage& image, std::size_t channel, double t, double cx, double cy, double ox,
                           double oy, double X, double Y) {
  check(channel < 4, "sample_along_segment: channel must be 0..3");
  return sample_plane(image.pixels.data() + channel, 4, image.width, image.height, t, cx, cy, ox, oy, X, Y);
}

// Returns the purple score, then the green one, each 0..1: a ramp on chroma multiplied by a window
// around the target hue.
std::pair<float, float> fringe_score(const OkLab& lab, double purple_hue, double green_hue) {
  const double a = lab.a, b = lab.b;
  const double C = finite_or_zero(std::sqrt(a * a + b * b));
  // Near grey the hue angle is unstable, so such colours score 0. The ramp is full from a chroma
  // of 0.045; at 0.03, g and k are both 0.5.
  if (C < 0.015) return {0.0f, 0.0f};
  const double g = clamp01((C - 0.015) / 0.03);
  const double k = (3.0 - 2.0 * g) * g * g;
  const double hue = finite_or_zero(std::atan2(b, a) * 57.29577951308232);
  const auto score = [&](double target, double full, double fade) {
    // Shortest way round the hue circle: hue -170 against target 170 gives fmod(200, 360) - 180 =
    // 20 degrees. Adding 540 keeps the fmod argument from going negative for targets up to 360.
    const double d = finite_or_zero(std::fabs(std::fmod(hue - target + 540.0, 360.0) - 180.0));
    const double t = clamp01((d - full) / fade);
    return static_cast<float>(finite_or_zero(k * (1.0 - (3.0 - 2.0 * t) * t * t)));
  };
  // Purple counts fully within 22.8 degrees of its hue and fades to nothing at 38; at 30.4 it is
  // half. Green fades from 19.2 to 32 degrees.
  return {score(purple_hue, 22.8, 15.2), score(green_hue, 19.2, 12.8)};
}

std::vector<std::pair<float, float>> fringe_scores(std::span<const OkLab> lab, double purple_hue, double green_hue) {
  std::vector<std::pair<float, float>> out(lab.size());
  par::for_chunks(lab.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = fringe_score(lab[i], purple_hue, green_hue);
  });
  return out;
}

// A row pass followed by a column pass gives the extreme over a square of side 2R + 1, clipped at
// the borders. `start` enters both passes, so it must be neutral, and `combine` is called from
// several threads at once.
Floats local_extreme(std::span<const float> plane, std::size_t width, std::size_t height, std::size_t R,
                     float (*combine)(float, float), float start) {
  check(plane.size() == checked_mul(width, height), "Plane dimensions do not match buffer length.");
  Floats tmp(plane.size()), out(plane.size());
  par::for_rows(height, [&](std::size_t y) {
    extreme_row(plane.data() + y * width, tmp.data() + y * width, width, R, combine, start);
  });
  par::for_rows(height, [&](std::size_t y) {
    float* dst = out.data() + y * width;
    std::fill(dst, dst + width, start);
    const auto [r0, r1] = column_window(y, height, R);
    for (std::size_t r = r0; r <= r1; ++r)
      for (std::size_t x = 0; x < width; ++x) dst[x] = combine(dst[x], tmp[r * width + x]);
  });
  return out;
}

// Gives sums, not means: windows clipped at a border hold fewer pixels, so a caller wanting a mean
// must divide by the actual count. Rows use running sums, but columns add up to 2R + 1 rows, so
// the cost still grows with R.
Floats box_sum(std::span<const float> plane, std::size_t width, std::size_t height, std::size_t R) {
  check(plane.size() == checked_mul(width, height), "Plane dimensions do not match buffer length.");
  Floats tmp(plane.size()), out(plane.size());
  par::for_rows(height, [&](std::size_t y) { box_row(plane.data() + y * width, tmp.data() + y * width, width, R); });
  par::for_rows(height, [&](std::size_t y) {
    float* dst = out.data() + y * width;
    std::fill(dst, dst + width, 0.0f);
    const auto [r0, r1] = column_window(y, height, R);
    for (std::size_t r = r0; r <= r1; ++r)
      for (std::size_t x = 0; x < width; ++x) dst[x] += tmp[r * width + x];
  });
  return out;
}

// Works on its own image and hands it back; on cancellation the partly changed image is dropped.
std::expected<RgbaImage, Cancelled> remove_fringes(RgbaImage image, const FringeSettings& settings,
                                                   const RenderContext& context) {
  // The centre and the window size come from the full picture's dimensions, so they do not depend
  // on which part of it this image holds.
  const Region frame = picture_frame(context, image.width, image.height);
  const double Fw = static_cast<double>(frame.full_width), Fh = static_cast<double>(frame.full_height);
  const double ox = static_cast<double>(frame.x), oy = static_cast<double>(frame.y);
  if (settings.red_cyan != 0.0 || settings.blue_yellow != 0.0)
    lateral_colour(image, settings.red_cyan, settings.blue_yellow, Fw * 0.5, Fh * 0.5, ox, oy);
  if (context.cancelled()) return std::unexpected(Cancelled{});
  const double purple = settings.purple_amount, green = settings.green_amount;
  // Written as negated comparisons so that a NaN amount counts as switched off.
  if (!(purple > 0.0) && !(green > 0.0)) return image;

  const std::size_t w = image.width, h = image.height, n = w * h;
  const double r = std::round(std::max(Fw, Fh) / 2000.0);
  // The radius is 3 to 18 pixels. A long side of 6000 gives r = 3 and R = 9, a window 19 pixels
  // wide.
  const std::size_t R = 3 * (r < 1.0 ? 1 : (r > 6.0 ? 6 : to_size(r)));

  std::vector<OkLab, lq::DefaultInitAllocator<OkLab>> lab(n);
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = image.pixels.data() + i * 4;
      lab[i] = oklab_from_linear(p[0], p[1], p[2]);
    }
  });
  if (context.cancelled()) return std::unexpected(Cancelled{});

  // The window statistics run in bands of rows, each with R rows of the picture above and below:
  // row passes over the band's rows, then the column folds of each output row. Every value is
  // the one a whole-picture pass gives, and the bands read only the OKLab planes, never the
  // pixels other bands write.
  const std::size_t band = 256;
  const std::size_t bands = (h + band - 1) / band;
  std::atomic<bool> stopped{false};
  par::for_rows(bands, [&](std::size_t k) {
    // The flag carries no other data, so relaxed order is enough. The return ends just this band;
    // the result is turned into Cancelled after the loop.
    if (stopped.load(std::memory_order_relaxed) || context.cancelled()) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    const std::size_t y_begin = k * band, y_end = std::min(h, y_begin + band);
    // For the second band with R = 9, output rows 256..511 need source rows 247..520, as far as
    // the picture reaches.
    const std::size_t top = y_begin >= R ? y_begin - R : 0, bottom = std::min(h, y_end + R);
    const std::size_t rows = bottom - top;
    thread_local std::vector<float> buf;
    // Holds eight planes of `rows` rows and then five single rows. The pointers must be taken
    // after the resize, which may move the buffer.
    buf.resize(rows * w * 8 + w * 5);
    float* amount = buf.data();
    float* keep = amount + rows * w;
    float* row_max = keep + rows * w;
    float* row_min = row_max + rows * w;
    float* row_w = row_min + rows * w;
    float* row_wa = row_w + rows * w;
    float* row_wb = row_wa + rows * w;
    float* scratch = row_wb + rows * w;
    float* col = scratch + rows * w;  // five rows: max, min, box w, box wa, box wb
    for (std::size_t j = 0; j < rows; ++j) {
      const OkLab* src = lab.data() + (top + j) * w;
      float* a = amount + j * w;
      float* kp = keep + j * w;
      for (std::size_t x = 0; x < w; ++x) {
        const auto [ps, gs] = fringe_score(src[x], settings.purple_hue, settings.green_hue);
        a[x] = max_f32(static_cast<float>(ps * purple), static_cast<float>(gs * green));
        // Uses the scores before the amounts are applied, so fringe-coloured pixels stay out of
        // the neighbourhood mean even when their own amount is 0.
        kp[x] = 1.0f - max_f32(ps, gs);
      }
      // One scratch row serves in turn for L, weighted a and weighted b, so each fold must finish
      // before the next refill.
      float* lightness = scratch + j * w;
      for (std::size_t x = 0; x < w; ++x) lightness[x] = src[x].L;
      extreme_row(lightness, row_max + j * w, w, R, MaxF32{}, kLowest);
      extreme_row(lightness, row_min + j * w, w, R, MinF32{}, kHighest);
      box_row(kp, row_w + j * w, w, R);
      for (std::size_t x = 0; x < w; ++x) lightness[x] = kp[x] * src[x].a;
      box_row(lightness, row_wa + j * w, w, R);
      for (std::size_t x = 0; x < w; ++x) lightness[x] = kp[x] * src[x].b;
      box_row(lightness, row_wb + j * w, w, R);
    }
    float* hi = col;
    float* lo = col + w;
    float* bw = col + 2 * w;
    float* bwa = col + 3 * w;
    float* bwb = col + 4 * w;
    for (std::size_t y = y_begin; y < y_end; ++y) {
      std::fill(hi, hi + w, kLowest);
      std::fill(lo, lo + w, kHighest);
      // Clears bw, bwa and bwb together, which relies on their being adjacent in the buffer.
      std::fill(bw, bw + 3 * w, 0.0f);
      const auto [r0, r1] = column_window(y, h, R);
      for (std::size_t r = r0; r <= r1; ++r) {
        // r counts picture rows while the planes start at row `top`.
        const std::size_t j = (r - top) * w;
        for (std::size_t x = 0; x < w; ++x) {
          hi[x] = max_f32(hi[x], row_max[j + x]);
          lo[x] = min_f32(lo[x], row_min[j + x]);
          bw[x] += row_w[j + x];
          bwa[x] += row_wa[j + x];
          bwb[x] += row_wb[j + x];
        }
      }
      // The window's pixel count: the box sum of ones is exact in floats.
      const double window_rows = static_cast<double>(r1 - r0 + 1);
      float* row = image.row(y);
      const float* f_row = amount + (y - top) * w;
      for (std::size_t x = 0; x < w; ++x) {
        const double f = f_row[x];
        // Skipped pixels keep their exact values, with no trip through OKLab; NaN is skipped too.
        if (!(f > 0.0001)) continue;
        const auto [c0, c1] = column_window(x, w, R);
        const double cols = static_cast<double>(c1 - c0 + 1);
        // Contrast is the lightness range in the window: no effect up to 0.05, full from 0.20.
        // Brightness looks at the window's lightest pixel, not this one, and rises from 0.72 to
        // 0.88.
        const double contrast = smooth01((static_cast<double>(hi[x]) - lo[x] - 0.05) / 0.15);
        const double bright = smooth01((static_cast<double>(hi[x]) - 0.72) / 0.16);
        // The share of fringe-coloured pixels in the window. From 0.35 to 0.60 the correction
        // fades out, which spares broad areas that really have this colour; at 0.475 it is halved.
        const double wide = smooth01(((1.0 - static_cast<double>(bw[x]) / (window_rows * cols)) - 0.35) * 4.0);
        const double weight = contrast * f * bright * (1.0 - wide);
        if (!(weight > 0.0001)) continue;
        const OkLab& px = lab[y * w + x];
        const double sw = bw[x];
        // The target is the mean colour weighted by `keep`. With half a pixel's weight or less
        // there is no usable neighbourhood, and the target is neutral grey.
        const double ta = sw > 0.5 ? static_cast<double>(bwa[x]) / sw : 0.0;
        const double tb = sw > 0.5 ? static_cast<double>(bwb[x]) / sw : 0.0;
        const double a = px.a, b = px.b;
        double na = a + weight * (ta - a), nb = b + weight * (tb - b);
        const double old_len = std::hypot(a, b), new_len = std::hypot(na, nb);
        // The pull may change the hue but never raise the chroma: lengths of 0.06 before and 0.08
        // after scale the new a and b by 0.75.
        if (new_len > 0.0 && new_len > old_len) {
          na *= old_len / new_len;
          nb *= old_len / new_len;
        }
        float rr, gg, bb;
        // Lightness is passed on unchanged, and alpha is not written. Clamping affects corrected
        // pixels alone.
        linear_from_oklab(OkLab{px.L, static_cast<float>(na), static_cast<float>(nb)}, rr, gg, bb);
        row[x * 4 + 0] = std::clamp(rr, 0.0f, 1.0f);
        row[x * 4 + 1] = std::clamp(gg, 0.0f, 1.0f);
        row[x * 4 + 2] = std::clamp(bb, 0.0f, 1.0f);
      }
    }
  });
  if (stopped.load()) return std::unexpected(Cancelled{});
  return image;
}

}  // namespace lq::core
