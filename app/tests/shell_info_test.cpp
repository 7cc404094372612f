// The shell and information commands: folders and web pages, notices, the AI tool status, the
// window requests, the install kind and the update check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/commands/shell_info.h"
#include "lq/app/platform/install_kind.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/info/notices.h"
#include "lq/app/platform/open_uri.h"
#include "lq/app/info/update_check.h"
#include "lq/app/start/app_start.h"
#include "recording.h"
#include "temp_folder.h"

// Drives the commands both directly and through `call` on a fresh app state, and checks replies
// and side effects. The side effects go through hooks shared by the whole process: the URI opener,
// the main window and the environment variables the update check reads. Tests swap in recording
// versions and must take them out again, or later tests would act through objects that are gone.
// The update tests go from pure parsing and comparing to real fetches from a child server, which
// `UpdateStub` starts before the test and stops after it.
extern char** environ;

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::Reply;

using test::TempFolder;
using test::write_text;

// Records the addresses that would be opened instead of starting a program.
struct RecordingOpener {
  std::vector<std::string> opened;
  RecordingOpener() {
    // The lambda keeps `this`, so the recorder has to stay where it was built for as long as the
    // opener is installed.
    set_uri_opener([this](const std::string& uri) -> std::expected<void, std::string> {
      opened.push_back(uri);
      return {};
    });
  }
  // Resetting the opener drops the lambda before `opened` is destroyed.
  ~RecordingOpener() { set_uri_opener(nullptr); }
};

