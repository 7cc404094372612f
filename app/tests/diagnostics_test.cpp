// The support report: path masking, user-name hiding, problem lines, record files and the
// whole report over a log folder of our own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "lq/app/info/diagnostics.h"
#include "lq/app/text.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

// Checks the text that goes into a support report, first piece by piece and then as a whole. The
// early tests feed strings straight to the functions that mask paths, hide user names, pick
// problem lines and sum up the graphics state. The later ones use a fixture that points
// LOCALAPPDATA at a fresh temporary folder, write logs and record files there, and compare the
// finished report line by line. Environment variables belong to the whole process, so what a test
// changes has to be put back before the next one runs.
struct MaskCase {
  const char* in;
  const char* out;
};

// A path shrinks to `<path>` plus its last extension, so archive.tar.gz keeps only .gz; `config1`
// and `j_g` do not pass as extensions and vanish with the rest. A drive letter right after a
// letter or digit starts no path, nor does the slash in `1/2` or in a web address.
TEST(Diagnostics, MaskPathsTable) {
  const MaskCase cases[] = {
      {R"(opened C:\Users\Ann\My Photos\IMG 1.JPG)", "opened <path>.JPG"},
      {R"(failed C:\a\b.txt: access denied)", "failed <path>.txt: access denied"},
      {R"((D:\work\folder) done)", "(<path>) done"},
      {R"(x C:\a\archive.tar.gz)", "x <path>.gz"},
      {R"(x C:\a\file.config1)", "x <path>"},
      {R"(x C:\a\file.j_g)", "x <path>"},
      {R"(aC:\x.jpg 1C:\y.jpg)", R"(aC:\x.jpg 1C:\y.jpg)"},
      {R"(=C:\x.jpg, [C:\y.png])", "=<path>.jpg, [<path>.png]"},
      {R"(=C:\x.jpg [C:\y.png])", "=<path>.png]"},  // spaces belong to a path
      {"C: drive and C:", "C: drive and C:"},
      {R"(C:\a\b.jpg   )", "<path>.jpg   "},
      {R"('E:/pics/a.png', "F:\b")", "'<path>.png', \"<path>\""},
      // Absolute POSIX paths are masked the same way.
      {"opened /home/ann/My Photos/IMG 1.JPG", "opened <path>.JPG"},
      {"error: /home/ann/x.tif: no such file", "error: <path>.tif: no such file"},
      {"/var/log/a.log", "<path>.log"},
      {"ratio 1/2 and a/b and https://x.org/p", "ratio 1/2 and a/b and https://x.org/p"},
      {"path=/tmp/x", "path=<path>"},
      {"ünicode ök", "ünicode ök"},
  };
  // The input is streamed out because the table shares one check and a failure would not otherwise
  // show its row.
  for (const auto& c : cases) EXPECT_EQ(mask_paths(c.in), c.out) << c.in;
}

TEST(Diagnostics, HideUserNames) {
  const std::vector<std::string> values = {"C:\\Users\\Bob", "Bob", "PC"};
  // Matching ignores case and also works inside words, hence `<user>by`. The home folder turns
  // into a single `<user>`, which requires replacing it before the shorter name it contains. The
  // two-letter value is left alone even where it matches exactly.
  EXPECT_EQ(hide_user_names("bob BOB Bobby jimbob C:\\users\\bob\\x PC pc", values),
            "<user> <user> <user>by jim<user> <user>\\x PC pc");
  // A text whose lower-cased form changes length: exact matches only.
  const std::vector<std::string> one = {"Ann"};
  // İ takes two bytes in UTF-8, but its full lower-case form, i with a combining dot, takes three,
  // so positions found in a lowered copy would not fit the original text.
  EXPECT_EQ(hide_user_names("İ Ann ann", one), "İ <user> ann");
}

