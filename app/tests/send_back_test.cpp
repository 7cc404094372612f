// Sending a result back to the host (through the dispatcher), the silent filter job, and the AI
// tool records that travel with a recorded edit.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <fstream>
#include <tuple>
#include <iterator>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/commands/send_back.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/guards.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/job_folder.h"
#include "lq/app/host/job_result.h"
#include "lq/app/photo.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/start/app_start.h"
#include "lq/core/files/write.h"
#include "lq/psfilter/shared/base64.h"
#include "files/fs_faults.h"
#include "ai_folder.h"
#include "env_guard.h"
#include "job_folder.h"
#include "recording.h"
#include "temp_folder.h"

extern char** environ;

namespace lq::app {
using lq::psfilter::decode_base64_strict;
namespace {
namespace fs = std::filesystem;
using test::call;
using test::Reply;

using test::read_text;
using test::write_text;
using test::json_arg;

using test::make_job;
using test::make_photo;
using test::mean_level;

// `return_result` with the given members and a progress channel that records into `events`.
Reply send_back(AppState& state, const std::string& members, std::shared_ptr<test::Events> events = nullptr) {
  if (!events) events = std::make_shared<test::Events>();
  auto resolver = [events](std::uint64_t) -> std::shared_ptr<ProgressSender> {
    return std::make_shared<test::RecordingSender>(events);
  };
  return call(state, "return_result", "{" + members + R"(,"onProgress":"__CHANNEL__:1"})", resolver);
}

const char* kBasic = R"({"effect":"core.basic","enabled":true,"opacity":1,"params":{"exposure":0.4}})";

TEST(AiRecords, EditToolsAndPercentDecoding) {
  EXPECT_TRUE(used_ai_tools(std::nullopt).empty());
  EXPECT_EQ(set_edit_ai_tools(std::nullopt, {"denoise"}), std::nullopt);
  struct Case {
    std::string edit;
    std::vector<std::string> tools;
    std::string out;
  };
  const Case cases[] = {
      {R"({"name":"x","aiTools":["detail"],"b":1.5})", {}, R"({"b":1.5,"name":"x"})"},
      {R"({ "z": {"b":2,"a":1}, "a": 3 })", {}, R"({"a":3,"z":{"a":1,"b":2}})"},
      {R"({"aiTools":"old","id":"e"})", {"denoise", "sharpen"}, R"({"aiTools":["denoise","sharpen"],"id":"e"})"},
      {R"([1, 2])", {"denoise"}, R"([1, 2])"},
      {R"({"broken": )", {"denoise"}, R"({"broken": )"},
      {R"({"a":1,"a":2})", {}, R"({"a":1,"a":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_edit_ai_tools(c.edit, c.tools), c.out) << c.edit;

  const std::pair<std::string, std::string> decoded[] = {
      {"C%3A%5CUsers%5CA%20B%5Cx.tif", "C:\\Users\\A B\\x.tif"},
      {"50%", "50%"},
      {"a%4", "a%4"},
      {"%zz%g1", "%zz%g1"},
      {"a+b", "a+b"},
      {"%C3%A9", "\u00e9"},
      {"%FF", "\ufffd"},
      {"%2f%2F", "//"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(SendBack, FilterJobAnswersOnceAfterTheWrite) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  const fs::path job = make_job(dir, "");
  auto state = new_app_state();
  Reply r = send_back(*state, R"("steps":[])");
  EXPECT_EQ(r.text, "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.");
  make_photo(dir / "plain.png");
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "plain.png").string()) + "}").kind, Reply::Json);
  EXPECT_EQ(send_back(*state, R"("steps":[])").text, "This photo was not opened from Photoshop or Lightroom.");

  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}").kind, Reply::Json);
  EXPECT_EQ(send_back(*state, R"("steps":[{"effectId":"filter.nope","enabled":true,"opacity":1,"parameters":{}}])")
                .text,
            "This stack needs the compatibility engine");
  state->ai_busy->store(true);
  EXPECT_EQ(send_back(*state, R"("steps":[])").text, "Wait until the AI tool finishes");
  state->ai_busy->store(false);

  const std::string steps = R"([{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  const std::string edit = R"({"schemaVersion":1,"id":"lumaquill-filter-edit","name":"Warm","effects":[]})";
  // A failed write leaves the job unanswered and no temporary behind: the output's place is
  // taken by a folder that cannot be replaced.
  fs::create_directories(dir / "output.tif" / "inner");
  auto events = std::make_shared<test::Events>();
  const std::string args = R"("steps":)" + steps + R"(,"layer":"Warm","edit":)" + json_arg(edit);
  r = send_back(*state, args, events);
  EXPECT_EQ(r.kind, Reply::Error);
  EXPECT_EQ(r.text, "Could not write " + (dir / "output.tif").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(dir / "done.json"));
  EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  fs::remove_all(dir / "output.tif");

  r = send_back(*state, args, events);
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  const std::string text = Json::parse(r.text).get<std::string>();
  EXPECT_TRUE(text.starts_with("Sent back to Photoshop (40×30) in ")) << text;
  EXPECT_TRUE(text.ends_with("s") && text[text.size() - 3] == '.') << text;
  EXPECT_EQ(events->log.back(), R"(progress:{"stage":"encode","step":0,"steps":0,"effect":""})");
  auto back = read_photo((dir / "output.tif").string());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->bits, 16);
  EXPECT_EQ(back->image.width, 40u);
  const Json done = Json::parse(read_text(dir / "done.json"));
  EXPECT_EQ(done["status"], "applied");
  EXPECT_EQ(done["layer"], "Warm");
  EXPECT_TRUE(done["timing"].contains("renderMs"));
  EXPECT_EQ(decode_base64_strict(done["editB64"].get<std::string>()),
            R"({"effects":[],"id":"lumaquill-filter-edit","name":"Warm","schemaVersion":1})");
  EXPECT_FALSE(fs::exists(dir / "done.progress"));
  // The job is answered: a cancel afterwards writes nothing.
  fs::remove(dir / "done.json");
  call(*state, "cancel_return");
  EXPECT_FALSE(fs::exists(dir / "done.json"));
}

// A progress channel that runs each stage's hook once, at the first message of that stage.
class StageHook : public ProgressSender {
 public:
  explicit StageHook(std::map<std::string, std::function<void()>> hooks) : hooks_(std::move(hooks)) {}
  StageHook(std::string stage, std::function<void()> hook) : hooks_{{std::move(stage), std::move(hook)}} {}
  bool send(std::string json) override {
    const auto hook = hooks_.find(Json::parse(json).value("stage", ""));
    if (hook != hooks_.end() && hook->second) std::exchange(hook->second, nullptr)();
    return true;
  }

 private:
  std::map<std::string, std::function<void()>> hooks_;
};

// The file at `path` (its inode and bytes), or empty when there is none: a file written anew
// differs even when its bytes are the same.
std::string output_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + read_text(path);
}

// However the job was answered, and whenever during the send-back: the send-back is refused, the
// output is not written (not even as a temporary) and the job's answer stays as it was.
TEST(SendBack, AnAnsweredJobIsRefusedAndGetsNoOutput) {
  enum class How { Cancelled, SentBack, OtherPhotoOpened, CancelledDuringRender, CancelledWhileEncoding };
  const std::pair<How, const char*> cases[] = {{How::Cancelled, "cancelled"},
                                               {How::SentBack, "applied"},
                                               {How::OtherPhotoOpened, "cancelled"},
                                               {How::CancelledDuringRender, "cancelled"},
                                               {How::CancelledWhileEncoding, "cancelled"}};
  const std::string steps = R"([{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  for (const auto& [how, status] : cases) {
    SCOPED_TRACE(status + std::to_string(static_cast<int>(how)));
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    auto state = new_app_state();
    ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(make_job(dir, "").string()) + "}").kind, Reply::Json);
    auto doc = require_document(*state);
    ASSERT_TRUE(doc);
    std::shared_ptr<ProgressSender> channel = std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
    if (how == How::Cancelled) call(*state, "cancel_return");
    if (how == How::SentBack) {
      ASSERT_EQ(send_back(*state, R"("steps":)" + steps).kind, Reply::Json);
    }
    if (how == How::OtherPhotoOpened) {
      make_photo(dir / "other.png");
      ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "other.png").string()) + "}").kind,
                Reply::Json);
    }
    if (how == How::CancelledDuringRender || how == How::CancelledWhileEncoding)
      channel = std::make_shared<StageHook>(how == How::CancelledDuringRender ? "render" : "encode",
                                            [&] { call(*state, "cancel_return"); });
    const std::string output_before = output_identity(dir / "output.tif");
    const std::string done_before = fs::exists(dir / "done.json") ? read_text(dir / "done.json") : "";

    // The command's checks refuse a job answered before it starts; its body, one answered while it works.
    lq::core::StepDto step{.effect_id = "core.basic", .parameters = {{"exposure", 0.3}}};
    Outcome out = return_result_task(
        SendBackJob{*doc, {step}, state->ai, false, std::string("L"), std::nullopt, channel});
    // A job this session sent back is refused with that truth.
    const std::string refusal = how == How::SentBack ? kJobSentBack : kJobAnswered;
    EXPECT_FALSE(out);
    if (!out) {
      EXPECT_EQ(out.error(), refusal);
    }
    if (how == How::Cancelled || how == How::SentBack) {
      const Reply r = send_back(*state, R"("steps":)" + steps);
      EXPECT_EQ(r.kind, Reply::Error);
      EXPECT_EQ(r.text, refusal);
    }
    EXPECT_TRUE(output_identity(dir / "output.tif") == output_before) << "the output was written";
    EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], status);
    if (!done_before.empty()) {
      EXPECT_EQ(read_text(dir / "done.json"), done_before);
    }
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
    EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  }
}

