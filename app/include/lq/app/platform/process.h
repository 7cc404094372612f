#pragma once
// Child processes, always started from an argument list (never through a shell): finding a
// program by name, running one to its end with its output captured, and starting one without
// waiting for it.
#include <chrono>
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
// How a program run with a time limit went: its exit code (none after a signal, a kill at the
// limit, or a failure to ask), what it wrote, and whether each output closed in time.
struct LimitedRun {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  bool out_closed = true;
  bool err_closed = true;
};
// Runs argv[0] like `run_program`, looking at it every 100 ms; kills it once `limit` has passed.
// After it ends each output is read for at most `drain` more (a grandchild may hold it open).
std::expected<LimitedRun, std::string> run_program_limited(const std::vector<std::string>& argv,
                                                           std::chrono::milliseconds limit,
                                                           std::chrono::milliseconds drain);
// Starts argv[0] with its arguments and returns at once; it is reaped in the background.
std::expected<void, std::string> start_program(const std::vector<std::string>& argv);

}  // namespace lq::app