// A problem line needs a closed, non-empty, lower-case tag in brackets as well as a problem word.
// The tag itself can supply the word, as `[panic] x` shows, while a bare `fail` needs its colon.
TEST(Diagnostics, ProblemLines) {
  for (const char* yes : {"[ai] an ERROR here", "[gpu] Warning: x", "[export] FAILED", "[open] fail: now",
                          "[batch] could not open", "[panic] x"})
    EXPECT_TRUE(is_problem_line(yes)) << yes;
  // Without a problem word, or written by the toolkit and its libraries rather than the program.
  for (const char* no :
       {"[app] fail now", "[app] all fine", "[ai] couldnot", "an error without a tag", "[] error", "[App] error",
        "[gpu error", "(lumaquill:4711): Gtk-WARNING **: 16:02:11.120: Theme parsing error: gtk.css:1:0: Failed",
        "(lumaquill:4711): dconf-WARNING **: 16:02:14.880: failed to commit changes to dconf",
        "** (WebKitWebProcess:4720): WARNING **: could not open display", "thread 'main' panicked at fatal signal:"})
    EXPECT_FALSE(is_problem_line(no)) << no;

  // Of 21 problem lines the last 15 are kept: the long one and errors 6 to 19. Carriage returns
  // are stripped, and the toolkit's line is not counted.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "[ai] error " + std::to_string(i) + "\r\n";
  text += "(lumaquill:1): Gtk-WARNING **: after the program's lines\n";
  text += "fine\n[ai] " + std::string(1000, 'e') + " error";
  const auto lines = recent_log_problems(text, 15);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines.front(), "[ai] error 6");
  // Lines are cut to 300 characters, 5 for the tag and its space plus 295. The word `error` lies
  // beyond that point, so the line is judged before it is cut.
  EXPECT_EQ(lines.back(), "[ai] " + std::string(295, 'e'));
  // The first line of a file's tail may have lost its tag: with `cut` its words alone count.
  EXPECT_EQ(recent_log_problems("ment error\n[ai] failed\nerror\n", 15, true),
            (std::vector<std::string>{"ment error", "[ai] failed"}));
  EXPECT_EQ(recent_log_problems("ment error\n[ai] failed\n", 15), std::vector<std::string>{"[ai] failed"});
  // Empty lines in the middle count, but a final line break does not open another line.
  EXPECT_EQ(text_lines("a\r\nb\n\nc", true).size(), 4u);
  EXPECT_TRUE(text_lines("", true).empty());
  EXPECT_EQ(text_lines("a\n", true).size(), 1u);
}

// Missing, null or non-string parts turn into empty text while their separating spaces stay, which
// explains the run of four spaces. The preview part appears once previewMs is given, with 0
// standing in for an absent width.
TEST(Diagnostics, GraphicsSummary) {
  EXPECT_EQ(graphics_summary(Json::parse(R"({"mode":"auto","engine":"gpu","name":"Card","kind":"dedicated",
      "backend":"Vulkan","note":null,"previewMs":42,"previewWidth":1600})")),
            "gpu — Card dedicated Vulkan (setting auto), last preview 42 ms at 1600 px");
  EXPECT_EQ(graphics_summary(Json::parse(R"({"mode":"off","engine":"cpu","name":null,"kind":7,"note":"slow"})")),
            "cpu —    (setting off), note: slow");
  EXPECT_EQ(graphics_summary(Json::parse(R"({"previewMs":5})")), " —    (setting ), last preview 5 ms at 0 px");
}

class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/lq-diag-XXXXXX";
    root_ = fs::path(::mkdtemp(tmpl));
    const char* old = std::getenv("LOCALAPPDATA");
    // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps an
    // unset variable apart from an empty one, so TearDown can restore either.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    folder_ = root_ / "Lumaquill";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (saved_) ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
    fs::remove_all(root_);
  }
  // Binary mode keeps line endings and byte counts exactly as given, and the temporary stream
  // closes at the end of the statement, so the data is on file before a report reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // Copies each line into its own string, so the list stays valid after the report passed in is
  // gone.
  static std::vector<std::string> lines_of(const std::string& report) {
    std::vector<std::string> out;
    for (auto l : text_lines(report, true)) out.emplace_back(l);
    return out;
  }
  DiagnosticsInput input() const {
    return {"0.1.163",
            "cpu —    (setting off)",
            {{"denoise", true}, {"sharpen", false}, {"denoise-smooth", false}, {"detail", true}}};
  }
  fs::path root_, folder_;
  std::optional<std::string> saved_;
};