// Whether `lock` is free, asked from another thread (the caller may hold it itself).
bool lock_is_free(std::mutex& lock) {
  return std::async(std::launch::async,
                    [&lock] {
                      if (!lock.try_lock()) return false;
                      lock.unlock();
                      return true;
                    })
      .get();
}

// A cancel asked for from inside the send-back, at one of its renames: at once when the job's
// answer lock is free there (nothing keeps the cancel out), else on a thread of its own that
// waits for the lock; `finish` joins that thread.
class CancelAtRename {
 public:
  CancelAtRename(AppState& state, const Document& doc) : state_(state), doc_(doc) {}
  CancelAtRename(const CancelAtRename&) = delete;
  CancelAtRename& operator=(const CancelAtRename&) = delete;
  ~CancelAtRename() { finish(); }
  int operator()() {
    fired_ = true;
    at_once_ = lock_is_free(doc_.host_answer->lock);
    if (at_once_) call(state_, "cancel_return");
    else waiting_ = std::thread([this] { call(state_, "cancel_return"); });
    return 0;
  }
  void finish() {
    if (waiting_.joinable()) waiting_.join();
  }
  bool fired() const { return fired_; }
  // Whether the cancel came at once, before the rename.
  bool at_once() const { return at_once_; }

 private:
  AppState& state_;
  const Document& doc_;
  std::thread waiting_;
  bool fired_ = false;
  bool at_once_ = false;
};

const lq::core::StepDto kExposure{.effect_id = "core.basic", .parameters = {{"exposure", 0.3}}};

// The send-back's body for the open document, with a progress channel that records.
Outcome send_back_task(AppState& state, const DocumentHandle& doc) {
  std::shared_ptr<ProgressSender> channel = std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
  return return_result_task(SendBackJob{doc, {kExposure}, state.ai, false, std::string("L"), std::nullopt, channel});
}

// Every name in `dir` with its file's identity (output_identity), or "folder".
std::map<std::string, std::string> folder_snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_directory() ? "folder" : output_identity(e.path());
  return out;
}

// One run of the program that opened the job: its own state, document and answer lock, as a
// second program (on this computer or another one sharing the folder) has.
struct JobRun {
  std::shared_ptr<AppState> state;
  DocumentHandle doc;
};

JobRun open_job_run(const fs::path& job) {
  JobRun run{new_app_state(), nullptr};
  const Reply r = call(*run.state, "open_image", R"({"path":)" + json_arg(job.string()) + "}");
  EXPECT_EQ(r.kind, Reply::Json) << r.text;
  if (auto doc = require_document(*run.state)) run.doc = *doc;
  return run;
}

// The send-back's body of `run`, with the exposure `ev` and the layer `layer`.
Outcome send_back_as(const JobRun& run, double ev, const std::string& layer) {
  const lq::core::StepDto step{.effect_id = "core.basic", .parameters = {{"exposure", ev}}};
  std::shared_ptr<ProgressSender> channel = std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
  return return_result_task(SendBackJob{run.doc, {step}, run.state->ai, false, layer, std::nullopt, channel});
}

// Whatever comes just before a progress file takes its name (a cancel in this run, or another run
// of the program that opened the same job folder and tries to send back), no progress file stays
// beside the answer and none is written after it; the other run, finding the job claimed, is
// refused and writes nothing; the picture goes with the answer that stands.
TEST(SendBack, NoProgressFileOutlivesTheAnswer) {
  for (const bool other_run : {false, true}) {
    SCOPED_TRACE(other_run ? "another run sends back" : "cancelled in this run");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    auto state = new_app_state();
    ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}").kind, Reply::Json);
    auto doc = require_document(*state);
    ASSERT_TRUE(doc);
    const std::string progress = (dir / "done.progress").string();
    CancelAtRename cancel(*state, **doc);
    std::optional<Outcome> other_out;
    std::map<std::string, std::string> before_other, after_other;
    int later_progress = 0;  // progress files written once the answer is there
    core::test::FileSystemFaults faults({});
    faults.before_rename(progress, [&] {
      if (!other_run) {
        cancel();
        later_progress += cancel.at_once();  // the rename comes after the answer
        return 0;
      }
      before_other = folder_snapshot(dir);
      JobRun other{new_app_state(), nullptr};
      if (call(*other.state, "open_image", R"({"path":)" + json_arg(job.string()) + "}").kind == Reply::Json)
        other.doc = *require_document(*other.state);
      if (other.doc) other_out = send_back_as(other, -1.0, "other");
      after_other = folder_snapshot(dir);
      return 0;
    });
    const Outcome out = send_back_task(*state, *doc);
    cancel.finish();
    EXPECT_TRUE(cancel.fired() || other_out) << "no progress file was written";
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
    EXPECT_EQ(later_progress, 0);
    const Json done = Json::parse(read_text(dir / "done.json"));
    if (other_run) {
      ASSERT_TRUE(other_out);
      EXPECT_FALSE(*other_out);
      if (!*other_out) {
        EXPECT_EQ(other_out->error(), kJobAnswered);
      }
      EXPECT_EQ(after_other, before_other);
      EXPECT_TRUE(out) << out.error();
    }
    if (out) {
      EXPECT_EQ(done["status"], "applied");
      EXPECT_EQ(done["layer"], "L");
      EXPECT_TRUE(fs::exists(dir / "output.tif"));
    } else {
      EXPECT_EQ(out.error(), kJobAnswered);
      EXPECT_EQ(done["status"], "cancelled");
      EXPECT_FALSE(fs::exists(dir / "output.tif"));
    }
    EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  }
}

// A cancel asked for just as the picture takes its name waits until the answer is there too: the
// job is answered "applied" with its picture, and the cancel then finds it answered.
TEST(SendBack, ACancelWaitsWhileThePictureTakesItsName) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(make_job(dir, "").string()) + "}").kind, Reply::Json);
  auto doc = require_document(*state);
  ASSERT_TRUE(doc);
  CancelAtRename cancel(*state, **doc);
  core::test::FileSystemFaults faults({});
  faults.before_rename((dir / "output.tif").string(), [&] { return cancel(); });
  const Outcome out = send_back_task(*state, *doc);
  cancel.finish();
  ASSERT_TRUE(cancel.fired());
  EXPECT_TRUE(out) << out.error();
  EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], "applied");
  EXPECT_TRUE(read_photo((dir / "output.tif").string()));
  EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
}

// Hands `name` with the JSON argument text to the dispatcher on a thread of its own, and answers
// the call's route once the dispatcher has returned there (at most `limit`), or null when it had
// not by then: the dispatcher answered the call on that thread, waiting for whatever it waited for.
std::shared_ptr<test::RecordingRoute> invoke_within(AppState& state, const std::string& name, const std::string& args,
                                                    std::chrono::seconds limit, std::future<void>& invoking) {
  auto route = std::make_shared<test::RecordingRoute>();
  auto resolver = [](std::uint64_t) -> std::shared_ptr<ProgressSender> {
    return std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
  };
  invoking = std::async(std::launch::async, [&state, name, args, resolver, route] {
    Request req;
    req.name = name;
    req.payload = Json::parse(args);
    req.channels = resolver;
    invoke_handler(state, std::move(req), route);
  });
  if (invoking.wait_for(limit) != std::future_status::ready) return nullptr;
  return route;
}

// While the send-back's answer waits on a share that stalls (its create does not return), a
// cancel and a second send-back leave the calling thread (the window's) at once. Once the share
// answers, the first answer stands: the job is "applied" with the first send-back's picture, the
// cancel writes nothing and logs why, and the second send-back, like every later one, says that
// the photo was sent back.
TEST(SendBack, WhileTheAnswerStallsACancelOrASecondSendBackLeavesTheCallerAtOnce) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  const JobRun run = open_job_run(make_job(dir, ""));
  ASSERT_TRUE(run.doc);
  const std::string steps = R"("steps":[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{}}])";
  const auto limit = std::chrono::seconds(10);
  core::test::FileSystemFaults faults({});
  faults.stall(core::test::FileChange::Kind::Create, (dir / "done.writing").string());
  std::future<void> first_call, cancel_call, second_call;
  const auto first = invoke_within(*run.state, "return_result", "{" + steps + R"(,"onProgress":"__CHANNEL__:1"})",
                                   limit, first_call);
  ASSERT_TRUE(first);
  ASSERT_TRUE(faults.stalled(1, test::kLoadedMachineLimit)) << first->wait().text;
  const std::string picture = output_identity(dir / "output.tif");
  EXPECT_NE(picture, "") << "the picture takes its name before the answer";

  testing::internal::CaptureStderr();
  const auto cancel = invoke_within(*run.state, "cancel_return", "{}", limit, cancel_call);
  EXPECT_TRUE(cancel) << "the cancel held the calling thread while the answer stalled";
  const auto second = invoke_within(*run.state, "return_result", "{" + steps + R"(,"onProgress":"__CHANNEL__:1"})",
                                    limit, second_call);
  EXPECT_TRUE(second) << "the second send-back held the calling thread while the answer stalled";
  // Neither answers before the first answer is given.
  EXPECT_FALSE(cancel && cancel->answered()) << cancel->wait().text;
  EXPECT_FALSE(second && second->answered()) << second->wait().text;
  faults.release_stalled();
  cancel_call.wait();
  second_call.wait();

  const Reply sent = first->wait();
  ASSERT_EQ(sent.kind, Reply::Json) << sent.text;
  EXPECT_TRUE(Json::parse(sent.text).get<std::string>().starts_with("Sent back to Photoshop")) << sent.text;
  if (cancel) {
    const Reply r = cancel->wait();
    EXPECT_EQ(r.text, "null");
  }
  if (second) {
    const Reply r = second->wait();
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_EQ(r.text, kJobSentBack);
  }
  const std::string done = read_text(dir / "done.json");
  EXPECT_EQ(Json::parse(done)["status"], "applied");
  EXPECT_EQ(output_identity(dir / "output.tif"), picture);
  // Later calls say the same, at once.
  EXPECT_EQ(call(*run.state, "cancel_return").text, "null");
  EXPECT_EQ(send_back(*run.state, steps).text, kJobSentBack);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[return] The job was sent back already; the cancel writes nothing"), std::string::npos) << log;
  EXPECT_EQ(read_text(dir / "done.json"), done);
  EXPECT_EQ(output_identity(dir / "output.tif"), picture);
  EXPECT_FALSE(fs::exists(dir / "done.progress"));
  EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
}

