// The host round trip's files: the job file's refusals, the result and progress files, the
// answer lock, and the Lightroom preset and edit-copy test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <thread>

#include "lq/app/commands/files_and_presets.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/job_folder.h"
#include "lq/app/host/job_result.h"
#include "lq/app/host/lightroom.h"
#include "lq/testing/expected.h"
#include "files/fs_faults.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

using test::read_text;
using test::write_text;

std::string job_text(const fs::path& dir, const std::string& extra = "", const std::string& output = "output.tif") {
  const Json j = {{"input", (dir / "input.tif").string()},
                  {"output", (dir / output).string()},
                  {"done", (dir / "done.json").string()}};
  std::string s = j.dump();
  s.insert(1, R"("version":1,"filter":true,"document":"Filter ▸ Lumaquill",)" + extra);
  return s;
}

// The plug-in's job text with some members naming other files of the folder `canon`.
using Members = std::vector<std::pair<const char*, std::string>>;
std::string job_naming(const fs::path& canon, const Members& members) {
  Json j = Json::parse(job_text(canon));
  for (const auto& [k, v] : members) j[k] = (canon / v).string();
  return j.dump();
}

TEST(JobFile, Refusals) {
  test::TempFolder dir;
  const fs::path job = dir / "edit.lqjob";
  const fs::path canon = fs::canonical(dir.path());
  const std::string outside = "The Photoshop job points outside its own folder; refusing it.";
  const std::string not_job = "This is not an Lumaquill job file.";
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"not json", not_job},
      {R"({"version":1})", not_job},
      {R"({"version":"1","input":"a","output":"b","done":"c"})", not_job},
      {R"({"version":-1,"input":"a","output":"b","done":"c"})", not_job},
      {job_text(canon, R"("version":1,)"), not_job},  // a member given twice
      {job_text(canon) + "x", not_job},
      {R"({"version":2,"input":"a","output":"b","done":"c"})",
       "This job comes from a newer Lumaquill plugin — update the desktop app."},
      {R"({"version":0,"input":"a","output":"b","done":"c"})",
       "This job comes from a newer Lumaquill plugin — update the desktop app."},
      {R"({"version":1,"input":"input.tif","output":"output.tif","done":"done.json"})", outside},
      {job_text(canon, "", "sub/output.tif"), outside},
      {job_text(canon, "", "output.png"), "The Photoshop job must ask for a TIFF result."},
  };
  for (const auto& c : cases) {
    write_text(job, c.text);
    auto r = read_job_file(job);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Links and names that lead out of the folder or to it, and NUL bytes, are refused the same way.
  fs::create_directories(canon / "sub");
  fs::create_symlink("/etc/hostname", canon / "in-link.tif");
  fs::create_symlink(canon / "sub" / "elsewhere.tif", canon / "out-link.tif");
  fs::create_symlink("/tmp/elsewhere.json", canon / "done-link.json");
  const auto with = [&](const char* member, const std::string& value) {
    Json j = Json::parse(job_text(canon));
    j[member] = value;
    return j.dump();
  };
  const std::string hostile[] = {
      with("input", (canon / "in-link.tif").string()),
      with("output", (canon / "out-link.tif").string()),
      with("done", (canon / "done-link.json").string()),
      with("done", (canon / "sub" / "..").string()),
      with("done", (canon / ".").string()),
      with("output", (canon / "sub" / ".." / ".." / "output.tif").string()),
      with("input", (canon / "input.tif").string() + std::string(1, '\0') + "x"),
      with("output", "output.tif"),
  };
  for (const std::string& text : hostile) {
    write_text(job, text);
    auto r = read_job_file(job);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), outside) << text;
  }
  // ".." that leads back into the folder is the folder's own file.
  write_text(job, with("output", (canon / "sub" / ".." / "output.tif").string()));
  EXPECT_TRUE(read_job_file(job)) << with("output", (canon / "sub" / ".." / "output.tif").string());

  auto missing = read_job_file(dir / "gone.lqjob");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot read the Photoshop job: No such file or directory");
  write_text(job, std::string(kMaxJobFileBytes + 1, ' '));
  EXPECT_EQ(error_of(read_job_file(job)), not_job);
}

