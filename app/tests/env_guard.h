#pragma once
// Environment variables and the current folder changed for one test and put back afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lq::app::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    if (cwd_) std::filesystem::current_path(*cwd_);
  }
  // Sets `name` (none unsets it) until the guard goes.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  // Makes `dir` the current folder until the guard goes.
  void enter(const std::filesystem::path& dir) {
    if (!cwd_) cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<std::filesystem::path> cwd_;
};

}  // namespace lq::app::test
