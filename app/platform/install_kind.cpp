/*
 * Finds the running program through /proc/self/exe and judges from the text of a path how it was
 * installed. Everything about the program itself builds on program_file, whose failure travels up
 * as nullopt, false or an error text. The two path tests take any path and never touch the disk.
 */
#include "lq/app/platform/install_kind.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace lq::app {
namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<fs::path> program_file() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> program_folder() {
  auto exe = program_file();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::expected<fs::path, std::string> resource_folder() {
  if (auto folder = program_folder()) return *folder;
  return std::unexpected(std::string("The program's own folder could not be found"));
}

bool is_store_path(const fs::path& path) {
  std::string text = path.string();
  std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
  return text.find("\\windowsapps\\") != std::string::npos;
}

bool installed_from_store() {
  auto exe = program_file();
  return exe && is_store_path(*exe);
}

// Compares whole path parts, ignoring ASCII case: /src/Target/app matches, /src/targets/app does
// not. The length test skips other parts before a lower-case copy is made.
bool is_development_build(const fs::path& path) {
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name == "." || name == ".." || name.size() != 6) continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    if (lower == "target") return true;
  }
  return false;
}

}  // namespace lq::app