// `hook` for every call that gives a file the name `to` while `faults` lasts, not only the first.
void before_every_rename(core::test::FileSystemFaults& faults, const std::string& to, std::function<int()> hook) {
  faults.before_rename(to, [&faults, to, hook] {
    before_every_rename(faults, to, hook);
    return hook();
  });
}

// A claimer whose picture or answer cannot be written (a full disk, a folder in the way) says why
// and keeps the job: no "done.json" stands, no temporary is left, another session of the job is
// refused and writes nothing (its cancel answers nothing either), and once the obstacle is gone
// the claimer sends back again, cancels, or exits, which answers "cancelled".
TEST(SendBack, AClaimerThatFailsKeepsTheJob) {
  enum class Obstacle { ResultTemporaryIsAFolder, ResultIsAFolder, DiskFullAtTheAnswersRename, DiskFullAtThePictures };
  enum class Then { SendBackAgain, Cancel, Exit };
  const std::string args =
      R"("steps":[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  for (const Obstacle obstacle : {Obstacle::ResultTemporaryIsAFolder, Obstacle::ResultIsAFolder,
                                  Obstacle::DiskFullAtTheAnswersRename, Obstacle::DiskFullAtThePictures})
    for (const Then then : {Then::SendBackAgain, Then::Cancel, Then::Exit}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(obstacle)) + " then " + std::to_string(static_cast<int>(then)));
      test::TempFolder tmp;
      const fs::path dir = fs::canonical(tmp.path());
      const fs::path job = make_job(dir, "");
      auto state = new_app_state();
      ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}").kind, Reply::Json);
      const std::string done = (dir / "done.json").string(), output = (dir / "output.tif").string();
      const fs::path blocked = obstacle == Obstacle::ResultTemporaryIsAFolder ? dir / "done.writing"
                                                                              : dir / "done.json";
      std::string why = "Is a directory";
      {
        core::test::FileSystemFaults faults({});
        if (obstacle == Obstacle::DiskFullAtTheAnswersRename) {
          before_every_rename(faults, done, [] { return ENOSPC; });
          why = "No space left on device";
        } else if (obstacle == Obstacle::DiskFullAtThePictures) {
          before_every_rename(faults, output, [] { return ENOSPC; });
          why = "Could not write " + output + ": No space left on device";
        } else {
          fs::create_directories(blocked / "inner");
        }
        testing::internal::CaptureStderr();
        const Reply r = send_back(*state, args);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.kind, Reply::Error);
        EXPECT_EQ(r.text, why);
        if (obstacle != Obstacle::DiskFullAtThePictures) {
          EXPECT_NE(log.find("[return] Could not write " + done + ": " + why + "\n"), std::string::npos) << log;
        }
        EXPECT_FALSE(fs::is_regular_file(dir / "done.json"));
        EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});

        const auto before = folder_snapshot(dir);
        const JobRun other = open_job_run(job);
        ASSERT_TRUE(other.doc);
        const Outcome refused = send_back_as(other, -1.0, "other");
        EXPECT_FALSE(refused);
        if (!refused) {
          EXPECT_EQ(refused.error(), kJobAnswered);
        }
        EXPECT_EQ(call(*other.state, "cancel_return").kind, Reply::Json);
        EXPECT_EQ(folder_snapshot(dir), before);
      }
      fs::remove_all(blocked);
      const char* status = "cancelled";
      if (then == Then::SendBackAgain) {
        const Reply again = send_back(*state, args);
        EXPECT_EQ(again.kind, Reply::Json) << again.text;
        EXPECT_TRUE(read_photo(output));
        status = "applied";
      }
      if (then == Then::Cancel) {
        EXPECT_EQ(call(*state, "cancel_return").kind, Reply::Json);
      }
      if (then == Then::Exit) answer_job_at_exit(*state);
      EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], status);
      EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
    }
}

// Whose picture is at `path`: "none", "earlier" (the text the test put there first), "bright"
// (rendered with a raised exposure) or "dark" (a lowered one), told against the input's mean.
std::string picture_at(const fs::path& path, double input_mean) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return "none";
  if (read_text(path) == "an earlier picture") return "earlier";
  const double mean = mean_level(path);
  return mean < 0 ? "unreadable" : mean > input_mean ? "bright" : "dark";
}

// A gate one thread waits at until another opens it; opening it again does nothing.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Where locks do not work (flock failing, as on NFS without a lock manager), two runs of the
// program answer one job at once: one stops just before its answer takes the name "done.json"
// (a send-back's picture is at "output.tif" by then) while the other tries to answer whole. The
// run that claimed the job first answers; the other says so and never "Sent back" (a cancel
// answers nothing); every "Sent back" has its own answer in "done.json" and its own picture at
// "output.tif"; while "cancelled" stands the earlier picture is untouched; nothing is left beside
// them.
TEST(SendBack, WithoutLocksTheFirstAnswerWins) {
  enum class Act { Cancel, SendBack };
  struct Case {
    Act stopped, other;            // the run stopped before its answer's rename; the one that answers meanwhile
    bool earlier;                  // an earlier picture at the output
    int link_error;                // hard links refused by the file system
    const char *status, *picture;  // the answer that stands and the picture at the output
  };
  const Case cases[] = {
      {Act::Cancel, Act::SendBack, true, 0, "cancelled", "earlier"},
      {Act::SendBack, Act::Cancel, true, 0, "applied", "bright"},
      {Act::SendBack, Act::Cancel, true, EPERM, "applied", "bright"},
      {Act::SendBack, Act::Cancel, false, 0, "applied", "bright"},
      {Act::SendBack, Act::SendBack, true, 0, "applied", "bright"},
      {Act::SendBack, Act::SendBack, true, EPERM, "applied", "bright"},
      {Act::SendBack, Act::SendBack, false, 0, "applied", "bright"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stopped == Act::Cancel ? "a cancel" : "a send-back") + " stopped, then " +
                 (c.other == Act::Cancel ? "a cancel" : "a send-back") + (c.earlier ? " over a picture" : "") +
                 (c.link_error ? " without hard links" : ""));
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    const double input_mean = mean_level(dir / "input.tif");
    if (c.earlier) write_text(dir / "output.tif", "an earlier picture");
    const std::string earlier = output_identity(dir / "output.tif");
    const JobRun stopped = open_job_run(job), other = open_job_run(job);
    ASSERT_TRUE(stopped.doc && other.doc);

    // The outcome of each run: the reply of a cancel, or whether a send-back was sent back.
    std::map<std::string, std::string> said;  // layer of a send-back, or "cancel", to its reply
    const auto act = [&](Act what, const JobRun& run, double ev, const std::string& layer) {
      if (what == Act::Cancel) {
        const Reply r = call(*run.state, "cancel_return");
        said["cancel"] = r.kind == Reply::Json ? "null" : r.text;
        return;
      }
      const Outcome out = send_back_as(run, ev, layer);
      said[layer] = out ? "Sent back" : out.error();
    };
    {
      core::test::FileSystemFaults faults({.link = c.link_error, .flock = ENOLCK});
      bool other_ran = false;
      faults.before_rename((dir / "done.json").string(), [&] {
        act(c.other, other, -1.0, "dark");
        other_ran = true;
        return 0;
      });
      act(c.stopped, stopped, 1.0, "bright");
      ASSERT_TRUE(other_ran);
    }
    const Json done = Json::parse(read_text(dir / "done.json"));
    EXPECT_EQ(done["status"], c.status);
    EXPECT_EQ(picture_at(dir / "output.tif", input_mean), c.picture);
    if (std::string_view(c.picture) == "earlier") {
      EXPECT_EQ(output_identity(dir / "output.tif"), earlier);
    }
    for (const auto& [who, reply] : said) {
      SCOPED_TRACE(who);
      if (who == "cancel") {
        EXPECT_EQ(reply, "null");
      } else if (reply == "Sent back") {
        EXPECT_EQ(done.value("layer", ""), who);
        EXPECT_EQ(picture_at(dir / "output.tif", input_mean), who);
      } else {
        EXPECT_EQ(reply, kJobAnswered);
      }
    }
    // One "Sent back" when "applied" stands, none else.
    const auto sent = std::ranges::count_if(said, [](const auto& r) { return r.second == "Sent back"; });
    EXPECT_EQ(sent, std::string_view(c.status) == "applied" ? 1 : 0);
    EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  }
}

