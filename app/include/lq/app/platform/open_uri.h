#pragma once
// Shows a folder or a web page with the desktop's default program, without waiting for it.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace lq::app {

// Starts the desktop's default handler of `uri`; the system's text when none can be started.
std::expected<void, std::string> open_uri(const std::string& uri);
// The "file://" address of a folder, built from its canonical absolute path.
std::expected<std::string, std::string> folder_uri(const std::filesystem::path& folder);

// Replaces the launcher (tests record what would be opened); an empty function restores it.
using UriOpener = std::function<std::expected<void, std::string>(const std::string&)>;
void set_uri_opener(UriOpener opener);

}  // namespace lq::app
