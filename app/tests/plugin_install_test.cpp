// The Photoshop plug-in installers: the PowerShell builders and their quoting, the file states,
// the install's refusals and outcomes with a fake system, this platform's stand-ins (common files
// folder, /proc scan, the copy through pkexec) and the panel package through a fake agent and
// opener, the commands driven through the dispatcher.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "env_guard.h"
#include "lq/app/host/filter_plugin.h"
#include "lq/app/host/host_system.h"
#include "lq/app/host/panel_package.h"
#include "lq/app/host/powershell.h"
#include "lq/app/platform/process.h"
#include "lq/app/start/app_start.h"
#include "lq/core/adjust/lut.h"
#include "lq/testing/expected.h"
#include "recording.h"
#include "temp_folder.h"
#include "wait_until.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::read_text;
using test::Reply;
using test::write_text;

// An executable script at `path`.
void write_script(const fs::path& path, const std::string& body) {
  // The agent's path lies several folders deep under a temporary folder that starts out empty, so
  // the parents must be made before the file can be written.
  fs::create_directories(path.parent_path());
  // Tests point PATH at a private folder, and a script that inherited it would not find `dirname`
  // or `mv`. It therefore sets a PATH of its own, and a body that needs the private folder names
  // it in full or takes it from `$0`.
  write_text(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The UTF-16LE code units of an encoded command, back as UTF-8 (ASCII scripts only).
std::string decode_ascii_command(const std::string& encoded) {
  const std::vector<std::uint8_t> bytes = lq::core::decode_base64_skipping(encoded);
  std::string text;
  // Steps over whole code units of two bytes: the bytes 61 00 give "a". The condition `i + 1 <
  // size` keeps the high byte's read in range, also for empty input.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // A failed check here is recorded with its byte index and decoding goes on; an ASSERT would
    // not compile in a function that returns a value.
    EXPECT_EQ(bytes[i + 1], 0) << i;
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

TEST(PowerShell, EveryQuoteCharacterIsDoubledAndTheTextIsUtf8) {
  // PowerShell takes the typographic single quotes for the plain one, so each must be doubled with
  // itself: U+2019 becomes two U+2019, not two apostrophes. Two apostrophes become four, and a
  // byte that is not UTF-8 becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\Common Files", "C:\\Program Files\\Common Files"},
      {"C:\\Users\\O'Brien\\x.8bf", "C:\\Users\\O''Brien\\x.8bf"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      {"''", "''''"},
      {"bad\xff", "bad\uFFFD"},
      {"\u201C\"", "\u201C\""},  // double quotes end nothing between single quotes
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quote_powershell_path(path), quoted) << path;
}

TEST(PowerShell, EncodedCommandIsUtf16LeInBase64) {
  EXPECT_EQ(powershell_encoded_command(""), "");
  // One letter is two bytes, 61 00, which Base64 writes as three characters and one pad. UTF-8
  // would give the single byte 61 and another text.
  EXPECT_EQ(powershell_encoded_command("a"), "YQA=");
  EXPECT_EQ(powershell_encoded_command("\u00e9"), "6QA=");
  EXPECT_EQ(powershell_encoded_command("\U0001F600"), "PdgA3g==");  // a surrogate pair, low byte first

  // The paths go in unquoted and the apostrophe comes out doubled, so the builder does the
  // quoting; a caller that quoted first would double it twice.
  const std::string inner = filter_copy_script("C:\\CF\\Adobe\\Plug-Ins\\CC", "D:\\O'Brien\\Lumaquill.8bf",
                                               "C:\\CF\\Adobe\\Plug-Ins\\CC\\Lumaquill.8bf");
  EXPECT_EQ(
      inner,
      "$ErrorActionPreference = 'Stop'; [IO.Directory]::CreateDirectory('C:\\CF\\Adobe\\Plug-Ins\\CC') | Out-Null; "
      "Copy-Item -LiteralPath 'D:\\O''Brien\\Lumaquill.8bf' -Destination 'C:\\CF\\Adobe\\Plug-Ins\\CC\\Lumaquill.8bf' "
      "-Force");
  // Base64 holds no quote character, so the inner script can stand between the outer script's
  // single quotes whatever its paths contain.
  const std::string inner_encoded = powershell_encoded_command(inner);
  EXPECT_EQ(decode_ascii_command(inner_encoded), inner);
  const std::string outer = elevated_start_script(inner_encoded);
  // `-Wait` and `-PassThru` let the outer script hand on the elevated process's own exit code.
  // When `Start-Process` itself throws, there is no such code and the script exits with 1223.
  EXPECT_EQ(outer,
            "try { $p = Start-Process -FilePath 'powershell.exe' -Verb RunAs -Wait -PassThru -WindowStyle Hidden "
            "-ArgumentList '-NoProfile','-NonInteractive','-EncodedCommand','" +
                inner_encoded + "'; exit $p.ExitCode } catch { exit 1223 }");
  // The outer script is encoded as well, so the copy script is under two layers of Base64 by the
  // time it is an argument.
  const std::vector<std::string> args = powershell_arguments(powershell_encoded_command(outer));
  // Must stop the test on failure: the lines below use `args.end() - 1` and `args.back()`, which
  // need a non-empty vector.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-EncodedCommand"}));
  EXPECT_EQ(decode_ascii_command(args.back()), outer);
}

TEST(FilterPlugin, FileStates) {
  test::TempFolder dir;
  write_text(dir / "ship", "plug-in v2");
  write_text(dir / "same", "plug-in v2");
  // Starts with the whole shipped text, so a comparison that stopped at the shipped file's length
  // would take it for the same file.
  write_text(dir / "longer", "plug-in v2 and more");
  // Has the same ten bytes' length as the shipped file, so only its content can tell it apart.
  write_text(dir / "changed", "plug-in v1");
  write_text(dir / "empty", "");
  fs::create_directory(dir / "folder");
  const std::vector<std::pair<const char*, const char*>> installed = {{"same", "installed"},   {"longer", "outdated"},
                                                                      {"changed", "outdated"}, {"empty", "outdated"},
                                                                      {"absent", "missing"},   {"folder", "missing"}};
  for (const auto& [name, state] : installed) EXPECT_EQ(compare_plugin_file(dir / "ship", dir / name), state) << name;
  // A shipped file that is absent, or is a folder, decides the state before the installed copy
  // counts, even when that copy is a good file.
  EXPECT_EQ(compare_plugin_file(dir / "absent", dir / "same"), "unavailable");
  EXPECT_EQ(compare_plugin_file(dir / "folder", dir / "same"), "unavailable");
}

TEST(FilterPlugin, ShippedFileBesideTheProgramThenInTheCurrentFolder) {
  test::TempFolder program, work;
  test::EnvGuard env;
  env.enter(work.path());
  // Asked of the system rather than taken from `work.path()`: the two differ in text if the
  // temporary path goes through a symbolic link, and the expected message holds the full path.
  const fs::path cwd = fs::current_path();
  const fs::path relative = fs::path("plugin") / "filter" / "Lumaquill.8bf";
  // The message names the place in the current folder, the second one looked in, not the one
  // beside the program.
  const std::string missing = "The Filter plug-in is missing (" + (cwd / relative).string() + "). Reinstall Lumaquill.";
  EXPECT_EQ(error_of(find_plugin_package(program.path())), missing);
  // An error in finding the program's own folder comes back word for word and is not turned into
  // the message about a missing plug-in.
  EXPECT_EQ(error_of(find_plugin_package(std::unexpected(std::string("no folder")))), "no folder");
  fs::create_directories(program / "plugin" / "filter" / "Lumaquill.8bf");  // a folder is not the file
  EXPECT_EQ(error_of(find_plugin_package(program.path())), missing);
  fs::create_directories(cwd / "plugin" / "filter");
  write_text(cwd / relative, "x");
  // The folder of that name still stands beside the program, so the search must pass over it and
  // go on to the current folder.
  EXPECT_EQ(*find_plugin_package(program.path()), cwd / relative);
  fs::remove(program / "plugin" / "filter" / "Lumaquill.8bf");
  write_text(program / "plugin" / "filter" / "Lumaquill.8bf", "y");
  // The file in the current folder is still there: with both present, the one beside the program
  // wins.
  EXPECT_EQ(*find_plugin_package(program.path()), program.path() / relative);
}

TEST(FilterPlugin, CommonFilesFolderFromTheVariablesThenXdg) {
  test::EnvGuard env;
  env.set("CommonProgramW6432", "/w64");
  env.set("CommonProgramFiles", "/cpf");
  env.set("XDG_DATA_DIRS", "/xdg");
  EXPECT_EQ(common_files_folder(), "/w64");
  env.set("CommonProgramW6432", "");  // set counts, even empty
  EXPECT_EQ(common_files_folder(), "");
  // `std::nullopt` removes the variable, unlike the empty text above; only then does the next
  // variable get its turn.
  env.set("CommonProgramW6432", std::nullopt);
  EXPECT_EQ(common_files_folder(), "/cpf");
  // The path ends in the plug-in file itself, so callers take its parent for the folder.
  EXPECT_EQ(plugins_folder(), "/cpf/Adobe/Plug-Ins/CC/Lumaquill.8bf");
  env.set("CommonProgramFiles", std::nullopt);
  // A relative entry is skipped: of "relative", "/usr/share" and "/opt" the first absolute one is
  // the answer.
  env.set("XDG_DATA_DIRS", "relative:/usr/share:/opt");
  EXPECT_EQ(common_files_folder(), "/usr/share");
  env.set("XDG_DATA_DIRS", std::nullopt);
  // With the variable unset the answer is the first folder of the XDG default list.
  EXPECT_EQ(common_files_folder(), "/usr/local/share");
}

// A system whose Photoshop and elevated copy the test decides; it counts the copies.
struct FakeSystem {
  bool running = false;
  // A value is the copier's exit code; an error is the reason why the copier never started.
  std::expected<int, std::string> code = 0;
  bool copies = true;  // whether the copier really copies
  int calls = 0;
  // Both functions hold `this`, so the FakeSystem must outlive the system it hands out. The
  // counter and the settings are read when a function is called, not when the system is made.
  InstallerSystem system() {
    return {[this] { return running; },
            [this](const fs::path& shipped, const fs::path& installed) -> std::expected<int, std::string> {
              ++calls;
              // A non-zero code does not prevent the copy, only an error or `copies == false`
              // does. That allows the case where permission counts as refused and yet the file is
              // in place.
              if (copies && code) {
                fs::create_directories(installed.parent_path());
                // Overwriting is needed for the outdated case, where an older file already stands
                // at the target.
                fs::copy_file(shipped, installed, fs::copy_options::overwrite_existing);
              }
              return code;
            }};
  }
};

TEST(FilterPlugin, InstallOutcomes) {
  struct Case {
    const char* name;
    const char* installed;  // text of the installed copy, null for none
    bool running;
    std::expected<int, std::string> code;
    bool copies;
    // An error text may hold one `{}` for the target folder, which is not known until the case has
    // its temporary folder.
    std::expected<std::string, std::string> reply;
    int calls;
  };
  const std::string close = kCloseFirst;
  // The explicit `std::unexpected` is needed because value and error are both strings: a plain
  // string would become a successful reply.
  const auto err = [](std::string s) { return std::expected<std::string, std::string>(std::unexpected(std::move(s))); };
  // The rows fix the order of the checks. An identical file answers "already" before Photoshop is
  // looked at; a running Photoshop blocks only the replacement of an existing file, not a first
  // copy. After the copy the file itself decides: with the right content in place the reply is
  // "installed" even when the code says refused. Otherwise a running Photoshop explains a failure
  // before the code does.
  const std::vector<Case> cases = {
      {"identical", "new", true, 0, true, "already", 0},
      {"missing while Photoshop runs", nullptr, true, 0, true, "installed", 1},
      {"outdated", "old", false, 0, true, "installed", 1},
      {"outdated while Photoshop runs", "old", true, 0, true, err(close), 0},
      {"declined", nullptr, false, kElevationRefused, false,
       err("Not installed: Windows did not get administrator permission."), 1},
      {"declined but copied", nullptr, false, kElevationRefused, true, "installed", 1},
      {"failed while Photoshop runs", nullptr, true, 5, false, err(close), 1},
      {"failed", nullptr, false, -2, false, err("The Filter plug-in could not be copied to {} (code -2)."), 1},
      {"no copier", nullptr, false, std::unexpected(std::string("pkexec: gone")), false,
       err("Windows PowerShell did not start: pkexec: gone"), 1},
  };
  for (const Case& c : cases) {
    test::TempFolder dir;
    write_text(dir / "Lumaquill.8bf", "new");
    const fs::path installed = dir / "cf" / "Adobe" / "Plug-Ins" / "CC" / "Lumaquill.8bf";
    // Without an installed copy the folders stay absent too, so the copier has to make them.
    if (c.installed) {
      fs::create_directories(installed.parent_path());
      write_text(installed, c.installed);
    }
    FakeSystem fake{c.running, c.code, c.copies};
    testing::internal::CaptureStderr();
    auto reply = install_filter_plugin_file(dir / "Lumaquill.8bf", installed, fake.system());
    const std::string log = testing::internal::GetCapturedStderr();
    auto expected = c.reply;
    // The text is known only at run time, hence `fmt::runtime`. Messages without `{}` pass through
    // unchanged, and the one with it names the folder, not the file.
    if (!expected) expected = err(fmt::format(fmt::runtime(expected.error()), installed.parent_path().string()));
    EXPECT_EQ(reply, expected) << c.name;
    EXPECT_EQ(fake.calls, c.calls) << c.name;
    // The line is logged for every code, also a failing one, but not when the copier did not
    // start, as there is no code to tell.
    const std::string line = c.code ? fmt::format("[filter] copy to {} → {}\n", installed.string(), *c.code)
                                    : std::string();
    EXPECT_EQ(log, c.calls ? line : "") << c.name;
  }
}

TEST(FilterPlugin, PhotoshopIsFoundInProcessNamesAndProgramPaths) {
  test::TempFolder proc;
  // A system without a process folder counts as one where Photoshop is not running.
  EXPECT_FALSE(photoshop_running_in(proc / "absent"));
  fs::create_directories(proc / "1");
  write_text(proc / "1" / "comm", "bash\n");
  // The explicit length keeps the NULs between arguments, at which a plain literal would end: 21
  // characters up to "exe" and the closing NUL make 22.
  write_text(proc / "1" / "cmdline", std::string("bash\0-c\0Photoshop.exe", 22));  // an argument is no program
  fs::create_directories(proc / "self");
  write_text(proc / "self" / "comm", "Photoshop.exe\n");  // not a process folder
  fs::create_directories(proc / "77");                    // a process that went away
  EXPECT_FALSE(photoshop_running_in(proc.path()));
  fs::create_directories(proc / "4242");
  write_text(proc / "4242" / "comm", "wine64-preload\n");
  // Under Wine the process name tells only of the loader, so the program path in the first
  // argument has to give Photoshop away, in any letter case. The 38 bytes are 36 characters and
  // two NULs.
  write_text(proc / "4242" / "cmdline", std::string("C:\\Program Files\\Adobe\\PHOTOSHOP.EXE\0", 38));
  EXPECT_TRUE(photoshop_running_in(proc.path()));
  // Process 4242 must go first, or it would answer for process 9, which has a name but no command
  // line.
  fs::remove_all(proc / "4242");
  fs::create_directories(proc / "9");
  write_text(proc / "9" / "comm", "Photoshop.exe\n");
  EXPECT_TRUE(photoshop_running_in(proc.path()));
}

TEST(FilterPlugin, CopyThroughPkexecByArguments) {
  test::TempFolder dir, bin;
  test::EnvGuard env;
  // With nothing but the private folder on PATH, the machine's real `pkexec` can never be started,
  // nor ask for a password.
  env.set("PATH", bin.path().string());
  // The apostrophe would break a command put together for a shell; passed as an argument of its
  // own it needs no quoting.
  write_text(dir / "it's.8bf", "plug-in");
  const fs::path installed = dir / "Adobe" / "Plug-Ins" / "CC" / "Lumaquill.8bf";
  EXPECT_EQ(error_of(pkexec_copy(dir / "it's.8bf", installed)), "pkexec: No such file or directory");

  // The fake pkexec records its arguments one per line, then runs them as the system would.
  write_script(bin / "pkexec", "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\nexec \"$@\"\n");
  // The fake `pkexec` is there now, so the error names the second program needed, `install`, which
  // is looked up on PATH as well.
  EXPECT_EQ(error_of(pkexec_copy(dir / "it's.8bf", installed)), "install: No such file or directory");
  fs::create_symlink("/usr/bin/install", bin / "install");
  EXPECT_EQ(pkexec_copy(dir / "it's.8bf", installed), 0);
  EXPECT_EQ(read_text(installed), "plug-in");
  // `install` is given by its full path. `-D` makes the missing folders, `0644` lets every user
  // read the plug-in, and `--` keeps a path that starts with a dash from being read as an option.
  EXPECT_EQ(read_text(bin / "args"), (bin / "install").string() + "\n-D\n-m\n0644\n--\n" + (dir / "it's.8bf").string() +
                                         "\n" + installed.string() + "\n");

  // A dismissed authentication is the refused permission; other codes pass through.
  write_script(bin / "pkexec", "exit 126\n");
  EXPECT_EQ(pkexec_copy(dir / "it's.8bf", installed), kElevationRefused);
  write_script(bin / "pkexec", "exit 127\n");
  EXPECT_EQ(pkexec_copy(dir / "it's.8bf", installed), 127);
}

TEST(FilterPlugin, CommandsInstallIntoTheCommonFilesFolder) {
  // The program's folder stood in by a private one: nothing the build ships beside this test counts.
  test::TempFolder work, common, program;
  test::EnvGuard env;
  env.enter(work.path());
  // The folder does not exist yet, so the install must create it, and its apostrophe and spaces
  // run through the whole way from command to file.
  env.set("CommonProgramW6432", (common / "O'Brien's files").string());
  auto state = new_app_state();
  state->resources = program.path();
  // Replies are JSON, so a plain state arrives with its quotation marks.
  EXPECT_EQ(call(*state, "filter_plugin_state").text, R"("unavailable")");
  const Reply absent = call(*state, "install_filter_plugin");
  EXPECT_EQ(absent.kind, Reply::Error);
  EXPECT_EQ(absent.text, "The Filter plug-in is missing (" +
                             (fs::current_path() / "plugin/filter/Lumaquill.8bf").string() + "). Reinstall Lumaquill.");

  const fs::path shipped = program / "plugin" / "filter" / "Lumaquill.8bf";
  fs::create_directories(shipped.parent_path());
  // The literal is split because `\x7fE` would read the E as one more hex digit. The length, 1 +
  // 11 + 1 + 5 = 18, keeps the NUL in the middle, so a copy that stopped there would show.
  write_text(shipped, std::string("\x7f"
                                  "ELF plug-in\0bytes",
                                  18));
  EXPECT_EQ(call(*state, "filter_plugin_state").text, R"("missing")");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(*state, "install_filter_plugin").text, R"("installed")");
  const std::string log = testing::internal::GetCapturedStderr();
  const fs::path installed = common / "O'Brien's files" / "Adobe" / "Plug-Ins" / "CC" / "Lumaquill.8bf";
  EXPECT_EQ(log, "[filter] copy to " + installed.string() + " → 0\n");
  EXPECT_EQ(read_text(installed), read_text(shipped));
  EXPECT_EQ(call(*state, "filter_plugin_state").text, R"("installed")");
  EXPECT_EQ(call(*state, "install_filter_plugin").text, R"("already")");

  // Only the shipped file changes here; the state follows because the command compares the files
  // anew instead of recalling the last install.
  write_text(shipped, "a newer build");
  EXPECT_EQ(call(*state, "filter_plugin_state").text, R"("outdated")");
  fs::remove_all(program / "plugin");  // the shipped file gone: unavailable, though a copy is installed
  EXPECT_EQ(call(*state, "filter_plugin_state").text, R"("unavailable")");
}

TEST(PanelPackage, VersionsInTheListing) {
  // A version needs digits on both sides of every dot, so "1." and ".5" and "1..2" give none. A
  // run that fails does not end the search: "1. then 3.4" still gives 3.4.
  const std::vector<std::pair<std::string, std::optional<std::string>>> runs = {
      {"Lumaquill 0.1.163 enabled", "0.1.163"},
      {"v2024.1.0-beta", "2024.1.0"},
      {"build 12", std::nullopt},
      {"1. and .5 then 1..2", std::nullopt},
      {"1. then 3.4", "3.4"},
      {"x1.2.3y", "1.2.3"},
      {"", std::nullopt},
  };
  for (const auto& [line, version] : runs) EXPECT_EQ(find_dotted_version(line), version) << line;

  struct Case {
    std::string listing;
    std::string_view state;
    std::optional<std::string> version;
  };
  // The first line naming the plug-in, in any case and at any place, decides, and the first
  // version on that line counts. "0.1" agrees with "0.1.163" because it ends where a dot follows;
  // "0.1.16" does not. Without a version the plug-in counts as installed. A listing of other
  // plug-ins means "missing", while a blank one says nothing and means "unknown".
  const std::vector<Case> cases = {
      {"Lumaquill 0.1.163 enabled\n", "installed", "0.1.163"},
      {"LUMAQUILL 0.1.150\n", "outdated", "0.1.150"},
      {"lumaquill build 7", "installed", std::nullopt},
      {"Lumaquill 0.1 (Photoshop 25.0)\r\n", "installed", "0.1"},
      {"Lumaquill 0.1.16", "outdated", "0.1.16"},  // a prefix, but not up to a dot
      {"Other 1.0\r\nSomething 2.0\r\nmy lumaquill panel 0.1.163\r\nLumaquill 0.0.1\r\n", "installed", "0.1.163"},
      {"Other 1.0\nSomething 2.0\n", "missing", std::nullopt},
      {" \n\r\n\t\n", "unknown", std::nullopt},
      {"", "unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    const PanelState s = listing_state(c.listing, "0.1.163");
    EXPECT_EQ(s.state, c.state) << c.listing;
    EXPECT_EQ(s.version, c.version) << c.listing;
  }
  EXPECT_EQ(plugin_state_json({"installed", "0.1"}), R"({"state":"installed","version":"0.1"})");
  EXPECT_EQ(plugin_state_json({"unknown", std::nullopt}), R"({"state":"unknown","version":null})");
}

class PanelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.enter(work_.path());
    state_->resources = program_.path();  // nothing shipped beside the program
    env_.set("CommonProgramW6432", common_.path().string());
    // Keeps a real agent or opener on the machine out of reach: only scripts that a test puts into
    // this folder can run.
    env_.set("PATH", bin_.path().string());
    // Only the path is set here. No agent exists until a test writes one, so each test starts
    // without it.
    agent_ = common_ / "Adobe" / "Adobe Desktop Common" / "RemoteComponents" / "UPI" / "UnifiedPluginInstallerAgent" /
             "UnifiedPluginInstallerAgent";
    // The fake opener notes what it was asked to open.
    write_script(bin_ / "xdg-open", "echo \"$1\" > \"" + (bin_ / "opened").string() + ".tmp\" && mv \"" +
                                        (bin_ / "opened").string() + ".tmp\" \"" + (bin_ / "opened").string() + "\"\n");
  }
  // The script writes to a temporary name and renames it, so once the file exists it is whole and
  // can be read without a further wait.
  std::string opened() {
    // The opener runs in the background: its file appears once it has run.
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(bin_ / "opened"); }));
    return read_text(bin_ / "opened");
  }
  // Members go in reverse order, so `env_` is destroyed before the folders that the working folder
  // and PATH point into.
  test::TempFolder work_, common_, bin_, program_;
  test::EnvGuard env_;
  fs::path agent_;
  std::shared_ptr<AppState> state_ = new_app_state();
};