// Without locks, a send-back stopped on another thread just before its answer takes its name (its
// picture at the output) holds the job: a second send-back meanwhile is refused and leaves the
// folder as it was, and the first is sent back with its own picture at the output.
TEST(SendBack, WithoutLocksASendBackStoppedBeforeItsAnswerHoldsTheJob) {
  for (const int link_error : {0, EPERM}) {
    SCOPED_TRACE(link_error ? "without hard links" : "with hard links");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    const double input_mean = mean_level(dir / "input.tif");
    write_text(dir / "output.tif", "an earlier picture");
    const JobRun first = open_job_run(job), second = open_job_run(job);
    ASSERT_TRUE(first.doc && second.doc);
    core::test::FileSystemFaults faults({.link = link_error, .flock = ENOLCK});
    Gate first_stopped, first_goes_on;
    faults.before_rename((dir / "done.json").string(), [&] {
      first_stopped.open();
      first_goes_on.wait();
      return 0;
    });
    Outcome first_out = std::unexpected(std::string("did not run"));
    std::thread first_run([&] {
      first_out = send_back_as(first, 1.0, "bright");
      first_stopped.open();
    });
    first_stopped.wait();
    const auto before = folder_snapshot(dir);
    const Outcome second_out = send_back_as(second, -1.0, "dark");
    EXPECT_EQ(folder_snapshot(dir), before);
    first_goes_on.open();
    first_run.join();
    EXPECT_TRUE(first_out) << first_out.error();
    EXPECT_FALSE(second_out);
    if (!second_out) {
      EXPECT_EQ(second_out.error(), kJobAnswered);
    }
    EXPECT_EQ(Json::parse(read_text(dir / "done.json")).value("layer", ""), "bright");
    EXPECT_EQ(picture_at(dir / "output.tif", input_mean), "bright");
    EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  }
}

// A job whose result file is in its folder has had its answer (from another run, or before its
// kept job file was opened again): the photo opens, a send-back is refused before any work (no
// render reports a stage, no picture is written even as a temporary), and a cancel leaves the
// answer as it was.
TEST(SendBack, AJobWithAResultFileIsNotAnsweredAgain) {
  for (const char* status : {"cancelled", "applied"}) {
    SCOPED_TRACE(status);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    write_text(dir / "done.json", std::string(R"({"status":")") + status + "\"}");
    if (std::string_view(status) == "applied") make_photo(dir / "output.tif");
    const auto before = folder_snapshot(dir);
    auto state = new_app_state();
    ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}").kind, Reply::Json);
    core::test::FileSystemFaults faults({});  // records every flush to disk
    auto events = std::make_shared<test::Events>();
    const Reply r = send_back(*state, R"("steps":[])", events);
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_EQ(r.text, kJobAnswered);
    auto doc = require_document(*state);
    ASSERT_TRUE(doc);
    // The body alone refuses it too.
    const Outcome out = return_result_task(SendBackJob{*doc,
                                                       {kExposure},
                                                       state->ai,
                                                       false,
                                                       std::string("L"),
                                                       std::nullopt,
                                                       std::make_shared<test::RecordingSender>(events)});
    EXPECT_FALSE(out);
    if (!out) {
      EXPECT_EQ(out.error(), kJobAnswered);
    }
    EXPECT_EQ(events->log, std::vector<std::string>{});
    EXPECT_TRUE(faults.flushes().empty());
    call(*state, "cancel_return");
    EXPECT_EQ(folder_snapshot(dir), before);
  }
}

// The plug-in's end of a job, in its order: the job file first, then the other files (of the
// folder, not of subfolders), then the folder. `steps` of the four are taken.
enum class Tidied { Nothing, TheJobFile, TheClaimAndTheAnswer, EveryFile, TheFolder };
void plug_in_tidies(const fs::path& dir, Tidied upto) {
  if (upto >= Tidied::TheJobFile) fs::remove(dir / "edit.lqjob");
  if (upto >= Tidied::TheClaimAndTheAnswer) {
    fs::remove(dir / "done.claim");
    fs::remove(dir / "done.json");
  }
  if (upto >= Tidied::EveryFile)
    for (const auto& e : fs::directory_iterator(dir))
      if (!e.is_directory()) fs::remove(e.path());
  if (upto >= Tidied::TheFolder) {
    EXPECT_EQ(::rmdir(dir.c_str()), 0) << "the plug-in could not remove the job folder: " << std::strerror(errno)
                                       << " (" << test::temporaries_in(dir).size() << " temporaries)";
  }
}

// The folder's names and files, or "no folder".
std::map<std::string, std::string> folder_or_none(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {{"", "no folder"}};
  return folder_snapshot(dir);
}

// The folder's names (a folder's with "/" after it), or "no folder".
std::set<std::string> names_or_none(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {"no folder"};
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  return names;
}

// Once the plug-in has read one session's answer it tidies the job folder; a session that had the
// job open too and acts at any step of that tidy never answers: its send-back is refused with the
// sentence before any render, its cancel and exit answer nothing, and it leaves no file and makes
// no folder, so the plug-in's tidy removes the folder. A folder that is gone is logged with the
// system's text and the path.
TEST(SendBack, ALateSessionNeverAnswersAJobThePlugInHasRead) {
  const std::pair<Tidied, const char*> steps[] = {{Tidied::Nothing, "before the job file goes"},
                                                  {Tidied::TheJobFile, "after the job file went"},
                                                  {Tidied::TheClaimAndTheAnswer, "after the claim and the answer went"},
                                                  {Tidied::EveryFile, "after every file went"},
                                                  {Tidied::TheFolder, "after the folder went"}};
  const std::string args =
      R"("steps":[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  for (const auto& [step, what] : steps) {
    SCOPED_TRACE(what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    const fs::path job = make_job(dir, "");
    const JobRun late = open_job_run(job), first = open_job_run(job);
    ASSERT_TRUE(late.doc && first.doc);
    const Outcome answered = send_back_as(first, 1.0, "first");
    ASSERT_TRUE(answered) << answered.error();
    plug_in_tidies(dir, step);
    const auto before = folder_or_none(dir);

    auto events = std::make_shared<test::Events>();
    testing::internal::CaptureStderr();
    const Reply sent = send_back(*late.state, args, events);
    EXPECT_EQ(sent.kind, Reply::Error) << sent.text;
    EXPECT_EQ(sent.text, kJobAnswered);
    EXPECT_EQ(events->log, std::vector<std::string>{}) << "the late send-back rendered";
    // The body alone, as a send-back already past its checks, is refused the same way.
    const Outcome body = return_result_task(SendBackJob{late.doc,
                                                        {kExposure},
                                                        late.state->ai,
                                                        false,
                                                        "late",
                                                        std::nullopt,
                                                        std::make_shared<test::RecordingSender>(events)});
    EXPECT_EQ(body ? std::string("Sent back") : body.error(), kJobAnswered);
    EXPECT_EQ(events->log, std::vector<std::string>{}) << "the late send-back's body rendered";
    EXPECT_EQ(folder_or_none(dir), before);
    const Reply cancelled = call(*late.state, "cancel_return");
    EXPECT_EQ(cancelled.kind, Reply::Json) << cancelled.text;
    EXPECT_EQ(cancelled.text, "null");
    answer_job_at_exit(*late.state);
    const std::string log = testing::internal::GetCapturedStderr();
    if (step == Tidied::TheFolder) {
      EXPECT_NE(log.find("[return] "), std::string::npos) << log;
      EXPECT_NE(log.find((dir / "done.claim").string() + ": No such file or directory"), std::string::npos) << log;
    }
    EXPECT_EQ(folder_or_none(dir), before);
    if (step < Tidied::TheFolder) plug_in_tidies(dir, Tidied::TheFolder);
    EXPECT_FALSE(fs::exists(dir));
  }
}

// Where the plug-in's tidy (the user cancelled in Photoshop) comes while the claimer answers: the
// plug-in deletes the job file, the other files (the picture's temporary among them), then the
// folder, and may come at any moment of the send-back.
enum class GiveUp {
  DuringTheRender,                  // every file
  AsThePicturesTemporaryIsMade,     // the folder, so that the temporary cannot be made
  AsThePicturesTemporaryIsFlushed,  // every file, the temporary among them
  AsThePicturesTemporaryIsFlushedWithTheFolder,
  AsThePictureTakesItsName,        // the job file only, so far
  AsTheAnswersTemporaryIsFlushed,  // the job file only, so far
  AsAFolderTakesTheJobFilesName,   // at the answer's flush: a folder is no job file
  AsTheInputIsOpened,              // every file (a silent replay opens the input after its claim)
};

struct GiveUpCase {
  GiveUp when;
  const char* what;
  bool window, silent;  // where it can come: in a send-back of the window, in a silent replay
};
const GiveUpCase kGiveUps[] = {
    {GiveUp::DuringTheRender, "during the render", true, false},
    {GiveUp::AsThePicturesTemporaryIsMade, "as the picture's temporary is made", true, true},
    {GiveUp::AsThePicturesTemporaryIsFlushed, "as the picture's temporary is flushed", true, true},
    {GiveUp::AsThePicturesTemporaryIsFlushedWithTheFolder, "as the picture's temporary is flushed, with the folder",
     true, true},
    {GiveUp::AsThePictureTakesItsName, "as the picture takes its name", true, true},
    {GiveUp::AsTheAnswersTemporaryIsFlushed, "as the answer's temporary is flushed", true, true},
    {GiveUp::AsAFolderTakesTheJobFilesName, "as a folder takes the job file's name", true, true},
    {GiveUp::AsTheInputIsOpened, "as the input is opened", false, true},
};

