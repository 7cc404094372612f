// The simulated host loads the built plug-in with dlopen and runs the filter against the fake
// desktop program and against the real one in silent mode.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "lq/psfilter/shared/base64.h"
#include "sim_host.h"

namespace lq::psfilter {
namespace {
namespace fs = std::filesystem;

// The library is loaded once and stays loaded, so the plug-in's static state carries over from one
// test to the next. RTLD_NOW resolves its functions at load, so an undefined one fails here and
// not in mid-run. Either failure gives null.
test::Entry plugin_entry() {
  static void* lib = ::dlopen(LQ_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  return reinterpret_cast<test::Entry>(::dlsym(lib, "PluginMain"));
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string b64(std::string_view s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// A private temporary folder that the plug-in (TMP) and the desktop program use, and the
// environment the program inherits.
class Session {
 public:
  // `temp` names the temporary folder inside the session's own folder (the session folder itself
  // when empty).
  explicit Session(const char* program, const std::string& temp = "") {
    std::string tmpl = (fs::temp_directory_path() / "lq-psfilter-host-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    // Made canonical because the fake program reports its working folder with symbolic links
    // resolved, and the tests compare that with plugin().
    root_ = fs::canonical(tmpl);
    dir_ = temp.empty() ? root_ : root_ / temp;
    fs::create_directories(dir_);
    ::setenv("TMP", dir_.c_str(), 1);
    // Sends the state, configuration and data of the desktop program into the session folder, away
    // from the user's own.
    for (const char* v : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::setenv(v, dir_.c_str(), 1);
    ::setenv("LQ_DESKTOP_PROGRAM", program, 1);
    ::setenv("LQ_FAKE_RECORD", (dir_ / "argv.txt").c_str(), 1);
  }
  // The environment belongs to the whole process, so sessions must not overlap. The LQ_FAKE_ mode
  // and edit variables are set by tests, yet cleared here so that they do not leak into the next
  // session.
  ~Session() {
    for (const char* v : {"TMP", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LQ_DESKTOP_PROGRAM",
                          "LQ_FAKE_RECORD", "LQ_FAKE_MODE", "LQ_FAKE_EDIT"})
      ::unsetenv(v);
    std::error_code ec;
    // Removes the session's root, which also covers a nested temporary folder.
    fs::remove_all(root_, ec);
  }
  fs::path plugin() const { return dir_ / "Lumaquill"; }
  const fs::path& dir() const { return dir_; }
  // What is left in the plug-in folder besides its log.
  std::vector<std::string> leftovers() const {
    // The iterator throws if the plug-in folder does not exist, so call this only after the
    // plug-in has run.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(plugin()))
      if (e.path().filename() != "filter.log") out.push_back(e.path().filename().string());
    return out;
  }

 private:
  fs::path root_, dir_;
};

// Fills a 24 by 16 layer with interleaved RGB that differs by column, row and channel, so swapped
// axes or channels would show. The largest sum is 23 * 7 + 15 * 5 + 2 * 30 = 296 of 400, which
// gives 188 at 8 bits and 24248 at 16, leaving room for a brighter result.
void gradient_layer(test::SimHost& host, int depth) {
  const int w = 24, h = 16, full = depth == 16 ? 32768 : 255;
  std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint16_t>((x * 7 + y * 5 + c * 30) * full /
                                                                                       400);
  host.set_layer(w, h, depth, px);
}

double mean(const std::vector<std::uint16_t>& v) {
  double s = 0;
  for (auto x : v) s += x;
  return s / static_cast<double>(v.size());
}

TEST(SimulatedHost, LoadsThePluginAndAnswersSelectors) {
  const test::Entry entry = plugin_entry();
  ASSERT_NE(entry, nullptr) << ::dlerror();
  Session s(LQ_FAKE_DESKTOP);
  test::SimHost host(entry);
  gradient_layer(host, 8);
  EXPECT_EQ(host.call(host::kSelectorAbout), 0);
  // A selector number the plug-in has no work for is still expected to answer 0, and to be logged.
  EXPECT_EQ(host.call(17), 0);
  host.depth = 32;
  EXPECT_EQ(host.call(host::kSelectorStart), host::kFilterBadMode);
  EXPECT_TRUE(s.leftovers().empty());
  const std::string log = read_text(s.plugin() / "filter.log");
  EXPECT_NE(log.find("selector 17 (filter 0.1.163)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("selector 3 result -30101\r\n"), std::string::npos) << log;
  // Only the owner may have access to the plug-in folder, whatever the umask of the test run.
  EXPECT_EQ(fs::status(s.plugin()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SimulatedHost, FakeDesktopProgramAnswers) {
  const std::string edit = R"({"effects":[],"id":"lumaquill-filter-edit"})";
  const std::string stopped = "the Lumaquill app stopped before it returned the photo.";
  struct Case {
    const char* mode;
    std::int16_t result;
    // The beginning of the expected message; empty means that no message may be set.
    std::string error;
    // How many abort polls pass before the simulated user cancels; the default of -1 is used by
    // the cases that end by themselves.
    int abort_after = -1;
  } cases[] = {
      {"apply", 0, ""},
      {"fail", host::kErrReportString, "the fake could not render"},
      {"cancel", host::kUserCanceledErr, ""},
      {"crash", host::kErrReportString, stopped},
      {"exit3", host::kErrReportString, stopped},
      {"bad-output", host::kErrReportString, "Lumaquill sent back a result Photoshop cannot use."},
      {"silent-exit", host::kUserCanceledErr, "", 8},  // never answers: the user cancels in the host
  };
  for (const auto& c : cases) {
    Session s(LQ_FAKE_DESKTOP);
    ::setenv("LQ_FAKE_MODE", c.mode, 1);
    ::setenv("LQ_FAKE_EDIT", edit.c_str(), 1);
    // Each case gets a new host but the same loaded plug-in, so a run must also leave nothing
    // behind that upsets the next.
    test::SimHost host(plugin_entry());
    gradient_layer(host, 8);
    host.abort_after_polls = c.abort_after;
    const auto before = host.layer;
    EXPECT_EQ(host.run(true), c.result) << c.mode;
    // Every text starts with an empty string, so the second half is what catches an unexpected
    // message.
    EXPECT_TRUE(host.error_text().starts_with(c.error) && c.error.empty() == host.error_text().empty())
        << c.mode << ": " << host.error_text();
    EXPECT_TRUE(s.leftovers().empty()) << c.mode;
    if (c.result == 0) {
      // The fake inverts the picture, so a value of 188 must come back as 67. The match is exact:
      // the trip through the job's 16-bit pictures may not shift a value by even one.
      for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(host.layer[i], 255 - before[i]) << i;
      EXPECT_EQ(host.recorded_edit, b64(edit));
    } else {
      // An error or a cancel must leave every pixel as it was, even after a bad result picture was
      // delivered.
      EXPECT_EQ(host.layer, before) << c.mode;
    }
    // Started by argv with the job file alone, in the plug-in folder.
    std::istringstream argv(read_text(s.dir() / "argv.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(argv, line);) lines.push_back(line);
    // The fake writes one line for each argument, its own name included, and then its working
    // folder, so an extra argument would make a fourth line. It records before acting on the mode,
    // which is why the crash case has a record too.
    ASSERT_EQ(lines.size(), 3u) << c.mode;
    EXPECT_EQ(lines[0], LQ_FAKE_DESKTOP);
    EXPECT_TRUE(lines[1].starts_with((s.plugin() / "filter-").string()) && lines[1].ends_with("/edit.lqjob"))
        << lines[1];
    EXPECT_EQ(lines[2], s.plugin().string());
  }
}

TEST(SimulatedHost, MissingDesktopProgram) {
  // The two names fail at different points: the absolute one when the system tries to start it,
  // the relative one earlier, when the platform refuses it. Both must give the same message to the
  // user.
  for (const char* program : {"/nonexistent/lumaquill", "relative/lumaquill"}) {
    Session s(program);
    test::SimHost host(plugin_entry());
    gradient_layer(host, 8);
    EXPECT_EQ(host.run(true), host::kErrReportString);
    EXPECT_TRUE(host.error_text().starts_with("the Lumaquill app did not open. Install or repair Lumaquill ("))
        << host.error_text();
    EXPECT_TRUE(s.leftovers().empty());
    EXPECT_NE(read_text(s.plugin() / "filter.log").find("opened the job: 0 (error "), std::string::npos);
  }
}

// The real desktop program replays the recorded edit without a window; the layer takes the
// rendered result and the edit comes back recorded.
TEST(SimulatedHost, RealDesktopProgramSilentReplay) {
  const std::string preset =
      R"({"effects":[{"effect":"core.basic","enabled":true,"opacity":1,"params":{"exposure":0.6}}],"aiTools":[],)"
      R"("id":"lumaquill-filter-edit"})";
  // The third run's folder has a quotation mark, a backslash and a control character in its name.
  for (const auto& [depth, temp] : {std::pair<int, std::string>{8, ""}, {16, ""}, {8, "odd \"q\\ \x01 \xC3\xA9"}}) {
    Session s(LQ_LUMAQUILL_EXE, temp);
    test::SimHost host(plugin_entry());
    gradient_layer(host, depth);
    // Plays an edit stored by an earlier run; run(false) then replays it without showing a window.
    host.descriptor_edits = {b64(preset)};
    const auto before = host.layer;
    ASSERT_EQ(host.run(false), 0) << depth << ": " << host.error_text() << "\n" << read_text(s.plugin() / "filter.log");
    // The preset raises exposure, so a mean more than 20 percent higher shows that the rendered
    // picture reached the layer, without fixing exact pixel values.
    EXPECT_GT(mean(host.layer), mean(before) * 1.2) << depth;
    ASSERT_TRUE(host.recorded_edit);
    // Compared as parsed JSON, so key order and spacing may differ from the preset.
    EXPECT_EQ(nlohmann::json::parse(decode_base64_strict(*host.recorded_edit)), nlohmann::json::parse(preset));
    EXPECT_TRUE(s.leftovers().empty()) << depth;
    // Checked first because front() and back() need a filled list.
    ASSERT_GE(host.progress.size(), 2u);
    EXPECT_EQ(host.progress.front(), std::make_pair(1, 3));
    EXPECT_EQ(host.progress.back(), std::make_pair(3, 3));
    // Progress comes in two scales: whole steps out of 3, and thousandths of a step out of 3000.
    // The fine reports may only fall between 1000 and 2000, the middle step.
    for (const auto& [done, total] : host.progress)
      EXPECT_TRUE(total == 3 || (total == 3000 && done >= 1000 && done <= 2000)) << done << "/" << total;
    const std::string log = read_text(s.plugin() / "filter.log");
    EXPECT_NE(log.find("silent render\r\n"), std::string::npos);
    EXPECT_NE(log.find("opened the job (silent): 1 (error 0, process 1)\r\n"), std::string::npos);
  }
}

TEST(SimulatedHost, RealDesktopProgramRefusesAnEditItCannotReplay) {
  Session s(LQ_LUMAQUILL_EXE);
  test::SimHost host(plugin_entry());
  gradient_layer(host, 8);
  // The edit is well-formed but names an effect that the silent replay has to turn down, so the
  // refusal comes from the desktop program and its text must reach the host unchanged.
  host.descriptor_edits = {b64(R"({"effects":[{"effect":"fx.page-only","enabled":true,"opacity":1}]})")};
  const auto before = host.layer;
  EXPECT_EQ(host.run(false), host::kErrReportString);
  EXPECT_EQ(
      host.error_text(),
      "this edit uses a filter that only works with the Lumaquill window open - double-click the filter to apply it");
  // A refused replay may not touch the layer or leave job files behind.
  EXPECT_EQ(host.layer, before);
  EXPECT_TRUE(s.leftovers().empty());
}

}  // namespace
}  // namespace lq::psfilter