TEST(JobFile, PathsThatNameEachOtherAreRefused) {
  test::TempFolder dir;
  const fs::path canon = fs::canonical(dir.path());
  const fs::path job = canon / "edit.lqjob";
  write_text(canon / "input.tif", "layer");
  const auto with = [&](const Members& members) { return job_naming(canon, members); };
  fs::create_hard_link(canon / "input.tif", canon / "twin.tif");
  fs::create_hard_link(canon / "input.tif", canon / "twin.json");
  const std::string cases[] = {
      with({{"output", "input.tif"}}),  // the result over the layer
      with({{"done", "input.tif"}}),    // the answer over the layer
      with({{"done", "edit.lqjob"}}),   // the answer over the job file
      with({{"input", "edit.lqjob"}}),  // the job file read as the layer
      with({{"done", "output.tif"}}),   // the answer over the result
      with({{"output", "twin.tif"}}),   // the layer under a second name
      with({{"done", "twin.json"}}),   with({{"input", "done.json"}, {"done", "done.json"}}),  // neither exists yet
  };
  for (const std::string& text : cases) {
    write_text(job, text);
    auto r = read_job_file(job);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), kSameFileTwice) << text;
  }
  // A job file opened through a link is the file the link leads to.
  write_text(job, with({{"done", "edit.lqjob"}}));
  fs::create_symlink(job, canon / "alias.lqjob");
  EXPECT_EQ(error_of(read_job_file(canon / "alias.lqjob")), kSameFileTwice);
  write_text(job, job_text(canon));
  EXPECT_TRUE(read_job_file(job));
  EXPECT_EQ(read_text(canon / "input.tif"), "layer");
}

// The answer also writes "done.claim", "done.writing", "done.progress" and "done.progress-writing"
// beside the result file, and a case-insensitive folder holds one file for names that differ only in case:
// a job whose names meet that way is refused before anything is written.
TEST(JobFile, NamesMeetingThroughTheAnswerFilesOrLetterCaseAreRefused) {
  test::TempFolder dir;
  const fs::path canon = fs::canonical(dir.path());
  const fs::path job = canon / "edit.lqjob";
  struct Case {
    Members members;
    bool refused;
  };
  const Case cases[] = {
      {{{"input", "done.progress"}}, true},  // overwritten by the first progress write
      {{{"input", "done.writing"}}, true},   // replaced by the result file's temporary
      {{{"input", "done.progress-writing"}}, true},
      {{{"input", "done.claim"}}, true},                      // taken for another session's claim
      {{{"output", "r.tif"}, {"done", "r.progress"}}, true},  // the result removed as the progress file
      {{{"done", "done.writing"}}, true},
      {{{"output", "output.tif"}, {"done", "OUTPUT.tif"}}, true},
      {{{"input", "Input.TIF"}, {"output", "input.tif"}}, true},
      {{{"input", "ÄRGER.tif"}, {"output", "ärger.tif"}}, true},
      {{{"input", "input.tif"}, {"done", "EDIT.lqjob"}}, true},
      {{{"input", "done.progress.tif"}, {"done", "done.json"}}, false},
      {{{"input", "arger.tif"}, {"output", "ärger.tif"}, {"done", "done"}}, false},
      {{{"input", "photo.tif"}, {"output", "result.tif"}, {"done", "answer.json"}}, false},
  };
  for (const auto& c : cases) {
    const std::string text = job_naming(canon, c.members);
    write_text(job, text);
    const auto r = read_job_file(job);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.refused ? std::string(kSameFileTwice) : "accepted") << text;
  }
}

