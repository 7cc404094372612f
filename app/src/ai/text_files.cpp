#include "lq/app/ai/text_files.h"

#include "lq/app/photo.h"

namespace lq::app {

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  auto text = read_file(file.string(), kTextRecordLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
  (void)write_bytes_safely(file.string(), text);
}

}  // namespace lq::app
