// The error form of the file families.
#include "lq/core/files/error.h"

#include <fmt/format.h>

namespace lq::core {

std::string FileError::message() const { return named ? fmt::format("Could not write {}: {}", path, text) : text; }

FileError os_file_error(FileError::Kind kind, std::string path, int error) {
  return {kind, std::move(path), os_error_text(error)};
}

}  // namespace lq::core
