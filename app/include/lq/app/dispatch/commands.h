#pragma once
// What the dispatcher does with a command body's outcome, and the bodies answered in the
// dispatcher itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/reply/outcome.h"

namespace lq::app {

// Hands an outcome to the route.
void deliver(ReplyRoute& route, Outcome outcome);

// The effect identifiers the native engine renders, in the order the page is told.
std::span<const std::string_view> native_effect_ids();

// The first of `args` (the program excluded) that names an existing file, not a folder.
std::optional<std::string> first_existing_file(std::span<const std::string> args);
// Whether `args` (the program excluded) hold one that `first_existing_file` would look at and that
// is no switch ("--automation", say): the photo to start on may be among them. Nothing is looked
// at, so the window can tell at once.
bool may_name_start_file(std::span<const std::string> args);
// The program's own command-line arguments, the program first.
std::vector<std::string> program_arguments();

// The folder part of a document path as text; empty when the path has none.
std::string folder_text(const std::filesystem::path& path);

}  // namespace lq::app
