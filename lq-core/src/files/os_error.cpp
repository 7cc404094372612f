// The operating system's words for its errors.
#include <cstring>

#include "lq/core/files/os_error.h"

namespace lq::core {

std::string os_error_text(int error) { return std::strerror(error); }

}  // namespace lq::core