// Arms `faults` (and the progress channel for the render) so that the plug-in's tidy of `dir`
// comes as `when` says, once; answers what the tidy leaves of the folder by the end, as
// names_or_none gives it.
std::set<std::string> arm_give_up(GiveUp when, const fs::path& dir, core::test::FileSystemFaults& faults,
                                  std::shared_ptr<ProgressSender>& channel) {
  const auto once = [](std::function<void()> tidy) {
    return [tidy = std::make_shared<std::function<void()>>(std::move(tidy))] {
      if (*tidy) std::exchange(*tidy, nullptr)();
    };
  };
  // At the flush of a temporary "{stem}.lq-writing.{unique}.{ext}".
  const auto at_flush_of = [&](std::string stem, std::string ext, std::function<void()> tidy) {
    faults.on_flush(
        [stem = stem + ".lq-writing.", ext = "." + ext, tidy = once(std::move(tidy))](const std::string& path) {
          const std::string name = fs::path(path).filename().string();
          if (name.starts_with(stem) && name.ends_with(ext)) tidy();
        });
  };
  const std::set<std::string> input_only = {"input.tif"}, no_folder = {"no folder"};
  switch (when) {
    case GiveUp::DuringTheRender:
      channel = std::make_shared<StageHook>("render", [dir] { plug_in_tidies(dir, Tidied::EveryFile); });
      return {};
    case GiveUp::AsThePicturesTemporaryIsMade:
      faults.on_change([dir, tidy = once([dir] { plug_in_tidies(dir, Tidied::TheFolder); })](const auto& change) {
        if (change.kind == core::test::FileChange::Kind::Create &&
            fs::path(change.path).filename().string().starts_with("output.lq-writing."))
          tidy();
        return 0;
      });
      return no_folder;
    case GiveUp::AsThePicturesTemporaryIsFlushed:
      at_flush_of("output", "tif", [dir] { plug_in_tidies(dir, Tidied::EveryFile); });
      return {};
    case GiveUp::AsThePicturesTemporaryIsFlushedWithTheFolder:
      at_flush_of("output", "tif", [dir] { plug_in_tidies(dir, Tidied::TheFolder); });
      return no_folder;
    case GiveUp::AsThePictureTakesItsName:
      faults.before_rename((dir / "output.tif").string(), [dir] {
        plug_in_tidies(dir, Tidied::TheJobFile);
        return 0;
      });
      return input_only;
    case GiveUp::AsTheAnswersTemporaryIsFlushed:
      at_flush_of("done", "writing", [dir] { plug_in_tidies(dir, Tidied::TheJobFile); });
      return input_only;
    case GiveUp::AsAFolderTakesTheJobFilesName: {
      at_flush_of("done", "writing", [dir] {
        fs::remove(dir / "edit.lqjob");
        fs::create_directory(dir / "edit.lqjob");
      });
      return {"edit.lqjob/", "input.tif"};
    }
    case GiveUp::AsTheInputIsOpened:
      faults.on_open((dir / "input.tif").string(), [dir] { plug_in_tidies(dir, Tidied::EveryFile); });
      return {};
  }
  return {};
}

// The rest of the plug-in's tidy: the folder goes, nothing of the session's being left in it.
void plug_in_ends_its_tidy(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  if (fs::is_directory(dir / "edit.lqjob")) fs::remove(dir / "edit.lqjob");
  plug_in_tidies(dir, Tidied::TheFolder);
}

// Photoshop stops waiting while the claimer works (the user cancelled there): the plug-in deletes
// the job file, the other files, then the folder. Wherever that comes (during the render, as the
// picture's temporary is made or flushed, as the picture takes its name, just before the answer
// takes its own), the claimer answers the sentence, not the writer's failure, writes nothing more
// (a picture that took its name meanwhile goes again) and leaves no file of its own, so that the
// plug-in's tidy removes the folder; a cancel and an exit afterwards answer nothing.
TEST(SendBack, AClaimerWhoseJobThePlugInGaveUpAnswersNothing) {
  for (const GiveUpCase& c : kGiveUps) {
    if (!c.window) continue;
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    std::shared_ptr<ProgressSender> channel = std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
    std::set<std::string> left;  // what the plug-in's tidy has not deleted yet
    {
      core::test::FileSystemFaults faults({});
      left = arm_give_up(c.when, dir, faults, channel);
      testing::internal::CaptureStderr();
      const Outcome out = return_result_task(
          SendBackJob{run.doc, {kExposure}, run.state->ai, false, "L", std::nullopt, channel});
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(out ? std::string("Sent back") : out.error(), kJobAnswered);
    }
    EXPECT_EQ(names_or_none(dir), left);
    const Reply cancelled = call(*run.state, "cancel_return");
    EXPECT_EQ(cancelled.kind, Reply::Json) << cancelled.text;
    answer_job_at_exit(*run.state);
    EXPECT_EQ(names_or_none(dir), left);
    plug_in_ends_its_tidy(dir);
  }
}

