// Renders a fixed set of edits (core.basic in several settings, core.structure, a 33-point LUT,
// local contrast and sharpening) over given JPEG photos and over an image of hostile values
// (NaN, infinities, negatives, huge, denormal and above-white values), and writes every result
// as 16-bit sRGB values. Built against two versions of the engine, its two outputs are compared
// with `render_values compare a b`, which prints the largest difference per edit and input.
//
//   render_values render out.bin photo.jpg...
//   render_values compare a.bin b.bin
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/adjust/lut.h"
#include "lq/core/adjust/structure.h"
#include "lq/core/basic.h"
#include "lq/core/filters.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"

#include <jpeglib.h>

namespace {

using namespace lq::core;
using lq::clamp01;
using lq::srgb_decode;
using lq::srgb_encode;

// One input picture. The name becomes the second half of each record's label ("basic-typical on
// hostile"), which compare checks for equality.
struct Named {
  std::string name;
  RgbaImage image;
};

// A baseline JPEG decoded to linear RGBA (8-bit sRGB values through the exact decode).
std::optional<RgbaImage> read_jpeg(const std::string& path) {
  // An empty result stands only for a file that cannot be opened. Errors while decoding go to the
  // handlers from jpeg_std_error, whose default for a fatal error is to print a message and exit
  // the process.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Has to come after jpeg_read_header, which sets the default output colour space, and before
  // jpeg_start_decompress, which fixes it. The row buffer of w * 3 bytes and the indexing by x * 3
  // + c depend on three components per pixel.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  std::vector<float> px(w * h * 4);
  std::vector<unsigned char> row(w * 3);
  while (cinfo.output_scanline < h) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline. That advance is
    // also what ends the loop.
    const std::size_t y = cinfo.output_scanline;
    unsigned char* r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    for (std::size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px[(y * w + x) * 4 + c] = static_cast<float>(srgb_decode(row[x * 3 + c] / 255.0));
    // JPEG carries no alpha, so every pixel is made opaque.
    for (std::size_t x = 0; x < w; ++x) px[(y * w + x) * 4 + 3] = 1.0f;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return RgbaImage(w, h, px);
}

// Every kind of value a buffer can hold, spread over a 256 x 192 picture, mixed with a gradient.
RgbaImage hostile_image() {
  const std::size_t w = 256, h = 192;
  // clang-format off
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -0.5f, -1e-30f, 1e30f, 3.0e38f, 1e-40f, 1e-45f,
                       0.0f, -0.0f, 1.0f, 1.0000001f, 1.7f, 40.0f, 0.9999999f, 1e-8f, 0.0031308f, 0.04045f};
  // clang-format on
  const std::size_t n_odd = sizeof(odd) / sizeof(odd[0]);
  std::vector<float> px(w * h * 4);
  // A fixed seed and plain unsigned arithmetic, which wraps modulo 2^32, give the same picture on
  // every run. Without that, two output files could not be compared value by value.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::size_t i = 0; i < w * h; ++i) {
    // i / w is an integer division that yields the row before the conversion to double; i % w is
    // the column. Both u and t stay below 1, so the red gradient peaks near 1.29, above white.
    const double u = static_cast<double>(i % w) / w, t = static_cast<double>(i / w) / h;
    const float smooth[4] = {static_cast<float>(u * u * 1.3), static_cast<float>(0.5 + 0.5 * std::sin(9 * u + 5 * t)),
                             static_cast<float>(t), 1.0f};
    // The top byte of a draw is 0..255, so about 35 % of the values (90 of 256) are odd ones. Each
    // channel is decided separately, alpha included, so a pixel can mix odd and smooth values. The
    // second draw happens only when an odd value is chosen; its low eight bits are dropped because
    // the low bits of such a generator repeat after short periods.
    for (int c = 0; c < 4; ++c) px[i * 4 + c] = (next() >> 24) < 90 ? odd[(next() >> 8) % n_odd] : smooth[c];
  }
  return RgbaImage(w, h, px);
}

// A 33-point table that bends every channel and mixes them a little.
LutTable test_lut() {
  LutTable t;
  t.size = 33;
  t.values.resize(33 * 33 * 33 * 3);
  for (std::size_t b = 0; b < 33; ++b)
    for (std::size_t g = 0; g < 33; ++g)
      for (std::size_t r = 0; r < 33; ++r) {
        // 33 nodes span 32 intervals, so dividing by 32 puts the last node exactly at 1.
        const double x[3] = {r / 32.0, g / 32.0, b / 32.0};
        // Red varies fastest, then green, then blue: one step in red moves 3 floats, one in green
        // 99, one in blue 3267.
        float* v = &t.values[3 * (r + 33 * (g + 33 * b))];
        // The exponents are 0.8, 1.0 and 1.2 for red, green and blue, and the second term
        // multiplies each channel by the next one, blue wrapping round to red. Black stays 0 and
        // white comes to 0.8 + 0.2 = 1.
        for (int c = 0; c < 3; ++c)
          v[c] = static_cast<float>(clamp01(0.8 * std::pow(x[c], 0.8 + 0.2 * c) + 0.2 * x[(c + 1) % 3] * x[c]));
      }
  return t;
}

