// Writes cut short, as on a full disk: every writer family (export, batch save, the filter job's
// result, text files, the Lightroom preset) leaves the target as it was and no temporary behind,
// and says so. The failure is made by a file size limit with its signal ignored, so a write past
// the limit fails with EFBIG part way, the way a full disk fails it with ENOSPC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/lightroom.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::read_text;
using test::Reply;
using test::write_text;

const std::string kFileTooLarge = std::strerror(EFBIG);
const std::string kPrecious = "precious";

// While alive, no file of this process grows past `bytes`: the write that would pass the limit
// fails with EFBIG (or stops short) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ok_ = ok_ && ::sigaction(SIGXFSZ, &ignore, &saved_action_) == 0;
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  struct sigaction saved_action_ {};
  bool ok_ = false;
};

// The names in `dir` (not below it).
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

using test::json_arg;

// A noisy photo, so that every format's file is far larger than the limits used here.
void make_photo(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint8_t bits) {
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 40503u) % 65536);
  ASSERT_TRUE(write_photo(p.string(), w, h, std::move(px), bits, PhotoMeta{}));
}

std::shared_ptr<ProgressSender> quiet_channel(std::uint64_t) {
  return std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
}

TEST(ShortWrite, ExportLeavesTheTargetAndSaysSo) {
  test::TempFolder dir;
  make_photo(dir / "photo.png", 160, 120, 8);
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "photo.png").string()) + "}").kind, Reply::Json);
  const std::string steps = R"([{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  for (const char* name : {"out.jpg", "out.tif", "out.png"}) {
    SCOPED_TRACE(name);
    write_text(dir / name, kPrecious);
    const auto before = names_in(dir.path());
    Reply r;
    {
      FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.ok()) << std::strerror(errno);
      r = call(*state, "export_image",
               R"({"path":)" + json_arg((dir / name).string()) + R"(,"steps":)" + steps +
                   R"(,"onProgress":"__CHANNEL__:1"})",
               quiet_channel);
    }
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_NE(r.text.find(kFileTooLarge), std::string::npos) << r.text;
    EXPECT_EQ(read_text(dir / name), kPrecious);
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

TEST(ShortWrite, BatchSaveLeavesNoFileAndSaysSo) {
  test::TempFolder dir;
  make_photo(dir / "p.jpg", 160, 120, 8);
  fs::create_directories(dir / "out");
  auto state = new_app_state();
  for (const char* name : {"p-lq.jpg", "p-lq.tif", "p-lq.png"}) {
    SCOPED_TRACE(name);
    // A batch never replaces a file: it reserves the next free name, here "p-lq (2)".
    write_text(dir / "out" / name, kPrecious);
    const auto before = names_in(dir / "out");
    ASSERT_EQ(call(*state, "batch_open", R"({"path":)" + json_arg((dir / "p.jpg").string()) + "}").kind, Reply::Json);
    Reply r;
    {
      FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.ok()) << std::strerror(errno);
      r = call(*state, "batch_save", R"({"output":)" + json_arg((dir / "out" / name).string()) + R"(,"steps":[]})");
    }
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_NE(r.text.find(kFileTooLarge), std::string::npos) << r.text;
    EXPECT_EQ(read_text(dir / "out" / name), kPrecious);
    // Neither the picture nor the name reserved for it is left.
    EXPECT_EQ(names_in(dir / "out"), before);
  }
}

