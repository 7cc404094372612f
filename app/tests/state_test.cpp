// Application state, documents, the guards and the exit handler's job answer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "lq/app/core/guards.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/state.h"
#include "lq/app/start/app_start.h"
#include "lq/testing/expected.h"

namespace lq::app {
namespace {

// Each test builds a fresh state with new_app_state, puts documents from doc_with_key into it and
// checks what the guard functions answer. Images are 1 x 1, so a document is told apart by its key
// and its return link. install_document replaces the open document, commit_document stores over
// one with the same key, and require_document hands back a shared handle that outlives a
// replacement. Copies share one host_answer, which lets competing threads and the exit handler
// agree on who answers a job.
std::shared_ptr<Document> doc_with_key(std::uint32_t key, std::optional<ReturnLink> link = std::nullopt) {
  return new_document(key, "p.jpg", "/p.jpg", 16, PhotoInfo{}, lq::core::Rgb16Image{{1, 2, 3}, 1, 1},
                      lq::core::RgbaImage(1, 1, lq::Floats{0.1f, 0.2f, 0.3f, 1.f}), std::move(link), 9);
}

TEST(AppState, StartsEmpty) {
  auto s = new_app_state();
  EXPECT_FALSE(s->document.lock()->has_value());
  EXPECT_FALSE(s->batch_photo.lock()->has_value());
  EXPECT_FALSE(s->watermark.lock()->has_value());
  EXPECT_FALSE(s->noise_estimate.lock()->has_value());
  EXPECT_EQ(s->next_document_key.load(), 0u);
  EXPECT_FALSE(s->ai_cancel->load());
  EXPECT_FALSE(s->ai_busy->load());
  EXPECT_EQ(error_of(require_document(*s)), kNoPhotoOpen);
}

// Three keys are taken first, so the four threads receive 4 to 403. 400 keys without a duplicate
// between those ends leave no gap.
TEST(AppState, KeysCountUpEvenWhenTakenAtOnce) {
  auto s = new_app_state();
  EXPECT_EQ(take_document_key(*s), 1u);
  EXPECT_EQ(take_document_key(*s), 2u);
  EXPECT_EQ(take_document_key(*s), 3u);
  std::vector<std::uint32_t> keys(400);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      // Each thread writes its own hundred slots (thread 2 fills 200 to 299), so the vector needs
      // no lock and only the key counter is contended.
      for (int i = 0; i < 100; ++i) keys[static_cast<std::size_t>(t * 100 + i)] = take_document_key(*s);
    });
  for (auto& t : ts) t.join();
  std::sort(keys.begin(), keys.end());
  // adjacent_find sees only neighbouring duplicates, hence the sort before it.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(keys.front(), 4u);
  EXPECT_EQ(keys.back(), 403u);
}

TEST(Document, NewDocumentHasEmptyCachesAndCopiesShareThePixels) {
  auto d = doc_with_key(7);
  EXPECT_TRUE(d->preview_cache.lock()->empty());
  EXPECT_TRUE(d->unrestored_cache.lock()->empty());
  EXPECT_TRUE(d->render_cache.lock()->empty());
  EXPECT_FALSE(d->region_prep.lock()->has_value());
  EXPECT_FALSE(d->ai_maps.lock()->has_value());
  EXPECT_FALSE(d->ai_layers.has_value());
  EXPECT_FALSE(d->host_answer->answered.load());
  EXPECT_EQ(d->key, 7u);
  EXPECT_EQ(d->bits, 16);
  EXPECT_EQ(d->open_ms, 9u);
  auto c = copy_document(*d);
  EXPECT_EQ(c->key, 7u);
  // Compares the pointers, not the pixels: an equal but separate image would fail here.
  EXPECT_EQ(c->source.get(), d->source.get());
  EXPECT_EQ(c->proxy.get(), d->proxy.get());
  // An answer given through the older document counts for its copy.
  EXPECT_TRUE(d->host_answer->give_up_once());
  EXPECT_FALSE(c->host_answer->give_up_once());
}

TEST(Guards, CommitStoresOnlyOnTheSameKey) {
  auto s = new_app_state();
  EXPECT_TRUE(commit_document(*s, doc_with_key(1)));  // nothing open: dropped without a message
  EXPECT_FALSE(require_document(*s));
  ASSERT_TRUE(install_document(*s, doc_with_key(2)));
  auto open2 = *require_document(*s);
  ASSERT_TRUE(install_document(*s, doc_with_key(3)));
  // The copy keeps key 2 while document 3 is open, as happens when slow work finishes after
  // another photo was opened.
  auto stale = copy_document(*open2);
  stale->name = "stale";
  // A dropped commit still answers success, so the return value does not tell whether the document
  // was stored; the next two lines look at the slot itself.
  EXPECT_TRUE(commit_document(*s, stale));
  EXPECT_EQ((*require_document(*s))->key, 3u);
  EXPECT_EQ((*require_document(*s))->name, "p.jpg");
  // The old handle keeps its document alive.
  EXPECT_EQ(open2->key, 2u);

  // The way to change the open document: copy it, edit the copy, commit it under the unchanged
  // key.
  auto current = copy_document(**require_document(*s));
  current->name = "updated";
  EXPECT_TRUE(commit_document(*s, current));
  EXPECT_EQ((*require_document(*s))->name, "updated");
  EXPECT_EQ((*require_document(*s))->key, 3u);
}