using Edit = std::pair<std::string, std::function<RgbaImage(const RgbaImage&)>>;

// Unwraps a result that must hold an image: dereferencing does not check, so passing a Cancelled
// is undefined behaviour.
RgbaImage must(std::expected<RgbaImage, Cancelled> r) { return std::move(*r); }

// Names and order matter beyond this function: render writes its records in this order and compare
// pairs them by position, so two outputs match only if they were made with the same list.
std::vector<Edit> edits() {
  auto basic = [](ParamMap m) {
    // The parameters are captured by value because the returned function outlives the call that
    // received them.
    return [m](const RgbaImage& in) { return must(apply_basic(in, resolve_basic_parameters(m), RenderContext{})); };
  };
  auto filter = [](std::string id, ParamMap m) {
    return [id, m](const RgbaImage& in) {
      // A step that yields no result passes the input through unchanged, so a record is still
      // written for it.
      auto r = run_filter_step(id, in, m, RenderContext{});
      return r ? std::move(*r) : in;
    };
  };
  // Static, so the two lut edits can use it without a capture and it still exists after edits()
  // has returned.
  static const LutTable lut = test_lut();
  std::vector<Edit> e;
  // clang-format off
  e.push_back({"basic-typical", basic({{"exposure", 0.3}, {"contrast", 20}, {"highlights", -40}, {"shadows", 35},
                                       {"whites", 10}, {"blacks", -10}, {"clarity", 25}, {"texture", 15},
                                       {"dehaze", 10}, {"vibrance", 20}, {"sat_blue", 15}, {"hue_orange", -10},
                                       {"lum_green", 10}, {"vignette", -25}, {"grain", 15}, {"glow", 20}})});
  // Reverses the sign of highlights, shadows, clarity, dehaze, vibrance and vignette against
  // basic-typical, so both directions are covered.
  e.push_back({"basic-strong", basic({{"exposure", 1.5}, {"highlights", 80}, {"shadows", -70}, {"clarity", -90},
                                      {"texture", 100}, {"dehaze", -60}, {"saturation", 50}, {"vibrance", -30},
                                      {"wbTemperature", 30}, {"wbTint", -20}, {"vignette", 40}})});
  e.push_back({"basic-shadows", basic({{"shadows", 100}, {"highlights", -100}, {"dehaze", 100}, {"clarity", 100}})});
  // Every mixer band, hue shifts both ways (red and magenta pushed past 360).
  e.push_back({"basic-mixer", basic({{"hue_red", 100},    {"sat_red", 40},      {"lum_red", -60},   {"hue_orange", -100},
                                     {"sat_orange", -80}, {"lum_orange", 70},   {"hue_yellow", 55}, {"sat_yellow", 100},
                                     {"lum_yellow", -20}, {"hue_green", -35},   {"sat_green", -100}, {"lum_green", 100},
                                     {"hue_aqua", 80},    {"sat_aqua", 25},     {"lum_aqua", -100}, {"hue_blue", -70},
                                     {"sat_blue", 60},    {"lum_blue", 35},     {"hue_purple", 45}, {"sat_purple", -45},
                                     {"lum_purple", -35}, {"hue_magenta", 100}, {"sat_magenta", 90}, {"lum_magenta", 50}})});
  // Lightening rounded-rectangle vignette, vibrance and saturation, coarse grain, strong glow.
  e.push_back({"basic-colour", basic({{"exposure", -0.4}, {"vignette", 60}, {"vignetteRoundness", -80},
                                      {"vignetteFeather", 0}, {"vignetteMidpoint", 20}, {"vibrance", 80},
                                      {"saturation", -40}, {"grain", 60}, {"grainSize", 80}, {"glow", 80},
                                      {"hue_blue", 30}})});
  e.push_back({"basic-darken", basic({{"vignette", -100}, {"vignetteRoundness", 60}, {"vignetteHighlights", 70},
                                      {"vibrance", -100}, {"saturation", 30}, {"texture", -50}})});
  // clang-format on
  e.push_back({"recipe-two-basic", [](const RgbaImage& in) {
                 // The callback takes three arguments and ignores them. As in must, the result is
                 // dereferenced without a check.
                 return *render_recipe(in, testing::two_basic_steps(), RenderContext{.full_size = true},
                                       [](auto, auto, auto) {});
               }});
  e.push_back({"structure", [](const RgbaImage& in) { return must(apply_structure(in, StructureParams{}, {})); }});
  e.push_back({"structure-full", [](const RgbaImage& in) {
                 RenderContext c;
                 c.full_size = true;
                 StructureParams p;
                 p.structure = 100;
                 p.strength = 100;
                 p.fine_detail = 100;
                 p.halo_protection = 0;
                 return must(apply_structure(in, p, c));
               }});
  e.push_back({"lut-100", [](const RgbaImage& in) {
                 // apply_lut_rows writes into the pixels it is given, so it works on a copy; the
                 // same input is used again by the edits that follow.
                 RgbaImage out = in;
                 apply_lut_rows(lut, out.pixels, 1.0);
                 return out;
               }});
  e.push_back({"lut-70", [](const RgbaImage& in) {
                 RgbaImage out = in;
                 apply_lut_rows(lut, out.pixels, 0.7);
                 return out;
               }});
  e.push_back(
      {"local-contrast", filter("filter.local-contrast", {{"amount", 80}, {"radius", 40}, {"protectTones", 30}})});
  e.push_back({"local-contrast-neg", filter("filter.local-contrast", {{"amount", -100}, {"haloGuard", 60}})});
  e.push_back({"sharpen", filter("filter.sharpen", {{"amount", 90}, {"radius", 30}, {"threshold", 10}})});
  return e;
}

