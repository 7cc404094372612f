#include "lq/app/ai/text_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lq/app/photo.h"

namespace lq::app {

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
  (void)write_bytes_safely(file.string(), text);
}

std::vector<std::string_view> text_lines(std::string_view text, bool strip_cr) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (strip_cr && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace lq::app