TEST(OpenWebsite, AcceptedAndRefusedPages) {
  RecordingOpener opener;
  const std::string refusal = "Not a page of lumaquill.app";
  struct Case {
    std::string page;
    std::optional<std::string> address;
  };
  // Leading slashes are dropped before the page is appended, so "//help" gives one slash. Length
  // is limited to 80 characters: 80 pass and 81 are refused. A space, a non-ASCII byte or a
  // semicolon refuses the whole page instead of being encoded.
  const Case cases[] = {
      {"#download", "https://lumaquill.app/#download"},
      {"//help/start?x=1&y=_-.", "https://lumaquill.app/help/start?x=1&y=_-."},
      {"", "https://lumaquill.app/"},
      {std::string(80, 'a'), "https://lumaquill.app/" + std::string(80, 'a')},
      {std::string(81, 'a'), std::nullopt},
      {"a b", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"x;rm", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the size check counts one call and a refusal can be seen to
    // have opened nothing.
    opener.opened.clear();
    auto out = open_website(c.page);
    if (c.address) {
      ASSERT_TRUE(out.has_value()) << c.page;
      ASSERT_EQ(opener.opened.size(), 1u);
      EXPECT_EQ(opener.opened[0], *c.address);
    } else {
      ASSERT_FALSE(out.has_value()) << c.page;
      EXPECT_EQ(out.error(), refusal);
      EXPECT_TRUE(opener.opened.empty());
    }
  }
}

TEST(OpenFolder, FoldersOpenFilesAreRefused) {
  RecordingOpener opener;
  TempFolder t;
  write_text(t / "a.jpg", "x");
  fs::create_directory(t.path() / "my photos");
  auto state = new_app_state();
  Reply r = call(*state, "open_folder", R"({"folder":")" + (t.path() / "a.jpg").string() + R"("})");
  EXPECT_EQ(r.kind, Reply::Error);
  EXPECT_EQ(r.text, "Not a folder: " + (t.path() / "a.jpg").string());
  EXPECT_EQ(call(*state, "open_folder", R"({"folder":"/no/such/folder"})").text, "Not a folder: /no/such/folder");
  // Both refusals, for a file and for a missing path, come before the opener is reached.
  EXPECT_TRUE(opener.opened.empty());
  r = call(*state, "open_folder", R"({"folder":")" + (t.path() / "my photos").string() + R"("})");
  EXPECT_EQ(r.kind, Reply::Json);
  EXPECT_EQ(r.text, "null");
  ASSERT_EQ(opener.opened.size(), 1u);
  // The address holds the resolved path, since the temporary folder may be reached through a link.
  // The space in the name is percent-encoded as %20.
  EXPECT_EQ(opener.opened[0], "file://" + fs::canonical(t.path()).string() + "/my%20photos");
}

// The window's thread hands the command over and goes on at once while the folder is looked at
// and its file manager started (both wait as long as a share that hangs does): here the start of
// the file manager waits until the test lets it go.
TEST(OpenFolder, TheCallerGoesOnWhileTheFolderOpens) {
  TempFolder t;
  std::promise<void> go;
  // A shared_future can be copied along with the lambda; a plain future can only be moved.
  std::shared_future<void> let_go = go.get_future().share();
  std::atomic<bool> opened{false};
  // The lambda refers to the local `opened`, so it must be uninstalled before the test returns,
  // and only once the command has finished.
  set_uri_opener([let_go, &opened](const std::string&) -> std::expected<void, std::string> {
    let_go.wait();
    opened = true;
    return {};
  });
  auto state = new_app_state();
  auto route = std::make_shared<test::RecordingRoute>();
  Request request;
  request.name = "open_folder";
  request.payload = Json{{"folder", t.path().string()}};
  // Handing over on a second thread lets the test time the call. Called directly, a handler that
  // ran the command itself would wait for `go` forever, as nobody would be left to set it.
  auto handed = std::async(std::launch::async, [&] { invoke_handler(*state, std::move(request), route); });
  const bool went_on = handed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_FALSE(opened.load());
  go.set_value();  // a caller held by the command is let go too, so that the test ends
  handed.wait();
  EXPECT_TRUE(went_on) << "the caller waited for the folder to open";
  // The reply follows the opener's return, so `opened` is certain to be set after this wait.
  const Reply r = route->wait();
  EXPECT_EQ(r.kind, Reply::Json);
  EXPECT_TRUE(opened.load());
  set_uri_opener(nullptr);
}

TEST(Notices, OrderFilterAndFailures) {
  TempFolder t;
  // Only the first three names count. The extension must be lower-case .txt at the very end with a
  // name before it, which rules out "LOUD.TXT", ".txt" and "b.txt.bak".
  for (const char* name : {"zlib.txt", "NOTICE.txt", "Apache.txt", "readme.md", "LOUD.TXT", ".txt", "b.txt.bak"})
    write_text(t / name, std::string("text of ") + name);
  auto notices = read_notices_in(t.path());
  ASSERT_TRUE(notices.has_value()) << notices.error();
  ASSERT_EQ(notices->size(), 3u);
  // NOTICE.txt is put first on purpose: plain sorting would place "Apache.txt" before it.
  EXPECT_EQ((*notices)[0].first, "NOTICE.txt");
  EXPECT_EQ((*notices)[1].first, "Apache.txt");
  EXPECT_EQ((*notices)[2], std::make_pair(std::string("zlib.txt"), std::string("text of zlib.txt")));

  // The byte c3 opens a two-byte UTF-8 sequence and 28 cannot continue it. One such file fails the
  // whole read instead of being left out.
  write_text(t / "bad.txt", "\xc3\x28");
  EXPECT_FALSE(read_notices_in(t.path()).has_value());

  const auto missing = read_notices_in(t.path() / "licenses");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Licences not found (" + (t.path() / "licenses").string() + "): "))
      << missing.error();
  TempFolder empty;
  // An empty folder is a success with no entries, unlike a missing one.
  EXPECT_TRUE(read_notices_in(empty.path())->empty());
}

TEST(Notices, TheProgramShipsItsLicenceTexts) {
  // The test program sits beside the editor, so it finds the same "licenses" folder.
  auto state = new_app_state();
  const Reply r = call(*state, "third_party_notices");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  const Json list = Json::parse(r.text);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0][0], "NOTICE.txt");
  // The quotes make this match a whole JSON string. Inside a licence text the closing quote would
  // be escaped and so would not match.
  EXPECT_NE(r.text.find("\"libc6.txt\""), std::string::npos);
  EXPECT_NE(r.text.find("\"npm-react.txt\""), std::string::npos);
}

TEST(AiRestoreStatus, KindsAndDefaults) {
  auto state = new_app_state();
  Reply r = call(*state, "ai_restore_status", R"({"kind":"sharpen"})");
  EXPECT_EQ(r.kind, Reply::Json);
  // Compared as text, so the order of the keys and the way numbers are written are fixed too.
  EXPECT_EQ(
      r.text,
      R"({"available":false,"applied":false,"strength":0.7,"sharpness":0.6,"model":null,"info":null,"area":false})");
  EXPECT_EQ(call(*state, "ai_restore_status", R"({"kind":"denoise-smooth"})").kind, Reply::Json);
  r = call(*state, "ai_restore_status", R"({"kind":"Denoise"})");
  EXPECT_EQ(r.kind, Reply::Error);
  EXPECT_EQ(r.text, "unknown AI restoration: Denoise");
  // Each listed kind must survive the trip to text and back, which catches a kind added to one
  // direction only.
  for (RestoreKind kind : kRestoreKinds) EXPECT_EQ(parse_restore_kind(restore_kind_text(kind)), kind);
}