TEST(ShortWrite, AFilterJobKeepsItsOutputAndAnswersTheFailure) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  make_photo(dir / "input.tif", 160, 120, 16);
  write_text(dir / "output.tif", kPrecious);
  Json job_file =
      {{"version", 1},
       {"filter", true},
       {"document", "Layer 1"},
       {"input", (dir / "input.tif").string()},
       {"output", (dir / "output.tif").string()},
       {"done", (dir / "done.json").string()},
       {"silent", true},
       {"preset",
        Json::parse(R"({"effects":[{"effect":"core.basic","enabled":true,"opacity":1,"params":{"exposure":0.4}}]})")}};
  write_text(dir / "edit.lqjob", job_file.dump());
  auto job = read_job_file(dir / "edit.lqjob");
  ASSERT_TRUE(job) << job.error();
  // The job run with files limited to `bytes`: its exit code.
  const auto run_limited = [&](rlim_t bytes) {
    FileSizeLimit limit(bytes);
    EXPECT_TRUE(limit.ok()) << std::strerror(errno);
    testing::internal::CaptureStderr();
    const int code = run_silent_job(*job, std::chrono::steady_clock::now());
    testing::internal::GetCapturedStderr();
    return code;
  };
  // The failure's answer is short enough to pass the limit; the picture is not.
  EXPECT_EQ(run_limited(1024), 1);
  EXPECT_EQ(read_text(dir / "output.tif"), kPrecious);
  const Json done = Json::parse(read_text(dir / "done.json"), nullptr, false);
  EXPECT_EQ(done, Json({{"status", "failed"}, {"error", kFileTooLarge}})) << read_text(dir / "done.json");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"done.claim", "done.json", "edit.lqjob", "input.tif", "output.tif"}));

  // An answer that cannot be written either, in a fresh run of the job: no answer at all rather
  // than a part of one, and the run says it failed.
  fs::remove(dir / "done.json");
  fs::remove(dir / "done.claim");
  EXPECT_EQ(run_limited(4), 1);
  EXPECT_FALSE(fs::exists(dir / "done.json"));
  EXPECT_EQ(read_text(dir / "output.tif"), kPrecious);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"done.claim", "edit.lqjob", "input.tif", "output.tif"}));
}

class ShortTextWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("APPDATA")) saved_ = old;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("APPDATA", saved_->c_str(), 1);
    else ::unsetenv("APPDATA");
  }
  test::TempFolder dir_;
  std::optional<std::string> saved_;
};

TEST_F(ShortTextWrite, TextFilesAndPresetsStayAsTheyWere) {
  auto state = new_app_state();
  const std::string large(8192, 'x');
  // A chosen text file.
  write_text(dir_ / "export.json", kPrecious);
  const auto before = names_in(dir_.path());
  Reply r;
  {
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok()) << std::strerror(errno);
    r = call(*state, "write_text_file",
             R"({"path":)" + json_arg((dir_ / "export.json").string()) + R"(,"text":)" + json_arg(large) + "}");
  }
  EXPECT_EQ(r.kind, Reply::Error);
  EXPECT_EQ(r.text, kFileTooLarge);
  EXPECT_EQ(read_text(dir_ / "export.json"), kPrecious);
  EXPECT_EQ(names_in(dir_.path()), before);

  // The user presets: the file stays, and the backup (refreshed from it before the write) holds it too.
  const std::string one = R"({"presets":[1]})", two = R"({"presets":[2]})";
  ASSERT_EQ(call(*state, "user_presets_write", R"({"text":)" + json_arg(one) + "}").text, "null");
  ASSERT_EQ(call(*state, "user_presets_write", R"({"text":)" + json_arg(two) + "}").text, "null");
  const fs::path folder = dir_ / "com.quorvane.lumaquill";
  const auto presets_before = names_in(folder);
  {
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok()) << std::strerror(errno);
    r = call(*state, "user_presets_write", R"({"text":)" + json_arg(R"({"presets":[")" + large + R"("]})") + "}");
  }
  EXPECT_EQ(r.kind, Reply::Error);
  EXPECT_EQ(r.text, kFileTooLarge);
  EXPECT_EQ(read_text(folder / "user-presets.json"), two);
  EXPECT_EQ(read_text(folder / "user-presets.bak.json"), two);
  EXPECT_EQ(names_in(folder), presets_before);

  // Lightroom's "Edit In" preset, rewritten because it differs: the earlier one stays.
  fs::create_directories(dir_ / "Adobe" / "Lightroom");
  write_lightroom_preset();
  const fs::path presets = dir_ / "Adobe" / "Lightroom" / "External Editor Presets";
  ASSERT_TRUE(fs::exists(presets / "Lumaquill.lrtemplate"));
  write_text(presets / "Lumaquill.lrtemplate", kPrecious);
  std::string log;
  {
    FileSizeLimit limit(64);
    ASSERT_TRUE(limit.ok()) << std::strerror(errno);
    testing::internal::CaptureStderr();
    write_lightroom_preset();
    log = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(log, "[lightroom] Edit In preset: " + kFileTooLarge + "\n");
  EXPECT_EQ(read_text(presets / "Lumaquill.lrtemplate"), kPrecious);
  EXPECT_EQ(names_in(presets), std::set<std::string>{"Lumaquill.lrtemplate"});
}

}  // namespace
}  // namespace lq::app