TEST_F(PanelCommands, StateFromTheAgentsListing) {
  // No agent in the common files and none on PATH: the state is unknown rather than missing, since
  // nobody could be asked.
  EXPECT_EQ(call(*state_, "photoshop_plugin_state").text, R"({"state":"unknown","version":null})");
  write_script(agent_,
               "[ \"$1 $2\" = \"/list all\" ] || exit 3\necho 'Photoshop plugins:'\necho 'Lumaquill 0.1.150' >&2\n");
  // The agent wrote the plug-in's line to standard error, so both streams must be read. It also
  // exits with 3 unless its arguments are exactly `/list` and `all`.
  EXPECT_EQ(call(*state_, "photoshop_plugin_state").text, R"({"state":"outdated","version":"0.1.150"})");
  write_script(agent_, "printf '\\n  \\n'\nexit 1\n");
  EXPECT_EQ(call(*state_, "photoshop_plugin_state").text, R"({"state":"unknown","version":null})");
  write_script(agent_, "echo 'Other 1.0'\nexit 9\n");  // the exit code is not looked at
  EXPECT_EQ(call(*state_, "photoshop_plugin_state").text, R"({"state":"missing","version":null})");
  // Without the agent in the common files, the one on PATH answers.
  fs::remove(agent_);
  write_script(bin_ / "UnifiedPluginInstallerAgent", "echo 'Lumaquill 0.1.163'\n");
  EXPECT_EQ(call(*state_, "photoshop_plugin_state").text, R"({"state":"installed","version":"0.1.163"})");
}