// The folder exists but is empty, so the report has just its fixed lines; record files would add
// theirs ahead of the problem heading, which appears even with a count of 0.
TEST_F(ReportFolder, FirstRunHasNoProblems) {
  const auto lines = lines_of(diagnostics_report(input()));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Lumaquill diagnostics");
  EXPECT_TRUE(lines[1].starts_with("App: 0.1.163 (")) << lines[1];
  // The system line names the running system.
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_TRUE(lines[2].starts_with(std::string(u.sysname) + ": ")) << lines[2];
  EXPECT_EQ(system_name(), u.sysname);
  EXPECT_TRUE(lines[3].starts_with("CPU threads: ")) << lines[3];
  EXPECT_EQ(lines[4], "Graphics: cpu —    (setting off)");
  EXPECT_EQ(lines[5], "AI models: denoise yes, sharpen no, denoise-smooth no, detail yes");
  EXPECT_EQ(lines[6], "Last problems in the log (0):");
}

TEST_F(ReportFolder, LogsAndRecordFiles) {
  std::string old_log, log;
  for (int i = 0; i < 20; ++i) old_log += "[ai] old error " + std::to_string(i) + "\n";
  // The toolkit's own warnings in the same standard error are not the program's problems.
  for (int i = 0; i < 3; ++i)
    log += "[app] info\n(lumaquill:7): Gtk-WARNING **: warn\n[gpu] new warn " + std::to_string(i) + "\n";
  write("lumaquill.old.log", old_log);
  // Only the last 262,144 bytes are read: the tail starts inside "fragment error in tail".
  std::string tail = "ment error in tail\n";
  // The filler makes the tail exactly 262,144 bytes: the text so far, the filler, one line break
  // and the log. One byte more or less would move the cut away from `ment`.
  tail += std::string(262144 - tail.size() - log.size() - 1, 'i') + "\n" + log;
  write("lumaquill.log", "[app] an error line outside the tail\nfrag" + tail);
  write("ai-speed.txt", "a|1\nline 1\nline 2\r\nline 3\nline 4\nline 5\nline 6\nline 7");
  write("gpu-check-1.txt", "x|y\n");
  // At 65,536 bytes a record file is still shown; the next one, a byte longer, is left out, as is
  // the one after it, whose bytes are not valid UTF-8.
  write("gpu-check-2.log", std::string(65536, 'a'));
  write("gpu-check-3.log", std::string(65537, 'a'));
  write("gpu-check-4.txt", "\xff\xfe");
  write("AI-speed.txt", "not a record file");
  // A check file and a check log cut off by a crash: their writers' temporaries are no records.
  write("gpu-check-5.lq-writing.0123abcd.txt", "cut off");
  write("gpu-check-5.lq-writing.89abcdef.log", "cut off");
  const auto lines = lines_of(diagnostics_report(input()));
  // A lower bound first, so the record lines can be compared even if the number of problems is
  // wrong; the exact count follows once they are checked.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[6], "ai-speed.txt: line 1 / line 2 / line 3 / line 4 / line 5 / line 6");
  EXPECT_EQ(lines[7], "gpu-check-1.txt: ");
  EXPECT_EQ(lines[8], "gpu-check-2.log: " + std::string(65536, 'a'));
  EXPECT_EQ(lines[9], "Last problems in the log (15):");
  ASSERT_EQ(lines.size(), 25u);
  // The previous log's last 11, the tail's fragment line, then the current log's 3.
  EXPECT_EQ(lines[10], "  [ai] old error 9");
  EXPECT_EQ(lines[20], "  [ai] old error 19");
  EXPECT_EQ(lines[21], "  ment error in tail");
  EXPECT_EQ(lines[22], "  [gpu] new warn 0");
  EXPECT_EQ(lines[24], "  [gpu] new warn 2");
}

TEST_F(ReportFolder, UserValuesAreHidden) {
  const char* user = std::getenv("USER");
  // Copied for the same reason as in SetUp: the setenv below may invalidate the pointer.
  const std::string saved_user = user ? user : "";
  ::setenv("USER", "zqxjv", 1);
  write("lumaquill.log", "[open] error: cannot read ZQXJV's file at /home/zqxjv/a.jpg\n");
  const std::string report = diagnostics_report(input());
  if (saved_user.empty()) ::unsetenv("USER");
  else ::setenv("USER", saved_user.c_str(), 1);
  // The upper-case name is hidden although USER is lower-case, and the path is masked as a whole,
  // so the name inside it vanishes too.
  EXPECT_NE(report.find("  [open] error: cannot read <user>'s file at <path>.jpg"), std::string::npos) << report;
  EXPECT_EQ(report.find(root_.string()), std::string::npos);
}

}  // namespace
}  // namespace lq::app