// A job opened through a second mount of a network folder while another session answers it there:
// that mount may still know a removed file of the answer's (the progress file, a temporary) by
// its inode number, which the folder has given since to another of the job's files, and answer a
// look by name, or through a descriptor opened at that name, from that cache. Two names are one
// file only when the folder itself says so; a job that does name one file twice is refused as
// before, whatever the cache says besides.
TEST(JobFile, AStaleLookThatMakesTwoNamesSeemOneFileIsNoRefusal) {
  struct Case {
    const char* what;
    std::vector<const char*> written;  // files the other session has written, in this order
    const char* linked;                // a hard link made to "input.tif" or "output.tif", or none
    const char* stale;                 // the name whose look the cache answers...
    const char* as;                    // ...as a look at this name
    bool refused;
  };
  const Case cases[] = {
      {"a removed progress file, by the number the picture took",
       {"output.tif"},
       nullptr,
       "done.progress",
       "output.tif",
       false},
      {"the progress file's removed temporary", {"output.tif"}, nullptr, "done.progress-writing", "output.tif", false},
      {"a progress file written anew, its old number the picture's",
       {"output.tif", "done.progress"},
       nullptr,
       "done.progress",
       "output.tif",
       false},
      {"the answer's removed temporary, by the number the answer took",
       {"output.tif", "done.json"},
       nullptr,
       "done.writing",
       "done.json",
       false},
      {"a picture that is the input (a hard link)", {}, "output.tif", "done.progress", "output.tif", true},
      {"a progress file that is the picture (a hard link)",
       {"output.tif"},
       "done.progress",
       "done.progress",
       "output.tif",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const fs::path canon = fs::canonical(dir.path());
    const fs::path job = canon / "edit.lqjob";
    write_text(canon / "input.tif", "layer");
    write_text(job, job_text(canon));
    for (const char* name : c.written) write_text(canon / name, name);
    if (c.linked)
      fs::create_hard_link(canon / (fs::path(c.linked) == "output.tif" ? "input.tif" : "output.tif"), canon / c.linked);
    core::test::FileSystemFaults faults({});
    faults.stat_as((canon / c.stale).string(), (canon / c.as).string());
    const auto r = read_job_file(job);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.refused ? kSameFileTwice : "accepted");
  }
}

TEST(JobFile, AcceptedJob) {
  test::TempFolder dir;
  const fs::path canon = fs::canonical(dir.path());
  const fs::path job = dir / "edit.lqjob";
  write_text(job, job_text(canon, R"("silent":true,"preset":{"effects":[],"x":1},)", "output.TIFF"));
  auto r = read_job_file(job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->link.document, "Filter ▸ Lumaquill");
  EXPECT_EQ(r->link.job, canon / "edit.lqjob");
  // Read through a link, the job file is the file the link leads to: the one the plug-in deletes.
  fs::create_symlink(canon / "edit.lqjob", canon / "alias.lqjob");
  const auto aliased = read_job_file(canon / "alias.lqjob");
  ASSERT_TRUE(aliased) << aliased.error();
  EXPECT_EQ(aliased->link.job, canon / "edit.lqjob");
  EXPECT_TRUE(r->silent);
  EXPECT_TRUE(r->link.filter);
  ASSERT_TRUE(r->preset);
  EXPECT_EQ((*r->preset)["x"], 1);
  // A blank document name gets the default; a preset without an "effects" array is dropped;
  // silent without filter is not silent.
  std::string t = job_text(canon, R"("silent":true,"preset":{"effects":{}},)");
  t.replace(t.find(R"("filter":true)"), 13, R"("filter":false)");
  t.replace(t.find("Filter ▸ Lumaquill"), std::string("Filter ▸ Lumaquill").size(), "   ");
  write_text(job, t);
  r = read_job_file(job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->link.document, "Photoshop document");
  EXPECT_FALSE(r->preset);
  EXPECT_FALSE(r->silent);
  EXPECT_TRUE(is_job_file("a/B.LQJOB"));
  EXPECT_FALSE(is_job_file("a/.lqjob"));
  EXPECT_FALSE(is_tiff_path("x.png"));
}

