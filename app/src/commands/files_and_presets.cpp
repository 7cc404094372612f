// read_text_file, write_text_file, user_presets_read and user_presets_write.
#include "lq/app/commands/files_and_presets.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <regex>

#include "lq/app/platform/folders.h"
#include "lq/core/files/write.h"
#include "lq/core/files/read.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/platform/unicode.h"
#include "lq/core/json.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// Writes of the presets files follow one another: a second write waits until the first has
// renamed its file into place.
std::mutex g_presets_write;

// A presets file through its writers' lock "{name}.tmp" ("user-presets.json.tmp"), which other
// computers sharing the folder take too.
std::expected<void, core::FileError> write_presets_file(const fs::path& path, std::string_view text) {
  return core::write_bytes_safely(path.string(), text,
                                  core::LockFile{.name = core::lock_name(path.string(), "tmp"), .durable = true});
}

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = core::read_file(path.string(), max_bytes);
  if (!bytes && bytes.error().kind == core::FileError::Kind::TooLarge)
    return std::unexpected(std::string(kTextFileTooLarge));
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

Outcome read_text_file_task(const std::string& path, std::uint64_t max_bytes) {
  if (path.find('\0') != std::string::npos) return std::unexpected(core::os_error_text(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(core::os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(std::string(kTextFileTooLarge));
  // The limit holds while reading too: a file that grows, or states no size, is cut off.
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return JsonText{json_string(*bytes)};
}

Outcome write_text_file_task(const std::string& path, const std::string& text) {
  // Through a temporary beside the file: a failed write leaves the earlier file whole.
  if (auto ok = core::write_bytes_safely(path, text); !ok) return std::unexpected(ok.error().message());
  return json_null();
}

std::expected<std::pair<fs::path, fs::path>, std::string> user_presets_paths() {
  auto folder = app_data_folder();
  if (!folder) return std::unexpected(folder.error());
  return std::pair{*folder / "user-presets.json", *folder / "user-presets.bak.json"};
}

std::optional<std::string> read_presets_file(const fs::path& path) {
  auto bytes = read_file_bytes(path, kMaxPresetsFileBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  Json doc = Json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("presets");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> json_syntax_error(const std::string& text) {
  try {
    const Json parsed = Json::parse(text);
    (void)parsed;
    return std::nullopt;
  } catch (const Json::parse_error& e) {
    static const std::regex where(R"(parse error at line (\d+), column (\d+): (.*))");
    std::cmatch m;
    if (std::regex_search(e.what(), m, where))
      return fmt::format("{} at line {} column {}", m[3].str(), m[1].str(), m[2].str());
    return std::string(e.what());
  }
}

Outcome user_presets_read_task(const fs::path& main, const fs::path& backup) {
  if (auto text = read_presets_file(main)) return JsonText{json_string(*text)};
  if (auto text = read_presets_file(backup)) return JsonText{json_string(*text)};
  return json_null();
}

Outcome user_presets_write_task(const std::string& text, const fs::path& main, const fs::path& backup) {
  if (auto bad = json_syntax_error(text)) return std::unexpected(fmt::format("Presets are not valid JSON: {}", *bad));
  std::lock_guard serial(g_presets_write);
  if (auto ok = create_private_folder(main.parent_path()); !ok) return std::unexpected(ok.error());
  // Only a valid file becomes the backup, so a good backup is never replaced by a damaged one.
  if (auto current = read_presets_file(main))
    if (auto ok = write_presets_file(backup, *current); !ok) return std::unexpected(ok.error().message());
  if (auto ok = write_presets_file(main, text); !ok) return std::unexpected(ok.error().message());
  return json_null();
}

}  // namespace lq::app
