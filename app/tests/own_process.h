#pragma once
// A test's body run in a process of its own, started fresh: this test program again, with only
// that test selected and a role in the environment. A fork of the test program would copy a
// process whose threads (a pool's, a runtime's) may hold the allocator's lock or another one at
// that moment, and the child could wait on it for good. The caller's wait is bounded: a child
// that does not end in time is killed and the wait answers nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace lq::app::test {

inline constexpr const char* kOwnProcessRole = "LQ_TEST_OWN_PROCESS";

// The role this process was started in by start_own_process, or nothing in the test program
// itself.
inline std::optional<std::string> own_process_role() {
  const char* role = std::getenv(kOwnProcessRole);
  if (role == nullptr) return std::nullopt;
  return std::string(role);
}

struct OwnProcess {
  pid_t pid = -1;
  int out = -1;  // its standard output, to read; -1 when not asked for
};

// Starts the running test again in a process of its own, in `role`, with `extra_env` added
// ("NAME=value"); its standard output is a pipe to the caller when `read_output`.
inline OwnProcess start_own_process(const std::string& role, bool read_output = false,
                                    const std::vector<std::string>& extra_env = {}) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kOwnProcessRole) + "=" + role);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), nullptr};

  OwnProcess child;
  int ends[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_output && ::pipe2(ends, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  if (::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) ::close(ends[1]);
  child.out = ends[0];
  return child;
}

// The child's wait status once it has ended, or nothing when it has not ended within `limit`
// (it is killed then, and reaped).
inline std::optional<int> wait_own_process(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lq::app::test