TEST(JobResult, TextRules) {
  EXPECT_EQ(clean_job_error("a — “b” it’s é\tz"), "a - \"b\" it's ? z");
  EXPECT_EQ(clean_job_error(std::string(300, 'x')).size(), 240u);
  EXPECT_EQ(clean_layer_name("ab\ncd"), "abcd");
  EXPECT_EQ(clean_layer_name(std::string(130, 'a'))->size(), 120u);
  EXPECT_EQ(clean_layer_name("   "), std::nullopt);
  EXPECT_EQ(encode_base64({}), "");
  const std::uint8_t one[] = {'M'};
  EXPECT_EQ(encode_base64(one), "TQ==");
  const std::uint8_t three[] = {'M', 'a', 'n'};
  EXPECT_EQ(encode_base64(three), "TWFu");
}

// A job folder as the plug-in leaves it for the desktop program: its job file stands.
PhotoshopJobLink waiting_job(const fs::path& dir) {
  write_text(dir / "edit.lqjob", "{}");
  return PhotoshopJobLink{dir / "output.tif", dir / "done.json", "Doc", true, dir / "edit.lqjob"};
}

TEST(JobFolder, AnswerAndProgressFiles) {
  test::TempFolder dir;
  const JobFolder folder(waiting_job(dir.path()));
  const PhotoshopJobLink* link = &folder.link();
  const std::pair<double, const char*> progress[] = {{0.12345, R"({"stage":"render","value":0.123})"},
                                                     {0.9995, R"({"stage":"render","value":1.0})"},
                                                     {-3, R"({"stage":"render","value":0.0})"},
                                                     {std::nan(""), R"({"stage":"render","value":null})"}};
  for (const auto& [v, want] : progress) {
    EXPECT_TRUE(folder.write_progress("render", v));
    EXPECT_EQ(read_text(dir / "done.progress"), want);
  }
  ASSERT_TRUE(
      folder.answer(applied_job_result(link, Timing{1, 2, 3}, std::string(" Layer "), std::string(R"({"a":1})"))));
  EXPECT_EQ(
      read_text(dir / "done.json"),
      R"({"status":"applied","timing":{"openMs":1,"renderMs":2,"writeMs":3},"layer":"Layer","editB64":"eyJhIjoxfQ=="})");
  EXPECT_FALSE(fs::exists(dir / "done.progress"));
  EXPECT_FALSE(fs::exists(dir / "done.writing"));
  ASSERT_TRUE(folder.answer(applied_job_result(link, Timing{}, std::nullopt, std::string("[1]"))));
  EXPECT_EQ(read_text(dir / "done.json"), R"({"status":"applied","timing":{"openMs":0,"renderMs":0,"writeMs":0}})");
  ASSERT_TRUE(folder.answer(failed_job_result("Bad — thing")));
  EXPECT_EQ(read_text(dir / "done.json"), R"({"status":"failed","error":"Bad - thing"})");
  EXPECT_EQ(job_result_json(cancelled_job_result()), R"({"status":"cancelled"})");
  // The temporary is made anew and never followed through a link.
  fs::create_symlink(dir / "elsewhere", dir / "done.writing");
  ASSERT_TRUE(folder.answer(failed_job_result("y")));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// The plug-in waits while the job file stands: only its absence (or its folder's) counts, not
// a job file that cannot be read. Where it is gone, a claim is removed again as soon as it is made,
// and no writer makes anything; the error says so, with the system's text and the job file's path.
TEST(JobFolder, NothingIsWrittenOnceTheJobFileIsGone) {
  test::TempFolder dir;
  const JobFolder folder(waiting_job(dir.path()));
  EXPECT_TRUE(folder.waiting());
  fs::permissions(dir / "edit.lqjob", fs::perms::none);
  EXPECT_TRUE(folder.waiting());  // unreadable, but there
  fs::remove(dir / "edit.lqjob");
  EXPECT_FALSE(folder.waiting());
  const auto gone = [&](const auto& outcome) {
    return !outcome && outcome.error().gone && outcome.error().text == "No such file or directory" &&
           outcome.error().path == (dir / "edit.lqjob").string();
  };
  EXPECT_TRUE(gone(folder.claim()));
  EXPECT_TRUE(gone(folder.write_progress("render", 0.5)));
  EXPECT_TRUE(gone(folder.answer(cancelled_job_result())));
  write_text(dir / "picture.tmp", "a picture");
  EXPECT_TRUE(gone(folder.answer_with_picture((dir / "picture.tmp").string(), cancelled_job_result)));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"picture.tmp"});
  // A folder that is gone: the claim's create fails, and no folder is made.
  const JobFolder elsewhere(PhotoshopJobLink{dir / "gone" / "output.tif", dir / "gone" / "done.json", "D", true,
                                             dir / "gone" / "edit.lqjob"});
  const auto claimed = elsewhere.claim();
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(claimed.error().gone);
  EXPECT_EQ(claimed.error().path, (dir / "gone" / "done.claim").string());
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// Only a regular file at the job file's name is the job file: a folder, a link or a pipe there is
// none, and the plug-in no longer waits (a claim is removed as soon as it is made). A job file that
// stands but cannot be opened (whatever the reason: refused permission, which the superuser never
// meets, an I/O error, no descriptor left) is still waited for; only an open that says the name or
// its folder is gone counts as gone.
TEST(JobFolder, OnlyARegularFileAtItsNameIsTheJobFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& job, core::test::FileSystemFaults& faults)> make;
    bool waiting;
  };
  const auto open_fails = [](int error) {
    return [error](const fs::path& job, core::test::FileSystemFaults& faults) {
      write_text(job, "{}");
      faults.fail_open(job.string(), error, 1000);
    };
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& job, auto&) { write_text(job, "{}"); }, true},
      {"a file whose open is refused (EACCES)", open_fails(EACCES), true},
      {"a file whose open fails (EIO)", open_fails(EIO), true},
      {"a file opened with no descriptor left (EMFILE)", open_fails(EMFILE), true},
      {"a name whose open says it is gone (ENOENT)", open_fails(ENOENT), false},
      {"a name whose folder is no folder (ENOTDIR)", open_fails(ENOTDIR), false},
      {"a name a network folder no longer knows (ESTALE)", open_fails(ESTALE), false},
      {"nothing", [](const fs::path&, auto&) {}, false},
      {"a folder", [](const fs::path& job, auto&) { fs::create_directory(job); }, false},
      {"a link to a regular file",
       [](const fs::path& job, auto&) {
         write_text(job.parent_path() / "elsewhere.lqjob", "{}");
         fs::create_symlink(job.parent_path() / "elsewhere.lqjob", job);
       },
       false},
      {"a pipe", [](const fs::path& job, auto&) { ASSERT_EQ(::mkfifo(job.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const fs::path job = dir / "edit.lqjob";
    const JobFolder folder(PhotoshopJobLink{dir / "output.tif", dir / "done.json", "Doc", true, job});
    core::test::FileSystemFaults faults({});
    c.make(job, faults);
    EXPECT_EQ(folder.waiting(), c.waiting);
    const auto claimed = folder.claim();
    EXPECT_EQ(claimed.has_value(), c.waiting);
    if (c.waiting) {
      EXPECT_TRUE(claimed && *claimed);
      EXPECT_TRUE(fs::exists(dir / "done.claim"));
    } else {
      EXPECT_TRUE(!claimed && claimed.error().gone);
      EXPECT_FALSE(fs::exists(dir / "done.claim"));
      EXPECT_TRUE(!folder.answer(cancelled_job_result()));
      EXPECT_FALSE(fs::exists(dir / "done.json"));
    }
  }
}

// Runs `write(writer)` `times` times in each of `processes` forked processes and `threads`
// threads at once, while the file at `read` is read over and over; answers the failed writes and
// the reads that were not `whole`.
struct Overlap {
  int failures = 0, torn = 0, reads = 0;
};
Overlap write_at_once(int processes, int threads, int times, const std::function<bool(int writer)>& write,
                      const fs::path& read, const std::function<bool(const std::string&)>& whole) {
  const auto write_all = [&](int writer) {
    int failed = 0;
    for (int n = 0; n < times; ++n) failed += write(writer) ? 0 : 1;
    return failed;
  };
  Overlap out;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(std::min(write_all(threads + p), 100));
    if (child > 0) children.push_back(child);
  }
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing.load()) {
      std::error_code ec;
      if (!fs::exists(read, ec)) continue;
      const std::string text = read_text(read);
      ++out.reads;
      if (!whole(text)) ++out.torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int t = 0; t < threads; ++t) writers.emplace_back([&, t] { failed += write_all(t); });
  for (auto& w : writers) w.join();
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    failed += WIFEXITED(status) ? WEXITSTATUS(status) : times;
  }
  writing = false;
  reader.join();
  out.failures = failed.load();
  return out;
}