// Keeps the requests in call order, because the tests compare the sequence and not just which
// requests were made.
struct FakeWindow : MainWindow {
  std::vector<std::string> requests;
  void set_minimizable() override { requests.push_back("minimizable"); }
  void unminimize() override { requests.push_back("unminimize"); }
  void maximize() override { requests.push_back("maximize"); }
  void set_always_on_top(bool on) override { requests.push_back(on ? "top" : "not-top"); }
  void focus() override { requests.push_back("focus"); }
};

TEST(MainWindowRequests, RaiseAndRelease) {
  auto window = std::make_shared<FakeWindow>();
  install_main_window(window);
  raise_main_window(true);
  // Staying on top is only temporary: it is set before the focus request and released right after
  // it.
  EXPECT_EQ(window->requests,
            (std::vector<std::string>{"minimizable", "unminimize", "maximize", "top", "focus", "not-top"}));
  window->requests.clear();
  auto state = new_app_state();
  EXPECT_EQ(call(*state, "cancel_return").text, "null");
  EXPECT_EQ(window->requests, (std::vector<std::string>{"minimizable", "not-top"}));
  window->requests.clear();
  {
    // The inner scope puts the opener back as soon as the page has been opened.
    RecordingOpener opener;
    EXPECT_TRUE(open_website("#download").has_value());
  }
  // Opening a page also releases the window from staying on top.
  EXPECT_EQ(window->requests, (std::vector<std::string>{"not-top"}));
  install_main_window(nullptr);
  raise_main_window(true);  // no window: nothing happens
}

TEST(InstallKind, StoreAndDevelopmentPaths) {
  EXPECT_TRUE(is_store_path(R"(C:\Program Files\WINDOWSAPPS\Lumaquill\lumaquill.exe)"));
  EXPECT_FALSE(is_store_path("/usr/lib/windowsapps/lumaquill"));
  // The folder name matches in any case but only as a whole: "TARGET" counts, "targets" does not.
  EXPECT_TRUE(is_development_build("/src/lq/TARGET/release/lumaquill"));
  EXPECT_FALSE(is_development_build("/src/lq/targets/lumaquill"));
  EXPECT_FALSE(is_development_build("/opt/lumaquill/bin/lumaquill"));
  EXPECT_FALSE(installed_from_store());
}

TEST(UpdateCheck, VersionsAndComparison) {
  struct Case {
    const char* offered;
    bool newer;
  };
  // Parts compare as numbers, so 99 is below 163 although it sorts after it as text. Surrounding
  // blanks, leading lower-case v's and a plus sign are accepted. Exactly three parts are needed,
  // and 4294967296 (2^32) does not fit 32 bits, so it is refused instead of wrapping to 0.
  const Case cases[] = {
      {"0.1.164", true},   {"v0.1.164", true},      {"  0.2.0 ", true}, {"vv1.0.0", true},         {"+1.+0.+0", true},
      {"0.1.163", false},  {"0.1.99", false},       {"0.0.999", false}, {"0.1.164.0", false},      {"0.2", false},
      {"0.1.16a", false},  {"0.1.164-beta", false}, {"", false},        {"0.1.4294967296", false}, {"-1.0.0", false},
      {"0.1. 164", false}, {"V0.1.164", false},     {"0..1", false},
  };
  for (const Case& c : cases) {
    const auto out = newer_release(UpdateInfo{c.offered, "notes", "2026-12-01"}, "0.1.163");
    EXPECT_EQ(out.has_value(), c.newer) << c.offered;
    if (out) {
      // The version is handed on as the service wrote it, with its "v" or blanks.
      EXPECT_EQ(out->version, c.offered);
    }
  }
  EXPECT_EQ(parse_version("4294967295.0.1"), (Version{4294967295u, 0, 1}));
  // A missing date is written as null, not left out.
  EXPECT_EQ(update_info_json(UpdateInfo{"v0.2.0", "Faster \"export\"", std::nullopt}),
            R"({"version":"v0.2.0","notes":"Faster \"export\"","date":null})");
  EXPECT_EQ(update_info_json(std::nullopt), "null");
}