// A session that opens the job as the plug-in gives it up (its job file deleted first, then the
// other files, then the folder) is told that Photoshop no longer waits for it, not what the open
// stumbled on: its input gone, its folder gone, or a second mount's stale look at the deleted job
// file, whose inode number another session's new claim took (two of the job's names then seem one
// file). A job that does name one file twice, or whose input is damaged, is refused as before.
// The session writes nothing in the folder.
TEST(SendBack, AJobGivenUpAsItIsOpenedIsRefusedWithTheSentence) {
  enum class While { InputGoes, EveryFileGoes, FolderGoes, StaleLookAtTheJobFile, NamesOneFileTwice, DamagedInput };
  struct Case {
    While what;
    const char* name;
    std::set<std::string> left;  // the folder's names afterwards, or "no folder"
  };
  const Case cases[] = {
      {While::InputGoes, "its input goes", {"edit.lqjob"}},
      {While::EveryFileGoes, "every file goes", {}},
      {While::FolderGoes, "the folder goes", {"no folder"}},
      {While::StaleLookAtTheJobFile, "a stale look at the deleted job file", {"done.claim"}},
      {While::NamesOneFileTwice, "a job naming one file twice", {"done.claim", "edit.lqjob", "input.tif"}},
      {While::DamagedInput, "a damaged input", {"edit.lqjob", "input.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    const fs::path job = make_job(dir, "");
    std::string want = kJobAnswered;
    core::test::FileSystemFaults faults({});
    // The plug-in's tidy once the session has the job file open.
    const auto tidy_as_opened = [&](std::function<void()> tidy) {
      faults.on_open(job.string(), std::move(tidy), true);
    };
    switch (c.what) {
      case While::InputGoes: tidy_as_opened([dir] { fs::remove(dir / "input.tif"); }); break;
      case While::EveryFileGoes: tidy_as_opened([dir] { plug_in_tidies(dir, Tidied::EveryFile); }); break;
      case While::FolderGoes: tidy_as_opened([dir] { plug_in_tidies(dir, Tidied::TheFolder); }); break;
      case While::StaleLookAtTheJobFile:
        tidy_as_opened([dir] {
          plug_in_tidies(dir, Tidied::EveryFile);
          write_text(dir / "done.claim", "");
        });
        faults.stat_as(job.string(), (dir / "done.claim").string());
        break;
      case While::NamesOneFileTwice:
        fs::create_hard_link(dir / "input.tif", dir / "done.claim");
        want = kSameFileTwice;
        break;
      case While::DamagedInput: {
        const std::string whole = read_text(dir / "input.tif");
        write_text(dir / "input.tif", whole.substr(0, whole.size() / 2));
        auto damaged = read_photo((dir / "input.tif").string());
        ASSERT_FALSE(damaged);
        want = damaged.error();
        break;
      }
    }
    auto state = new_app_state();
    testing::internal::CaptureStderr();
    const Reply r = call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_EQ(r.text, want);
    EXPECT_EQ(names_or_none(dir), c.left);
  }
}

// Whether this session may still answer its job: not once another session claimed or answered
// it, nor once the plug-in stopped waiting (its job file or folder gone); and a send-back of a job
// closed so is refused by the command's checks, before any render.
TEST(SendBack, AJobIsClosedOnceClaimedByAnotherOrNoLongerWaitedFor) {
  enum class Before {
    Nothing,
    ThisSessionsClaim,
    AnotherSessionsClaim,
    AnAnswer,
    JobFileGone,
    FolderGone,
    HeldThenJobFileGone
  };
  struct Case {
    const char* what;
    Before before;
    bool closed;
  };
  const Case cases[] = {
      {"a job waiting", Before::Nothing, false},
      {"a job this session claimed", Before::ThisSessionsClaim, false},
      {"a job another session claimed", Before::AnotherSessionsClaim, true},
      {"a job answered", Before::AnAnswer, true},
      {"a job whose job file is gone", Before::JobFileGone, true},
      {"a job whose folder is gone", Before::FolderGone, true},
      {"a job this session claimed, then its job file went", Before::HeldThenJobFileGone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    if (c.before == Before::ThisSessionsClaim || c.before == Before::HeldThenJobFileGone) {
      ASSERT_EQ(claim_job(*run.doc), true);
    }
    if (c.before == Before::AnotherSessionsClaim) write_text(dir / "done.claim", "");
    if (c.before == Before::AnAnswer) write_text(dir / "done.json", R"({"status":"cancelled"})");
    if (c.before == Before::JobFileGone || c.before == Before::HeldThenJobFileGone) fs::remove(dir / "edit.lqjob");
    if (c.before == Before::FolderGone) fs::remove_all(dir);
    EXPECT_EQ(job_closed(*run.doc), c.closed);
    if (!c.closed) continue;
    const auto before = folder_or_none(dir);
    auto events = std::make_shared<test::Events>();
    testing::internal::CaptureStderr();
    const Reply r = send_back(*run.state, R"("steps":[])", events);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.text, kJobAnswered);
    EXPECT_EQ(events->log, std::vector<std::string>{}) << "the send-back rendered before it was refused";
    if (c.before != Before::HeldThenJobFileGone) {
      EXPECT_EQ(folder_or_none(dir), before);
    }
  }
}

// The files a session of the job killed while it answered leaves in the job folder, by the names
// the program's writers give them, with files of the same folder that are not the program's.
struct KilledSessionFiles {
  std::vector<fs::path> leftovers;  // temporaries, lock files, a progress file
  std::vector<fs::path> others;     // look-alikes and the user's own
};

KilledSessionFiles plant_leftovers(const fs::path& dir) {
  const JobAnswerFiles answer = job_answer_files(dir / "done.json");
  KilledSessionFiles f;
  f.leftovers = {core::writing_name((dir / "output.tif").string(), "0123abcd"),
                 answer.result_temporary,
                 core::writing_name(answer.result_temporary.string(), "89abcdef"),
                 answer.progress,
                 answer.progress_temporary,
                 core::writing_name(answer.progress_temporary.string(), "fedcba98")};
  f.others = {dir / "notes.txt", dir / "output.lq-writing.0123abcz.tif", dir / "done.lq-writing.writing",
              dir / "output.lq-writing.0123abcd.png"};
  for (const auto& p : f.leftovers) write_text(p, "left by a killed session");
  for (const auto& p : f.others) write_text(p, "not the program's");
  return f;
}

// The session that claims and answers the job removes the leftovers of writers that a held lock
// proves gone: temporaries and lock files no writer holds (a held one, a live writer's, stays), and
// the progress file, which only the claimer writes; where locks fail, the temporaries stay for the
// plug-in to delete. A session that finds the job answered or claimed by another
// session leaves every file of the folder as it is, whatever it does. Nothing that is not the
// program's is ever touched.
TEST(SendBack, OnlyTheClaimerTidiesAndOnlyWhatALockProvesDead) {
  enum class Before { Nothing, AnAnswer, AnotherSessionsClaim };
  enum class Act { Cancel, SendBack, Exit };
  struct Case {
    const char* what;
    Before before;
    Act act;
    int flock_error;
    bool tidied;  // the temporaries and lock files removed
  };
  const Case cases[] = {
      {"a cancel", Before::Nothing, Act::Cancel, 0, true},
      {"a send-back", Before::Nothing, Act::SendBack, 0, true},
      {"a cancel where locks fail", Before::Nothing, Act::Cancel, ENOLCK, false},
      {"a send-back where locks fail", Before::Nothing, Act::SendBack, ENOLCK, false},
      {"a cancel of an answered job", Before::AnAnswer, Act::Cancel, 0, false},
      {"a send-back of an answered job", Before::AnAnswer, Act::SendBack, 0, false},
      {"a cancel of a job another session claimed", Before::AnotherSessionsClaim, Act::Cancel, 0, false},
      {"a send-back of a job another session claimed", Before::AnotherSessionsClaim, Act::SendBack, 0, false},
      {"an exit of a job another session claimed", Before::AnotherSessionsClaim, Act::Exit, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    if (c.before == Before::AnAnswer) write_text(dir / "done.json", R"({"status":"cancelled"})");
    if (c.before == Before::AnotherSessionsClaim) write_text(dir / "done.claim", "");
    const KilledSessionFiles planted = plant_leftovers(dir);
    // A live writer's temporary: held locked while it is written.
    const std::string live = core::writing_name((dir / "output.tif").string(), "aaaabbbb");
    write_text(live, "a live writer's");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto before = folder_snapshot(dir);
    {
      core::test::FileSystemFaults faults({.flock = c.flock_error});
      const JobRun run = open_job_run(job);
      ASSERT_TRUE(run.doc);
      if (c.act == Act::Cancel) {
        EXPECT_EQ(call(*run.state, "cancel_return").kind, Reply::Json);
      }
      if (c.act == Act::Exit) answer_job_at_exit(*run.state);
      if (c.act == Act::SendBack) {
        const Outcome out = send_back_as(run, 1.0, "L");
        if (c.before == Before::Nothing) {
          EXPECT_TRUE(out) << out.error();
        } else {
          EXPECT_EQ(out ? std::string("Sent back") : out.error(), kJobAnswered);
        }
      }
    }
    ::close(held);
    if (c.before != Before::Nothing) {
      EXPECT_EQ(folder_snapshot(dir), before);
      continue;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "done.json"));
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
    // Where locks fail, the temporaries stay; a lock file at its name is taken as the lock by the
    // claimer's own writer of that file, which removes it once done.
    for (const auto& p : planted.leftovers) {
      if (c.tidied || p.filename().string().find(".lq-writing.") != std::string::npos) {
        EXPECT_EQ(fs::exists(p), !c.tidied) << p;
      }
    }
    for (const auto& p : planted.others) EXPECT_EQ(read_text(p), "not the program's") << p;
    EXPECT_EQ(read_text(live), "a live writer's");
  }
}

// Opening a job changes nothing in its folder, whatever an earlier session left there (a picture
// at the output, a copy of an earlier one under a name of the program's, an answer): an output
// that no answer stands beside is nobody's picture. A cancel then answers the job and leaves the
// pictures as they are.
TEST(SendBack, OpeningAJobLeavesItsFolderAsItIs) {
  struct Case {
    const char* what;
    bool picture;   // a picture at the output
    bool answered;  // an answer stands
  };
  const Case cases[] = {
      {"a picture and a copy of an earlier one", true, false},
      {"only a copy of an earlier one", false, false},
      {"a picture, a copy and an answer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = make_job(dir, "");
    const std::string output = (dir / "output.tif").string();
    write_text(core::writing_name(core::writing_name(output, "0123abcd"), "old"), "an earlier picture");
    if (c.picture) write_text(output, "a killed session's picture");
    if (c.answered) write_text(dir / "done.json", R"({"status":"applied"})");
    const auto before = folder_snapshot(dir);
    const JobRun run = open_job_run(job);
    ASSERT_TRUE(run.doc);
    EXPECT_EQ(folder_snapshot(dir), before);
    EXPECT_EQ(call(*run.state, "cancel_return").kind, Reply::Json);
    EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], c.answered ? "applied" : "cancelled");
    // Besides the answer and its claim, nothing changed.
    auto after = folder_snapshot(dir);
    if (!c.answered) {
      after.erase("done.json");
      after.erase("done.claim");
    }
    EXPECT_EQ(after, before);
  }
}

// Progress is a hint: it never waits. Neither a stopped session holding the progress file's lock
// nor this session's own answer lock, taken while an answer is written, holds up a send-back; the
// answer is written all the same.
TEST(SendBack, ProgressNeverWaits) {
  {
    SCOPED_TRACE("the progress file's lock held by a stopped session");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    const std::string lock = job_answer_files(dir / "done.json").progress_temporary.string();
    const int holder = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Each report that waited would take the whole deadline; the send-back takes a small part of it.
    const auto deadline = std::chrono::seconds(3);
    const auto old_deadline = core::detail::replace_lock_deadline(deadline);
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = send_back_as(run, 1.0, "L");
    const auto took = std::chrono::steady_clock::now() - start;
    core::detail::replace_lock_deadline(old_deadline);
    ::close(holder);
    EXPECT_TRUE(out) << out.error();
    EXPECT_LT(took, deadline);
    EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], "applied");
  }
  {
    SCOPED_TRACE("the answer lock taken");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    // The send-back claims the job (under the answer lock) before its first report; the lock is
    // taken from then on.
    Gate lock_wanted, lock_taken, encoding;
    std::shared_ptr<ProgressSender> channel = std::make_shared<StageHook>(
        std::map<std::string, std::function<void()>>{{"prepare",
                                                      [&] {
                                                        lock_wanted.open();
                                                        lock_taken.wait();
                                                      }},
                                                     {"encode", [&] { encoding.open(); }}});
    std::unique_lock answering(run.doc->host_answer->lock, std::defer_lock);
    std::promise<bool> reached;
    std::thread watch([&] {
      encoding.wait();
      reached.set_value(true);
    });
    Outcome out = std::unexpected(std::string("did not run"));
    std::thread send([&] {
      out = return_result_task(SendBackJob{run.doc, {kExposure}, run.state->ai, false, "L", std::nullopt, channel});
    });
    lock_wanted.wait();
    answering.lock();
    lock_taken.open();
    // The render reports its stages, the page gets them, and the encoding starts, all while the
    // lock is taken.
    const bool encoded = reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(encoded) << "the render waited for the answer lock";
    answering.unlock();
    send.join();
    encoding.open();
    watch.join();
    EXPECT_TRUE(out) << out.error();
  }
}

// A cancel whose answer cannot be written answers with the error (the system's text, or the
// program's own sentence for a lock another session holds) and leaves the job unanswered, so a
// cancel once the obstacle is gone answers it.
TEST(SendBack, ACancelThatCouldNotAnswerSaysWhy) {
  enum class Obstacle { ResultIsAFolder, AnswerLockHeld };
  for (const Obstacle obstacle : {Obstacle::ResultIsAFolder, Obstacle::AnswerLockHeld}) {
    SCOPED_TRACE(static_cast<int>(obstacle));
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    const std::string done = (dir / "done.json").string();
    const std::string lock = job_answer_files(dir / "done.json").result_temporary.string();
    int holder = -1;
    std::string why = "Is a directory";
    if (obstacle == Obstacle::ResultIsAFolder) fs::create_directories(dir / "done.json" / "inner");
    else {
      holder = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      why = "Could not write " + done + ": another save of this file has not finished";
    }
    const auto old_deadline = core::detail::replace_lock_deadline(std::chrono::milliseconds(50));
    testing::internal::CaptureStderr();
    const Reply r = call(*run.state, "cancel_return");
    testing::internal::GetCapturedStderr();
    core::detail::replace_lock_deadline(old_deadline);
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_EQ(r.text, why);
    EXPECT_FALSE(fs::is_regular_file(dir / "done.json"));
    if (holder >= 0) ::close(holder);
    fs::remove_all(dir / "done.json");
    EXPECT_EQ(call(*run.state, "cancel_return").kind, Reply::Json);
    EXPECT_EQ(read_text(dir / "done.json"), R"({"status":"cancelled"})");
  }
}