TEST(Guards, APoisonedSlotAnswersInternalStateError) {
  auto s = new_app_state();
  ASSERT_TRUE(install_document(*s, doc_with_key(1)));
  // The exception must leave the scope while `lock` is alive: unwinding destroys the guard, and
  // that marks the slot as poisoned before the catch block runs.
  try {
    auto lock = s->document.lock();
    throw std::runtime_error("died holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(require_document(*s)), kInternalStateError);
  EXPECT_EQ(error_of(commit_document(*s, doc_with_key(1))), kInternalStateError);
  // Installing would overwrite the whole value, yet it is refused too: a poisoned slot is not
  // revived by a new document.
  EXPECT_EQ(error_of(install_document(*s, doc_with_key(2))), kInternalStateError);
  EXPECT_EQ(error_of(require_document(*s)), kInternalStateError);  // the mark stays

  // A poisoned noise estimate reads as none and is not written.
  store_noise_estimate(*s, 1, 2.5f);
  // The document slot is poisoned by now, but the estimate still reads back: each slot carries its
  // own mark. The estimate belongs to one key, so key 2 gets none.
  EXPECT_EQ(noise_estimate_for(*s, 1), 2.5f);
  EXPECT_EQ(noise_estimate_for(*s, 2), std::nullopt);
  try {
    auto lock = s->noise_estimate.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(noise_estimate_for(*s, 1), std::nullopt);
  store_noise_estimate(*s, 1, 3.0f);
  EXPECT_EQ(noise_estimate_for(*s, 1), std::nullopt);
}

TEST(ExitHandler, AnswersAnOpenJobOnceAndLeavesOthersAlone) {
  // The process id keeps test processes running at the same time out of each other's folder; the
  // remove_all below clears what an earlier process with the same id left.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("lq-exit-{}", ::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto s = new_app_state();
  answer_job_at_exit(*s);  // no document: nothing to do

  ASSERT_TRUE(install_document(*s, doc_with_key(1, ReturnLink{LightroomLink{}})));
  answer_job_at_exit(*s);
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  { std::ofstream(dir / "edit.lqjob") << "{}"; }
  ASSERT_TRUE(install_document(*s, doc_with_key(2, ReturnLink{PhotoshopJobLink{dir / "output.tif", dir / "done.json",
                                                                               "D", true, dir / "edit.lqjob"}})));
  auto doc = *require_document(*s);
  // Two cancelling paths at once: only one of them writes.
  std::atomic<int> claimed{0};
  std::vector<std::thread> ts;
  // An error counts as not claimed through value_or(false), and a true adds 1. The sum over the
  // eight threads is therefore the number of callers that won.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { claimed += cancel_job(*doc).value_or(false); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(claimed.load(), 1);
  std::ifstream in(dir / "done.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), R"({"status":"cancelled"})");
  // With the first answer deleted, a second one from the exit handler would show up as a new file.
  std::filesystem::remove(dir / "done.json");
  answer_job_at_exit(*s);
  EXPECT_FALSE(std::filesystem::exists(dir / "done.json"));
  std::filesystem::remove_all(dir);
}

// A job whose folder is gone is no longer waited for: its cancel answers nothing, and the log keeps
// the system's text with the path.
TEST(JobResult, AJobWhoseFolderIsGoneIsNotAnswered) {
  const PhotoshopJobLink job{"/nonexistent-lq/output.tif", "/nonexistent-lq/done.json", "D", true,
                             "/nonexistent-lq/edit.lqjob"};
  testing::internal::CaptureStderr();
  const auto cancelled = cancel_job(*doc_with_key(1, ReturnLink{job}));
  // The capture ends before the checks, so their own failure messages reach the real stderr.
  const std::string log = testing::internal::GetCapturedStderr();
  // Compared as text so that an unexpected error shows its message in the failure; "0" is a plain
  // false.
  EXPECT_EQ(cancelled ? std::to_string(*cancelled) : cancelled.error(), "0");
  EXPECT_NE(log.find("[return] "), std::string::npos) << log;
  EXPECT_NE(log.find("/nonexistent-lq/done.claim: No such file or directory"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-lq"));
  // Without a return link there is no job to cancel, so the answer is false; a Lightroom link can
  // be claimed without any file and answers true.
  EXPECT_EQ(cancel_job(*doc_with_key(2)), false);
  EXPECT_EQ(cancel_job(*doc_with_key(3, ReturnLink{LightroomLink{}})), true);
}

}  // namespace
}  // namespace lq::app