TEST(FixedNameFiles, WritersAtOnceEachSucceedAndLeaveOneWholeFile) {
  test::TempFolder dir;
  {
    SCOPED_TRACE("user presets");
    const fs::path main = dir / "user-presets.json", backup = dir / "user-presets.bak.json";
    // Each writer's text is long enough for writes to overlap, and known whole by its length.
    const auto text_of = [](int writer) {
      return R"({"presets":[],"pad":")" + std::string(std::size_t{64} << 10, static_cast<char>('a' + writer)) + "\"}";
    };
    const auto whole = [&](const std::string& text) { return text.size() == text_of(0).size(); };
    const Overlap o = write_at_once(
        2, 2, 25, [&](int writer) { return user_presets_write_task(text_of(writer), main, backup).has_value(); }, main,
        whole);
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.torn, 0) << "of " << o.reads << " reads";
    EXPECT_TRUE(whole(read_text(main)));
    EXPECT_TRUE(whole(read_text(backup)));
  }
  {
    SCOPED_TRACE("job result");
    const JobFolder folder(waiting_job(dir.path()));
    const auto message_of = [](int writer) { return std::string(200, static_cast<char>('a' + writer)); };
    const auto whole = [&](const std::string& text) {
      return text == R"({"status":"failed","error":")" + message_of(text.size() > 30 ? text[28] - 'a' : 0) + "\"}";
    };
    const Overlap o = write_at_once(
        2, 2, 25, [&](int writer) { return folder.answer(failed_job_result(message_of(writer))).has_value(); },
        dir / "done.json", whole);
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.torn, 0) << "of " << o.reads << " reads";
  }
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"done.json", "edit.lqjob", "user-presets.bak.json", "user-presets.json"}));
}

