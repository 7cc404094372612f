#pragma once
// The page's files, built with the program and embedded in it.
#include <cstddef>
#include <optional>
#include <string_view>

namespace lq::shell {

struct PageResource {
  std::string_view path;  // "index.html", "app.js", ...
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

// The resource served at `path` (without the leading slash); none for unknown paths and for
// the shell's own page interface, which is injected rather than served.
std::optional<PageResource> find_page_resource(std::string_view path);

// The page interface script that the extension evaluates in every app page.
std::string_view shell_script();

}  // namespace lq::shell
