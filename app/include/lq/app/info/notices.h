#pragma once
// The notice texts of the components the program is built from, kept in a "licenses" folder
// beside the program.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lq::app {

// The ".txt" files of `folder` (extension compared exactly), in the system's listing order;
// entries that cannot be read are skipped. The folder's own error when it cannot be listed.
std::expected<std::vector<std::filesystem::path>, std::string> list_notice_files(const std::filesystem::path& folder);

// "NOTICE.txt" first, then by path, component by component as byte strings.
bool compare_notice_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// The notices folder: "licenses" beside the program when it is a folder, else "licenses" in the
// working folder.
std::expected<std::filesystem::path, std::string> notices_folder();

// (file name, text) for every notice file, all or nothing.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_notices();
// The same for a given notices folder.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_notices_in(
    const std::filesystem::path& folder);

}  // namespace lq::app
