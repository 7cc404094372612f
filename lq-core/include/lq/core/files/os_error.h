#pragma once
// The operating system's words for what went wrong with a file.
#include <string>

namespace lq::core {

// The operating system's text for an errno value ("No such file or directory").
std::string os_error_text(int error);

}  // namespace lq::core