// 16-bit sRGB of a linear value; values outside 0..1 and non-finite ones are limited (NaN to 0).
std::uint16_t to16(float v) { return static_cast<std::uint16_t>(std::lround(srgb_encode(v) * 65535.0)); }

// Loads all inputs before opening the output, so an unreadable photo returns 1 and leaves an
// existing output file untouched. Then every edit runs on every input, one record for each pair.
int render(const std::string& out_path, const std::vector<std::string>& photos) {
  std::vector<Named> inputs;
  inputs.push_back({"hostile", hostile_image()});
  inputs.push_back({"textured", testing::textured_picture(2400, 24)});
  for (const auto& p : photos) {
    auto img = read_jpeg(p);
    if (!img) {
      std::cerr << "cannot read " << p << "\n";
      return 1;
    }
    // Keeps only the file name, so labels do not depend on the photo's directory: "a/b.jpg" gives
    // "b.jpg". Without a slash, npos + 1 wraps to 0 and the whole string is kept.
    inputs.push_back({p.substr(p.find_last_of('/') + 1), std::move(*img)});
  }
  std::ofstream out(out_path, std::ios::binary);
  for (const auto& [edit_name, fn] : edits())
    for (const Named& in : inputs) {
      const RgbaImage r = fn(in.image);
      const std::string label = edit_name + " on " + in.name;
      // n counts channel values, not pixels.
      const std::uint64_t n = r.pixels.size(), len = label.size();
      // A record is the label's length in 8 bytes, the label, the value count in 8 bytes, then 2
      // bytes per value, all in the machine's byte order. read_record mirrors this layout, so the
      // two must change together.
      out.write(reinterpret_cast<const char*>(&len), 8);
      out.write(label.data(), static_cast<std::streamsize>(len));
      out.write(reinterpret_cast<const char*>(&n), 8);
      std::vector<std::uint16_t> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = to16(r.pixels[i]);
      out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(2 * n));
    }
  return 0;
}

// Reads one record into label and v, whose previous contents are replaced. At the end of the file
// the first read fails, which ends the loop in compare.
bool read_record(std::ifstream& in, std::string& label, std::vector<std::uint16_t>& v) {
  std::uint64_t len = 0, n = 0;
  if (!in.read(reinterpret_cast<char*>(&len), 8)) return false;
  label.resize(len);
  in.read(label.data(), static_cast<std::streamsize>(len));
  in.read(reinterpret_cast<char*>(&n), 8);
  v.resize(n);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(2 * n));
  // A failed read leaves the stream in a failed state, so this one test covers all the reads
  // above.
  return static_cast<bool>(in);
}

// Returns 0 when no value differs by more than 1, 1 when some value does, and 2 as soon as a pair
// of records disagrees in label or value count.
int compare(const std::string& a_path, const std::string& b_path) {
  std::ifstream a(a_path, std::ios::binary), b(b_path, std::ios::binary);
  std::string la, lb;
  std::vector<std::uint16_t> va, vb;
  int worst = 0;
  std::uint64_t values = 0;
  while (read_record(a, la, va) && read_record(b, lb, vb)) {
    if (la != lb || va.size() != vb.size()) {
      std::cerr << "records differ: " << la << " / " << lb << "\n";
      return 2;
    }
    int largest = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < va.size(); ++i) {
      const int d = std::abs(static_cast<int>(va[i]) - static_cast<int>(vb[i]));
      largest = std::max(largest, d);
      // The comparison adds 1 for each value that differs at all, even by a single step.
      changed += d != 0;
    }
    values += va.size();
    worst = std::max(worst, largest);
    std::printf("%-48s largest %d, %zu of %zu values differ\n", la.c_str(), largest, changed, va.size());
  }
  std::printf("largest 16-bit difference over %llu values: %d\n", static_cast<unsigned long long>(values), worst);
  // A difference of one step is accepted because rounding alone can cause it: 99.4999 becomes 99
  // and 99.5001 becomes 100, though the two are almost equal.
  return worst <= 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Photos are optional: with argc equal to 3 the list is empty and only the two built-in pictures
  // are rendered.
  if (argc >= 3 && std::string(argv[1]) == "render")
    return render(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (argc == 4 && std::string(argv[1]) == "compare") return compare(argv[2], argv[3]);
  std::cerr << "usage: render_values render out.bin photo.jpg... | render_values compare a.bin b.bin\n";
  return 2;
}