TEST(UpdateCheck, ServiceAnswers) {
  EXPECT_EQ(parse_release(R"({"version":"0.2.0","notes":"n","date":"2026-12-01","extra":1})").value(),
            (UpdateInfo{"0.2.0", "n", "2026-12-01"}));
  EXPECT_EQ(parse_release(R"({"version":"0.2.0","notes":"n"})").value().date, std::nullopt);
  // The date may be absent, but a number in its place refuses the release. So do a repeated key
  // and text after the object.
  for (const char* bad : {"[]", "null", R"({"version":1,"notes":"n"})", R"({"version":"1.0.0"})",
                          R"({"version":"1.0.0","notes":"n","date":5})", R"({"version":"1","version":"2","notes":""})",
                          R"({"version":"1.0.0","notes":"n"} x)", "{"})
    EXPECT_FALSE(parse_release(bad).has_value()) << bad;
}

TEST(UpdateCheck, OnlyHttpsIsAsked) {
  // A plain listening socket: the check must refuse the address before connecting to it.
  for (const char* url : {"http://127.0.0.1:9/latest", "ftp://127.0.0.1/x", "file:///etc/passwd", "not an address"}) {
    const auto out = fetch_latest_release(url);
    EXPECT_FALSE(out.has_value()) << url;
  }
}

// A local HTTPS stand-in for the update service with a certificate made for this run.
class UpdateStub : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip; `pid_` is then -1 and nothing is signalled.
    if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "openssl or python3 missing";
    const std::string cert = (dir_.path() / "cert.pem").string(), key = (dir_.path() / "key.pem").string();
    // The address is an IP, so the certificate must name it in subjectAltName. The key is left
    // unencrypted so that the server can load it without a passphrase.
    ASSERT_EQ(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);
    const std::string port_file = (dir_.path() / "port").string();
    std::vector<std::string> argv = {"/usr/bin/python3", LQ_UPDATE_STUB, cert, key, port_file};
    pid_ = spawn(argv);
    for (int i = 0; i < 600 && port_.empty(); ++i) {  // up to 30 s on a loaded machine
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Opened anew on each try, since the child may not have written the file yet; a failed read
      // leaves `port_` empty and the loop goes on.
      std::ifstream in(port_file);
      std::getline(in, port_);
    }
    ASSERT_FALSE(port_.empty());
    ::setenv("LQ_UPDATE_CA_FILE", cert.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LQ_UPDATE_CA_FILE");
    // The check matters: kill with -1 would signal every process the user may signal. Waiting
    // reaps the child before `dir_` is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Answers the child's pid, or -1 if it could not start. The first argument must be a full path,
  // as posix_spawn does not search PATH.
  static pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // These pointers borrow the strings in `args`, which outlive the spawn call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    // Stays -1 when nothing was started, so that a caller comparing with 0 sees a failure.
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
  }
  std::string url(const char* path) const { return "https://127.0.0.1:" + port_ + path; }
  TempFolder dir_;
  pid_t pid_ = -1;
  std::string port_;
};

TEST_F(UpdateStub, AnswersOfTheService) {
  auto ok = fetch_latest_release(url("/latest"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, (UpdateInfo{"v0.1.164", "Bug fixes", "2026-12-01"}));
  EXPECT_TRUE(fetch_latest_release(url("/redirect-https")).has_value());
  for (const char* path : {"/huge", "/redirect-http", "/missing", "/garbage"})
    EXPECT_FALSE(fetch_latest_release(url(path)).has_value()) << path;
  ::unsetenv("LQ_UPDATE_CA_FILE");  // our certificate is not trusted by the system
  // The same address worked above, so the variable is read at each fetch and not once per process.
  EXPECT_FALSE(fetch_latest_release(url("/latest")).has_value());
  ::setenv("LQ_UPDATE_URL", url("/latest").c_str(), 1);
  // A failed fetch is no error for the command: it answers "null", just as when there is no
  // update.
  EXPECT_EQ(std::get<JsonText>(check_update_body().value()).text, "null");
  ::setenv("LQ_UPDATE_CA_FILE", (dir_.path() / "cert.pem").c_str(), 1);
  const auto reply = check_update_body();
  ::unsetenv("LQ_UPDATE_URL");
  // Unlike the direct fetch, this goes through the version comparison: 0.1.164 is offered because
  // it is newer than the running version.
  EXPECT_EQ(std::get<JsonText>(*reply).text, R"({"version":"v0.1.164","notes":"Bug fixes","date":"2026-12-01"})");
}

}  // namespace
}  // namespace lq::app
