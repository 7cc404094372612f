/*
 * Reads and writes small text records without passing on why something failed: a failed read gives
 * nothing, a failed write is ignored.
 */
#include "lq/app/ai/text_files.h"

#include "lq/core/files/write.h"
#include "lq/core/files/read.h"

namespace lq::app {

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  auto text = core::read_file(file.string(), kTextRecordLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
  (void)core::write_bytes_safely(file.string(), text);
}

}  // namespace lq::app
