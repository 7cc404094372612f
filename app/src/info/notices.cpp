/*
 * Gathers the licence texts that the program shows, as pairs of file name and content.
 * read_notices picks a folder and read_notices_in does the rest: it lists the folder's .txt files,
 * sorts them, then reads each one and checks its encoding. The outcome is all or nothing, so the
 * first file that fails turns the whole answer into an error naming its path.
 */
#include "lq/app/info/notices.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "lq/core/files/read.h"
#include "lq/app/platform/install_kind.h"
#include "lq/app/platform/unicode.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoticesFolder = "licenses";
// The most one notice file may hold to be read.
constexpr std::uint64_t kNoticeFileLimit = 16u << 20;

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::expected<std::vector<fs::path>, std::string> list_notice_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(error_text(ec));
  std::vector<fs::path> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.filename().extension() == ".txt" && p.filename() != ".txt") out.push_back(p);
  }
  return out;
}

// Order for std::sort: a file named NOTICE.txt goes ahead of the others, and the rest follow by
// path. When both or neither have that name the paths decide, which keeps the ordering strict, as
// std::sort requires.
bool compare_notice_paths(const fs::path& a, const fs::path& b) {
  const bool a_first = a.filename() == "NOTICE.txt";
  const bool b_first = b.filename() == "NOTICE.txt";
  if (a_first != b_first) return a_first;
  // Native characters are compared by value, so "Zlib.txt" comes before "abc.txt".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

std::expected<fs::path, std::string> notices_folder() {
  const auto program = program_folder();
  if (!program) return std::unexpected("The program's folder cannot be found.");
  std::error_code ec;
  // The folder beside the program wins; the working directory is the fallback when it is absent
  // there.
  if (fs::is_directory(*program / kNoticesFolder, ec)) return *program / kNoticesFolder;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(error_text(ec));
  // Existence is not tested here; a missing folder shows up as the listing error in
  // read_notices_in.
  return cwd / kNoticesFolder;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_notices() {
  auto folder = notices_folder();
  if (!folder) return std::unexpected(folder.error());
  return read_notices_in(*folder);
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_notices_in(const fs::path& folder) {
  auto files = list_notice_files(folder);
  if (!files) return std::unexpected(fmt::format("Licences not found ({}): {}", folder.string(), files.error()));
  std::sort(files->begin(), files->end(), compare_notice_paths);
  std::vector<std::pair<std::string, std::string>> out;
  for (const fs::path& path : *files) {
    auto text = core::read_file(path.string(), kNoticeFileLimit);
    if (!text && text.error().kind == core::FileError::Kind::Read)
      return std::unexpected(fmt::format("{}: could not be read", path.string()));
    if (!text) return std::unexpected(fmt::format("{}: {}", path.string(), text.error().text));
    // Text is checked before it is stored, so the contents handed out are valid UTF-8, while a
    // file name is converted by utf8_lossy instead of being refused.
    if (!is_valid_utf8(*text))
      return std::unexpected(fmt::format("{}: stream did not contain valid UTF-8", path.string()));
    out.emplace_back(utf8_lossy(path.filename().string()), std::move(*text));
  }
  return out;
}

}  // namespace lq::app
