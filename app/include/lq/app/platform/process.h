#pragma once
// Child processes, always started from an argument list (never through a shell): finding a
// program by name, running one to its end with its output captured, and starting one without
// waiting for it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq::app {

// The first regular, executable file called `name` in the folders of PATH (empty entries
// skipped); none when PATH is unset or no folder holds one. A name with a "/" is not searched.
std::optional<std::filesystem::path> find_program(std::string_view name);

// How a program ended: its exit code (none when a signal ended it) and what it wrote.
struct ProgramOutput {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};
// Runs argv[0] (a path, not searched) with the other items as its arguments, standard input
// empty, and waits for it. Fails with the system's text when it cannot be started (NUL bytes
// in an argument refuse it).
std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv);
// Starts argv[0] with its arguments and returns at once; it is reaped in the background.
std::expected<void, std::string> start_program(const std::vector<std::string>& argv);

}  // namespace lq::app
