// Start-up: known folders, the log and its rotation through the real program, and the panic
// line left by a panicking task, an uncaught exception and a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "lq/app/platform/folders.h"
#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/start/app_start.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/lq-app-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The tests run the program without a display: building its window fails, which ends the run
// as a panic after the log has been set up.
constexpr int kNoDisplayExit = kExitPanic;

// Runs the program with exactly `env`; answers its wait status.
int run_program(const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(LQ_LUMAQUILL_EXE), nullptr};
    ::execve(LQ_LUMAQUILL_EXE, argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs `body` in a child process; answers its wait status.
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Puts the folder variables back as they were when the test ends.
struct SavedEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  SavedEnvironment() {
    for (const char* name :
         {"LOCALAPPDATA", "APPDATA", "TMP", "TEMP", "TMPDIR", "HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
};

TEST(Folders, VariablesWinOverTheXdgFolders) {
  SavedEnvironment env;
  TempDir t;
  ::setenv("LOCALAPPDATA", (t.path / "local").c_str(), 1);
  ::setenv("APPDATA", (t.path / "roaming").c_str(), 1);
  ::setenv("TMP", (t.path / "tmp").c_str(), 1);
  EXPECT_EQ(*log_folder(), t.path / "local" / "Lumaquill");
  EXPECT_EQ(*app_data_folder(), t.path / "roaming" / "com.quorvane.lumaquill");
  EXPECT_EQ(*temp_folder(), t.path / "tmp");

  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("APPDATA");
  ::unsetenv("TMP");
  ::setenv("TEMP", (t.path / "temp").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (t.path / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (t.path / "config").c_str(), 1);
  EXPECT_EQ(*log_folder(), t.path / "state" / "Lumaquill");
  EXPECT_EQ(*app_data_folder(), t.path / "config" / "Lumaquill");
  EXPECT_EQ(*temp_folder(), t.path / "temp");

  // Relative XDG values are ignored; without HOME the log goes under the temporary folder.
  ::setenv("XDG_STATE_HOME", "relative", 1);
  ::unsetenv("HOME");
  EXPECT_EQ(*log_folder(), t.path / "temp" / "Lumaquill");
}

TEST(Folders, ThePrivateTemporaryFolderIsCheckedAndFoldersAre0700) {
  SavedEnvironment env;
  TempDir t;
  ::unsetenv("TMP");
  ::unsetenv("TEMP");
  ::setenv("TMPDIR", t.path.c_str(), 1);
  auto tmp = temp_folder();
  ASSERT_TRUE(tmp) << tmp.error();
  EXPECT_EQ(tmp->parent_path(), t.path);
  struct stat st {};
  ASSERT_EQ(::lstat(tmp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Someone else's folder (here: opened to others, or a link) under the shared name is refused.
  ::chmod(tmp->c_str(), 0777);
  EXPECT_FALSE(temp_folder());
  fs::remove(*tmp);
  fs::create_directory_symlink(t.path, *tmp);
  EXPECT_FALSE(temp_folder());

  const fs::path deep = t.path / "a" / "b" / "c";
  ASSERT_TRUE(create_private_folder(deep));
  for (const fs::path& p : {t.path / "a", t.path / "a" / "b", deep}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(create_private_folder(deep));
  { std::ofstream(t.path / "file") << "x"; }
  EXPECT_FALSE(create_private_folder(t.path / "file" / "sub"));
}

TEST(Log, FirstRunCreatesTheLogAndTheSecondKeepsTheOldOne) {
  TempDir t;
  const fs::path base = t.path / "no" / "such";
  const std::vector<std::string> env = {"LOCALAPPDATA=" + base.string(), "HOME=" + t.path.string()};
  const int first = run_program(env);
  ASSERT_TRUE(WIFEXITED(first));
  EXPECT_EQ(WEXITSTATUS(first), kNoDisplayExit);
  const fs::path dir = base / "Lumaquill";
  const std::string log1 = read_text(dir / "lumaquill.log");
  EXPECT_TRUE(log1.starts_with("[app] Lumaquill 0.1.163 started (unix time ")) << log1;
  EXPECT_FALSE(fs::exists(dir / "lumaquill.old.log"));
  { std::ofstream(dir / "lumaquill.log", std::ios::app) << "[app] marker of run one\n"; }

  ASSERT_EQ(WEXITSTATUS(run_program(env)), kNoDisplayExit);
  EXPECT_EQ(read_text(dir / "lumaquill.old.log"), log1 + "[app] marker of run one\n");
  const std::string log2 = read_text(dir / "lumaquill.log");
  EXPECT_TRUE(log2.starts_with("[app] Lumaquill 0.1.163 started")) << log2;
  EXPECT_EQ(log2.find("marker"), std::string::npos);
  // Every line carries an area tag, up to the panic report (whose message spans lines).
  std::istringstream lines(log2);
  for (std::string line; std::getline(lines, line) && !line.starts_with("[panic]");)
    EXPECT_TRUE(line.starts_with("[")) << line;
}

TEST(Log, WithoutAFolderTheProgramRunsWithoutALog) {
  TempDir t;
  { std::ofstream(t.path / "blocker") << "x"; }
  const int status = run_program({"LOCALAPPDATA=" + (t.path / "blocker").string()});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kNoDisplayExit);
}

TEST(Log, StartLineClampsTheClock) {
  EXPECT_EQ(start_line(-5), "[app] Lumaquill 0.1.163 started (unix time 0)");
  EXPECT_EQ(start_line(1700000000), "[app] Lumaquill 0.1.163 started (unix time 1700000000)");
}

TEST(Panic, APanickingTaskIsLoggedAndTheProgramGoesOn) {
  TempDir t;
  const int status = in_child([&] {
    if (!open_log(t.path)) ::_exit(3);
    TaskRuntime rt;  // a runtime of this process alone
    std::promise<std::string> out;
    run_blocking<int>(
        rt, []() -> std::expected<int, std::string> { throw std::runtime_error("boom"); },
        [&](std::expected<int, std::string> r) { out.set_value(r.error()); });
    const std::string text = out.get_future().get();
    log_line("[app] still running after " + text);
    rt.shutdown();
    exit_now(0);  // as the program leaves at once: the log's writer has written its lines
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string log = read_text(t.path / "lumaquill.log");
  const auto at = log.find("[panic] panicked at task ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(":\nboom\nthread '", at), std::string::npos) << log;  // then the previous hook's report
  EXPECT_NE(log.find("panicked with message \"boom\""), std::string::npos) << log;
}

TEST(Panic, AnUncaughtExceptionEndsWithCode101AndAPanicLine) {
  TempDir t;
  const int status = in_child([&] {
    install_crash_handlers();
    if (!open_log(t.path)) ::_exit(3);
    std::thread([] { throw std::logic_error("state lost"); }).join();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitPanic);
  const std::string log = read_text(t.path / "lumaquill.log");
  EXPECT_NE(log.find("[panic] panicked at uncaught exception:\nstate lost\n"), std::string::npos) << log;
}

TEST(Panic, ACrashLeavesAPanicLine) {
  TempDir t;
  const int status = in_child([&] {
    install_crash_handlers();
    if (!open_log(t.path)) ::_exit(3);
    ::raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string log = read_text(t.path / "lumaquill.log");
  EXPECT_NE(log.find("[panic] panicked at fatal signal:\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace lq::app
