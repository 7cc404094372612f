#pragma once
// lqcore: a command-line driver of the engine for tests, benchmarks and reviewers.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/image.h"
#include "lq/core/steps.h"

namespace lqcore {

using Args = std::span<const std::string>;

// Each command returns the process exit code; errors go to standard error.
int cmd_parse_steps(Args args);
int cmd_convert(Args args);
int cmd_render(Args args);
int cmd_filter_defs(Args args);
int cmd_find_dust(Args args);
int cmd_find_waterline(Args args);
int cmd_auto_tone(Args args);
int cmd_beauty_plan(Args args);
int cmd_invoke(Args args);
int cmd_pack_write(Args args);
int cmd_ai_files(Args args);
int cmd_restore(Args args);

// A command that did not succeed: its exit code and its message.
struct Failure {
  int code;
  std::string text;
};
// The work of `lqcore render` with its arguments, run in this process (also from invoke's stream).
std::expected<void, Failure> run_render(Args args);

// Images on disk: photo files (JPEG, PNG, TIFF) through the photo decoder, or the raw float format (u32 LE width, u32
// LE height, then RGBA float32 LE rows, linear light), chosen by the ".raw" extension.
std::expected<lq::core::RgbaImage, std::string> read_image(const std::string& path);
std::expected<void, std::string> write_image(const lq::core::RgbaImage& image, const std::string& path);
std::expected<std::string, std::string> read_text_file(const std::string& path);
// Reads and parses an edit's steps from a JSON file; the error is the reader's text.
std::expected<std::vector<lq::core::StepDto>, std::string> read_steps_file(const std::string& path);

// The AI maps file: one JSON object whose members are the maps' fields by name (see README).
std::expected<lq::core::AiMaps, std::string> read_ai_maps_file(const std::string& path);

// JPEG, PNG and TIFF through the photo library. Converting a photo into another photo file
// keeps its 16-bit samples, colour profile and EXIF block.
bool is_photo_path(const std::string& path);
std::expected<lq::core::RgbaImage, std::string> read_photo_image(const std::string& path);
std::expected<void, std::string> write_photo_image(const lq::core::RgbaImage& image, const std::string& path);
// sRGB-encoded 16-bit samples (three a pixel) written as write_photo_image writes a picture.
std::expected<void, std::string> write_photo_samples(std::vector<std::uint16_t> samples, std::size_t width,
                                                     std::size_t height, const std::string& path);
// True when write_image writes `path` from 16-bit sRGB samples (JPEG and TIFF).
bool writes_srgb16(const std::string& path);
std::expected<void, std::string> convert_photo(const std::string& in, const std::string& out);

}  // namespace lqcore