TEST(JobResult, AnAppliedJobIsNeverAnsweredCancelledLater) {
  test::TempFolder dir;
  auto doc = new_document(1, "x", dir / "input.tif", 16, PhotoInfo{}, lq::core::Rgb16Image{{0, 0, 0}, 1, 1},
                          lq::core::RgbaImage(1, 1, std::vector<float>(4, 0.f)), ReturnLink{waiting_job(dir.path())},
                          0);
  ASSERT_EQ(claim_job(*doc), true);
  write_text(dir / "picture.tmp", "the picture");
  // The apply holds its answer until the cancel has been asked for.
  std::latch writing(1), cancel_asked(1);
  std::thread apply([&] {
    auto r = answer_with_picture(*doc, (dir / "picture.tmp").string(), [&] {
      writing.count_down();
      cancel_asked.wait();
      return applied_job_result(job_link(doc->return_link), Timing{}, std::nullopt, std::nullopt);
    });
    EXPECT_TRUE(r) << r.error();
  });
  writing.wait();
  // While the apply writes, the answer lock is taken: a cancel must wait for it.
  const bool lock_free = doc->host_answer->lock.try_lock();
  if (lock_free) doc->host_answer->lock.unlock();
  EXPECT_FALSE(lock_free);
  bool cancelled = true;
  std::thread cancel([&] {
    cancel_asked.count_down();
    cancelled = cancel_job(*doc).value_or(true);  // waits for the apply, then finds it answered
  });
  apply.join();
  cancel.join();
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(read_text(dir / "done.json").starts_with(R"({"status":"applied")"));
  EXPECT_EQ(read_text(dir / "output.tif"), "the picture");
}