TEST_F(PanelCommands, InstallThroughTheAgentOrTheOpener) {
  // The package is checked first: its absence is the reply even though there is no agent either
  // and an opener stands ready.
  const Reply absent = call(*state_, "install_photoshop_plugin");
  EXPECT_EQ(absent.text, "The Photoshop plugin package is missing (" +
                             (fs::current_path() / "plugin" / "Lumaquill.ccx").string() + "). Reinstall Lumaquill.");
  fs::create_directories(work_ / "plugin");
  write_text(work_ / "plugin" / "Lumaquill.ccx", "PK dummy package");
  const std::string package = (fs::current_path() / "plugin" / "Lumaquill.ccx").string();

  // No agent: opened, nothing logged.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(*state_, "install_photoshop_plugin").text, R"("opened")");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(opened(), package + "\n");
  // Without this the second `opened()` below would find the file of this first run and prove
  // nothing.
  fs::remove(bin_ / "opened");

  // The agent's output is one line of the log, its own line break written out.
  write_script(agent_, "echo \"  installing $2\"\necho 'done' >&2\n[ \"$1\" = /install ] && exit 0\nexit 4\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(*state_, "install_photoshop_plugin").text, R"("installed")");
  // Both streams end up in one text, trimmed at its ends: the two leading spaces and the last line
  // break are gone, and the break between the lines is written as a backslash and an n.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[plugin] " + agent_.string() + " /install → Some(0): installing " + package + "\\ndone\n");

  // A refusing agent hands over to the opener.
  write_script(agent_, "echo 'not signed in'\nexit 1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(*state_, "install_photoshop_plugin").text, R"("opened")");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[plugin] " + agent_.string() + " /install → Some(1): not signed in\n");
  EXPECT_EQ(opened(), package + "\n");

  // An agent that cannot start is an error of its own; so is a missing opener.
  ::chmod(agent_.c_str(), 0644);
  // The file is there but may not be executed. Unlike an agent that ran and refused, this does not
  // fall back to the opener, though one is still in place.
  EXPECT_EQ(call(*state_, "install_photoshop_plugin").text,
            "Adobe's plugin installer did not start: Permission denied");
  fs::remove(agent_);
  // With the agent gone the command takes the opener's way again, and its failure to start is
  // reported with the package's path.
  fs::remove(bin_ / "xdg-open");
  EXPECT_EQ(call(*state_, "install_photoshop_plugin").text,
            "Could not open " + package + ": No such file or directory");
}

}  // namespace
}  // namespace lq::app