// No progress file stands beside an answer: the answer removes one written before it, and once
// the job is answered the session writes none.
TEST(JobProgress, NoProgressFileBesideAnAnswer) {
  for (const bool sent_back : {false, true}) {
    SCOPED_TRACE(sent_back ? "sent back" : "cancelled");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    const JobRun run = open_job_run(make_job(dir, ""));
    ASSERT_TRUE(run.doc);
    ASSERT_EQ(claim_job(*run.doc), true);
    report_job_progress(*run.doc, "render", 0.5);
    ASSERT_TRUE(fs::exists(dir / "done.progress"));
    if (sent_back) {
      const Outcome out = send_back_as(run, 1.0, "L");
      ASSERT_TRUE(out) << out.error();
    } else {
      ASSERT_EQ(cancel_job(*run.doc), true);
    }
    EXPECT_TRUE(fs::exists(dir / "done.json"));
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
    report_job_progress(*run.doc, "render", 0.7);
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
  }
}

TEST(SendBack, LightroomCopyIsReplacedWithoutResultFile) {
  test::TempFolder tmp;
  const fs::path copy = tmp / "beach-Edit.png";
  make_photo(copy, 20, 10);
  const auto before = read_text(copy);
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg(copy.string()) + R"(,"fromCommandLine":true})").kind,
            Reply::Json);
  const std::string args =
      R"("steps":[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":1}}],"layer":null)";
  // The copy is written under a temporary name of its own: a folder or a link at the old fixed
  // temporary name is neither used nor followed.
  const fs::path legacy = tmp / "beach-Edit.lq-writing.png";
  test::TempFolder elsewhere;
  write_text(elsewhere / "victim.png", "untouched");
  fs::create_symlink(elsewhere / "victim.png", legacy);
  fs::create_directories(tmp / "beach-Edit.lq-writing.jpg" / "inner");
  Reply r = send_back(*state, args);
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  EXPECT_TRUE(Json::parse(r.text).get<std::string>().starts_with("Sent back to Lightroom (20×10) in "));
  EXPECT_NE(read_text(copy), before);
  EXPECT_EQ(read_text(elsewhere / "victim.png"), "untouched");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
  // A copy the user keeps private stays private; an edit copy has no job to answer, so a cancel
  // before the next send-back changes nothing.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  call(*state, "cancel_return");
  ASSERT_EQ(send_back(*state, args).kind, Reply::Json);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SilentJob, RecordedSteps) {
  const Json effects = Json::parse(R"([{"enabled":true}, 7, {"effect":"core.basic","enabled":0,"opacity":"0.5",
      "params":{"exposure":0.5,"flag":true,"t":"x"}}, {"effect":"fx.b","enabled":false,"opacity":0.25,"params":[]}])");
  auto at = effects.cbegin();
  auto first = next_recorded_step(at, effects.cend());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->effect_id, "core.basic");
  EXPECT_TRUE(first->enabled);
  EXPECT_EQ(first->opacity, 1.0);
  EXPECT_EQ(first->parameters.size(), 2u);
  EXPECT_EQ(first->parameters.at("flag"), 1.0);
  auto second = next_recorded_step(at, effects.cend());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->effect_id, "fx.b");
  EXPECT_FALSE(second->enabled);
  EXPECT_EQ(second->opacity, 0.25);
  EXPECT_FALSE(next_recorded_step(at, effects.cend()));

  // The progress file during a render.
  test::TempFolder tmp;
  write_text(tmp / "edit.lqjob", "{}");
  const JobFolder folder(PhotoshopJobLink{tmp / "output.tif", tmp / "done.json", "d", true, tmp / "edit.lqjob"});
  const std::tuple<const char*, std::size_t, std::size_t, const char*> calls[] = {
      {"prepare", 0, 0, R"({"stage":"prepare","value":0.02})"},
      {"render", 0, 0, R"({"stage":"render","value":0.05})"},
      {"render", 2, 4, R"({"stage":"render","value":0.475})"},
      {"render", 4, 4, R"({"stage":"render","value":0.9})"},
  };
  for (const auto& [stage, step, steps, file] : calls) {
    job_render_progress(folder, stage, step, steps, "");
    EXPECT_EQ(read_text(tmp / "done.progress"), file);
  }
}

// What a waiting host reads: every snapshot of "done.progress" taken while a replay runs is whole,
// its stages come in order (prepare, render, encode) and its value never falls back.
TEST(SilentJob, ProgressSnapshotsRiseThroughTheStages) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  const std::string preset = std::string(R"({"effects":[)") + kBasic + "," + kBasic + "," + kBasic + R"(]})";
  auto job = read_job_file(make_job(dir, R"("silent":true,"preset":)" + preset));
  ASSERT_TRUE(job) << job.error();
  make_photo(dir / "input.tif", 512, 384);
  // The kernel tells the watcher of every progress file moved into place, and it reads each at
  // once; the file "watched" made after the job ends closes the watch.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CREATE), 0) << std::strerror(errno);
  int progress_writes = 0;
  std::vector<std::string> snapshots;
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[16384];
    for (bool end = false; !end;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        if (name == "watched") end = true;
        if (name != "done.progress" || !(e->mask & IN_MOVED_TO)) continue;
        ++progress_writes;
        std::string text = read_text(dir / "done.progress");  // empty once the job has ended
        if (!text.empty() && (snapshots.empty() || snapshots.back() != text)) snapshots.push_back(std::move(text));
      }
    }
  });
  testing::internal::CaptureStderr();
  const int code = run_silent_job(*job, std::chrono::steady_clock::now());
  testing::internal::GetCapturedStderr();
  write_text(dir / "watched", "");
  watcher.join();
  ::close(watch);
  EXPECT_EQ(code, 0);
  // Preparing, at least one render step, encoding: each a whole new file.
  EXPECT_GE(progress_writes, 3);
  EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], "applied");
  EXPECT_FALSE(fs::exists(dir / "done.progress"));
  const std::map<std::string, int> rank = {{"prepare", 0}, {"render", 1}, {"encode", 2}};
  int last_rank = 0;
  double last_value = 0;
  for (const std::string& text : snapshots) {
    const Json p = Json::parse(text);  // never a half-written file
    const std::string stage = p.at("stage").get<std::string>();
    const double value = p.at("value").get<double>();
    ASSERT_TRUE(rank.contains(stage)) << text;
    EXPECT_GE(rank.at(stage), last_rank) << text;
    EXPECT_GE(value, last_value) << text;
    if (stage == "prepare") {
      EXPECT_EQ(value, 0.02);
    }
    if (stage == "render") {
      EXPECT_TRUE(value >= 0.05 && value <= 0.9) << text;
    }
    if (stage == "encode") {
      EXPECT_EQ(value, 0.92);
    }
    last_rank = rank.at(stage);
    last_value = value;
  }
}