TEST(Lightroom, PresetTextByteForByte) {
  EXPECT_EQ(
      build_preset_text("C:\\Program Files\\Lumaquill\\Lumaquill.exe"),
      "s = {\r\n\tid = \"3f8a1c72-6d4e-5a19-8b07-c2e5f7b1d630\",\r\n\tinternalName = \"Lumaquill\",\r\n"
      "\ttitle = \"Lumaquill\",\r\n\ttype = \"ExternalEditor\",\r\n\tvalue = {\r\n"
      "\t\texternalEditingFormat = \"TIFF_None_16_ProPhotoRGB\",\r\n\t\texternalEditingFormat_dpi = 300,\r\n"
      "\t\texternalEditorFullPath = \"C:/Program Files/Lumaquill/Lumaquill.exe\",\r\n\t},\r\n\tversion = 0,\r\n}\r\n");
}

TEST(Lightroom, EditCopyTable) {
  const std::optional<std::string> none;
  struct Case {
    const char* path;
    bool from_command_line;
    std::optional<std::string> software;
    bool want;
  };
  const Case cases[] = {
      {"/p/IMG_0001-Edit.tif", true, none, true},
      {"/p/IMG_0001-Edit.tif", false, none, false},
      {"/p/IMG_0001-Edit.psd", true, none, false},
      {"/p/IMG-edit-0001.JPG", true, none, true},
      {"/p/IMG_0001-РЕДАКТИРОВАТЬ.jpg", true, none, true},
      {"/p/ΦΩΤΟ-DÜZENLE.png", true, none, true},
      {"/p/.tif", true, none, false},
      {"/p/plain.jpg", true, std::string("Adobe LIGHTROOM Classic 13"), true},
      {"/p/plain.jpg", true, std::string("GIMP"), false},
      {"/p/plain.jpg", true, none, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_lightroom_edit_copy(c.path, c.from_command_line, c.software), c.want) << c.path;
  EXPECT_TRUE(is_development_build("/d/work/lumaquill/TARGET/release/lumaquill"));
  EXPECT_FALSE(is_development_build("/d/Targets/lumaquill"));
}

TEST(Lightroom, PresetWrittenOnceAndRewrittenWhenDifferent) {
  test::TempFolder dir;
  const char* old = std::getenv("APPDATA");
  const std::string saved = old ? old : "";
  ::setenv("APPDATA", dir.path().c_str(), 1);
  write_lightroom_preset();  // no Lightroom folder: nothing
  EXPECT_FALSE(fs::exists(dir / "Adobe"));
  fs::create_directories(dir / "Adobe" / "Lightroom");
  write_lightroom_preset();
  const fs::path file = dir / "Adobe/Lightroom/External Editor Presets/Lumaquill.lrtemplate";
  const std::string text = read_text(file);
  EXPECT_NE(text.find("externalEditorFullPath"), std::string::npos);
  // An unchanged preset is not written again (every write says so on the log).
  testing::internal::CaptureStderr();
  write_lightroom_preset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_text(file), text);
  std::string lf = text;
  for (std::size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.replace(p, 2, "\n");
  write_text(file, lf);
  testing::internal::CaptureStderr();
  write_lightroom_preset();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Edit In preset written"), std::string::npos);
  EXPECT_EQ(read_text(file), text);
  if (old) ::setenv("APPDATA", saved.c_str(), 1);
  else ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace lq::app
