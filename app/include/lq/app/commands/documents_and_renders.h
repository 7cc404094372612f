#pragma once
// Opening a photo, exporting it, and the compatibility road's pixel transfer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/app/reply/json_writer.h"
#include "lq/app/reply/outcome.h"
#include "lq/app/reply/progress.h"
#include "lq/app/photo.h"
#include "lq/app/core/state.h"
#include "lq/core/image.h"
#include "lq/core/steps.h"

namespace lq::app {

// `startPreset`: the stored edit written in full (object members in ascending key order), or null.
void write_start_preset(JsonWriter& w, const std::optional<Json>& preset);
// `elapsedMs`.
void write_elapsed_ms(JsonWriter& w, std::uint64_t elapsed_ms);

using Clock = std::chrono::steady_clock;

// The file name of a path as text (invalid UTF-8 replaced); empty when it has none.
std::string file_name_text(const std::string& path);
// Refuses a path holding a NUL character before it is used.
std::expected<void, std::string> check_path_argument(const std::string& path);

// The whole `open_image` command after its arguments were read; `start` is when it began.
Outcome open_image_body(AppState& state, const std::string& path, bool from_command_line, Clock::time_point start);

// What `export_image` and `save_rgba16` take along: the document, the watermark copy.
std::optional<Watermark> copy_stored_watermark(AppState& state);
// "Lumaquill does not overwrite the original photo" when `path` names the document's own file
// (same device and inode).
std::expected<void, std::string> refuse_own_file(const Document& doc, const std::string& path);

Outcome export_image_task(const Document& doc, AiState* ai, bool gpu_allowed, std::span<const lq::core::StepDto> steps,
                          const std::optional<Watermark>& watermark, const std::string& path,
                          std::shared_ptr<ProgressSender> progress);
Outcome full_pixels16_task(const Document& doc);

// The checked request of `save_rgba16`.
struct Rgba16Request {
  std::string path;
  std::uint32_t width = 0, height = 0;
};
// Reads the headers (names in lower case) and checks the body length of a raw request.
std::expected<Rgba16Request, std::string> read_rgba16_request(const std::map<std::string, std::string>& headers,
                                                              std::size_t body_size);
// "+"? digits, at most 2^64 - 1; none otherwise.
std::optional<std::uint64_t> parse_unsigned_header(std::string_view text);
Outcome save_rgba16_task(const Document& doc, const Rgba16Request& req, std::span<const std::uint8_t> body,
                         const std::optional<Watermark>& watermark);

// "Saved {} ({}×{}) in {:.1}s".
std::string saved_text(const std::string& path, std::uint64_t width, std::uint64_t height, double seconds);

}  // namespace lq::app