TEST(SilentJob, RefusalsAndFailures) {
  struct Case {
    std::string extra, message;
  };
  const std::string no_edit = kNoRecordedEdit;
  const Case cases[] = {
      {R"("silent":true)", no_edit},
      {R"("silent":true,"preset":{"effects":{}})", no_edit},
      {R"("silent":true,"preset":{"effects":[],"aiTools":["denoise"]})",
       "this edit used an AI tool (Denoise, Sharpen or Detail), which Photoshop cannot redo by itself - double-click "
       "the filter, run the AI tool again and click Apply to layer"},
      {R"("silent":true,"preset":{"effects":[{"effect":"fx.page-only","enabled":true,"opacity":1}]})",
       "this edit uses a filter that only works with the Lumaquill window open - double-click the filter to apply it"},
      // The AI tools are looked at before the steps.
      {R"("silent":true,"preset":{"effects":[{"effect":"fx.page-only","enabled":true,"opacity":1}],"aiTools":["sharpen"]})",
       "this edit used an AI tool (Denoise, Sharpen or Detail), which Photoshop cannot redo by itself - double-click "
       "the filter, run the AI tool again and click Apply to layer"},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    auto job = read_job_file(make_job(dir, c.extra));
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(job->silent);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_silent_job(*job, std::chrono::steady_clock::now()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[silent] " + c.message + "\n");
    const Json done = Json::parse(read_text(dir / "done.json"));
    EXPECT_EQ(done["status"], "failed") << c.extra;
    EXPECT_EQ(done["error"], c.message);
    EXPECT_FALSE(fs::exists(dir / "output.tif"));
    EXPECT_FALSE(fs::exists(dir / "done.progress"));
  }
  // A truncated input: the reader's message, nothing written but the answer.
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  auto job = read_job_file(make_job(dir, R"("silent":true,"preset":{"effects":[]})"));
  ASSERT_TRUE(job);
  const std::string whole = read_text(dir / "input.tif");
  write_text(dir / "input.tif", whole.substr(0, whole.size() / 2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_silent_job(*job, std::chrono::steady_clock::now()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Json::parse(read_text(dir / "done.json"))["status"], "failed");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // input, job, claim, answer

  // An input that declares 100000 × 100000 16-bit pixels in a few bytes: refused before any
  // allocation, answered, nothing else written.
  std::string huge("II*\0\x08\0\0\0", 8);
  const auto u16 = [&](unsigned v) {
    huge.push_back(static_cast<char>(v & 0xff));
    huge.push_back(static_cast<char>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const std::pair<unsigned, std::uint32_t> tags[] = {{256, 100000}, {257, 100000}, {258, 16}, {259, 1},     {262, 2},
                                                     {273, 8},      {277, 3},      {278, 1},  {279, 600000}};
  u16(std::size(tags));
  for (const auto& [tag, value] : tags) {
    const bool is_long = tag == 256 || tag == 257 || tag == 273 || tag == 279;
    u16(tag);
    u16(is_long ? 4 : 3);
    u32(1);
    u32(value);
  }
  u32(0);
  write_text(dir / "input.tif", huge);
  // A fresh job, as the plug-in makes one for each run.
  fs::remove(dir / "done.json");
  fs::remove(dir / "done.claim");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_silent_job(*job, std::chrono::steady_clock::now()), 1);
  const std::string huge_err = testing::internal::GetCapturedStderr();
  const Json huge_done = Json::parse(read_text(dir / "done.json"));
  EXPECT_EQ(huge_done["status"], "failed");
  EXPECT_EQ("[silent] " + huge_done["error"].get<std::string>() + "\n", huge_err);
  EXPECT_NE(huge_err.find("Memory limit exceeded"), std::string::npos) << huge_err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

// A silent replay whose job the plug-in gives up while it works (the user cancelled in Photoshop)
// says so in its one line, not what its write or read stumbled on, answers nothing, leaves nothing
// of its own (a picture that took its name goes again) and exits with 1, wherever the tidy comes:
// as the input is opened, as the picture's temporary is made or flushed, as the picture takes its
// name, just before the answer takes its own.
TEST(SilentJob, AReplayWhoseJobThePlugInGaveUpAnswersNothing) {
  const std::string preset = std::string(R"({"effects":[)") + kBasic + R"(]})";
  for (const GiveUpCase& c : kGiveUps) {
    if (!c.silent) continue;
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    auto job = read_job_file(make_job(dir, R"("silent":true,"preset":)" + preset));
    ASSERT_TRUE(job) << job.error();
    std::shared_ptr<ProgressSender> channel;
    std::set<std::string> left;
    int code = -1;
    std::string err;
    {
      core::test::FileSystemFaults faults({});
      left = arm_give_up(c.when, dir, faults, channel);
      testing::internal::CaptureStderr();
      code = run_silent_job(*job, std::chrono::steady_clock::now());
      err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "[silent] " + std::string(kJobAnswered) + "\n");
    EXPECT_EQ(names_or_none(dir), left);
    plug_in_ends_its_tidy(dir);
  }
}

// On a network folder the plug-in may read the answer and the picture and tidy the folder at once,
// right after the answer took its name and before the claimer looks at it again; the removed
// files then answer no look through their descriptors. Taking its name gave the answer: the
// send-back is "Sent back", a silent replay ends as done with 0, the plug-in read the claimer's
// whole answer and picture, and nothing of the session's comes back into the folder.
TEST(SendBack, AnAnswerThePlugInReadAndTidiedAtOnceOnANetworkFolderWasSentBack) {
  const std::string preset = std::string(R"({"effects":[)") + kBasic + R"(]})";
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "a silent replay" : "a send-back in the window");
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path()) / "filter-1-2";
    fs::create_directories(dir);
    const fs::path job = make_job(dir, silent ? R"("silent":true,"preset":)" + preset : "");
    auto accepted = read_job_file(job);
    ASSERT_TRUE(accepted) << accepted.error();
    const JobRun run = silent ? JobRun{} : open_job_run(job);
    std::string answer, said;
    double picture = -1;
    {
      core::test::FileSystemFaults faults({});
      faults.on_look((dir / "done.json").string(), [&] {
        answer = read_text(dir / "done.json");
        picture = mean_level(dir / "output.tif");
        plug_in_tidies(dir, Tidied::TheFolder);
      });
      testing::internal::CaptureStderr();
      if (silent) {
        said = run_silent_job(*accepted, std::chrono::steady_clock::now()) == 0 ? "exit 0" : "exit 1";
      } else {
        const Outcome out = send_back_as(run, 0.3, "L");
        said = out ? std::string("Sent back") : out.error();
      }
      const std::string err = testing::internal::GetCapturedStderr();
      if (silent) said += ", " + err.substr(0, std::string_view("[silent] done in").size());
    }
    EXPECT_EQ(said, silent ? "exit 0, [silent] done in" : "Sent back");
    EXPECT_TRUE(answer.starts_with(R"({"status":"applied","timing":{)")) << answer;
    EXPECT_GT(picture, 0) << "the plug-in read no picture";
    if (!silent) {
      EXPECT_EQ(call(*run.state, "cancel_return").text, "null");
      answer_job_at_exit(*run.state);
    }
    EXPECT_EQ(names_or_none(dir), std::set<std::string>{"no folder"});
  }
}

TEST(SilentJob, AiMasksStartTheAiRuntimeOfTheModelsFolder) {
  const std::string preset = R"({"effects":[{"effect":"core.basic","enabled":true,"opacity":1,)"
                             R"("params":{"exposure":0.4,"maskUseAi":1,"maskAiKind":3}}],"aiTools":[]})";
  test::TempFolder models;
  test::EnvGuard env;
  for (const bool with_files : {false, true}) {
    if (with_files) test::make_ai_folder(models.path());
    env.set("LQ_AI_DIR", models.path().string());
    test::TempFolder tmp;
    const fs::path dir = fs::canonical(tmp.path());
    auto job = read_job_file(make_job(dir, R"("silent":true,"preset":)" + preset));
    ASSERT_TRUE(job) << job.error();
    testing::internal::CaptureStderr();
    const int code = run_silent_job(*job, std::chrono::steady_clock::now());
    const std::string err = testing::internal::GetCapturedStderr();
    const Json done = Json::parse(read_text(dir / "done.json"));
    if (with_files) {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(done["status"], "applied");
      EXPECT_NE(err.find("[ai] engine ready on CPU in "), std::string::npos) << err;
      EXPECT_NE(err.find("(depth false, people true)"), std::string::npos) << err;
    } else {
      EXPECT_EQ(code, 1);
      // The answer file spells the dash in ASCII.
      EXPECT_EQ(done["error"].get<std::string>().rfind("AI masks need the AI files (models folder) - not found in: " +
                                                           models.path().string() + "; ",
                                                       0),
                0u)
          << done;
    }
  }
}

// Runs the program on the job file with HOME and the XDG folders in `home`; answers the exit code
// and what it wrote to standard error.
std::pair<int, std::string> run_program(const fs::path& job, const fs::path& home) {
  const std::string err = (home / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string exe = LQ_LUMAQUILL_EXE, arg = job.string();
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_STATE_HOME=" + (home / "state").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(), "TMPDIR=" + home.string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp,
      argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--x"), const_cast<char*>(arg.c_str()), nullptr};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err)};
}

TEST(SilentJob, ProgramRendersTheJobWithoutWindowOrLog) {
  test::TempFolder tmp, home;
  const fs::path dir = fs::canonical(tmp.path());
  const std::string preset = std::string(R"({"effects":[)") + kBasic +
                             R"(],"aiTools":[],"id":"lumaquill-filter-edit"})";
  const fs::path job = make_job(dir, R"("silent":true,"preset":)" + preset);
  const auto [code, err] = run_program(job, home.path());
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(err.starts_with("[silent] done in ") && err.ends_with("s\n") && err.find('\n') == err.size() - 1) << err;
  auto back = read_photo((dir / "output.tif").string());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->bits, 16);
  EXPECT_EQ(back->image.width, 40u);
  const Json done = Json::parse(read_text(dir / "done.json"));
  EXPECT_EQ(done["status"], "applied");
  for (const char* t : {"openMs", "renderMs", "writeMs"}) EXPECT_TRUE(done["timing"][t].is_number_unsigned()) << t;
  EXPECT_FALSE(done.contains("layer"));
  EXPECT_EQ(Json::parse(decode_base64_strict(done["editB64"].get<std::string>())), Json::parse(preset));
  EXPECT_FALSE(fs::exists(dir / "done.progress"));
  EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
  // Nothing but the standard-error capture was made in the home folder: no log, no settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(SilentJob, ProgramReportsAFailedRenameWithTheTarget) {
  test::TempFolder tmp, home;
  const fs::path dir = fs::canonical(tmp.path());
  const std::string preset = std::string(R"({"effects":[)") + kBasic + R"(]})";
  const fs::path job = make_job(dir, R"("silent":true,"preset":)" + preset);
  fs::create_directories(dir / "output.tif" / "inner");  // a folder that cannot be replaced
  const std::string message = "Could not write " + (dir / "output.tif").string() + ": Is a directory";
  const auto [code, err] = run_program(job, home.path());
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "[silent] " + message + "\n");
  const Json done = Json::parse(read_text(dir / "done.json"));
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"], message);
  EXPECT_TRUE(fs::is_directory(dir / "output.tif" / "inner"));
  EXPECT_EQ(test::temporaries_in(dir), std::vector<std::string>{});
}

TEST(SilentJob, ProgramTouchesNoFileOfAJobWhosePathsNameEachOther) {
  const std::pair<const char*, const char*> members[] = {{"output", "input.tif"},
                                                         {"done", "input.tif"},
                                                         {"done", "edit.lqjob"},
                                                         {"input", "edit.lqjob"}};
  for (const auto& [member, name] : members) {
    test::TempFolder tmp, home;
    const fs::path dir = fs::canonical(tmp.path());
    const std::string preset = std::string(R"({"effects":[)") + kBasic + R"(]})";
    const fs::path job = make_job(dir, R"("silent":true,"preset":)" + preset);
    Json j = Json::parse(read_text(job));
    j[member] = (dir / name).string();
    write_text(job, j.dump());
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir)) before[e.path().filename().string()] = read_text(e.path());
    // The job is not taken: the program goes on to its window, which cannot open here.
    const auto [code, err] = run_program(job, home.path());
    EXPECT_NE(code, 0) << member;
    EXPECT_NE(code, 1) << member;
    EXPECT_EQ(err.find("[silent]"), std::string::npos) << err;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir)) after[e.path().filename().string()] = read_text(e.path());
    EXPECT_EQ(after, before) << member << " " << name;
  }
}

}  // namespace
}  // namespace lq::app
