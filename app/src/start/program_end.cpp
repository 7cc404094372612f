// The program's end: the steps in program_end.h, in that order. Every call on a file that the end
// makes is made on the end's own thread; the thread that began the end only looks at atomics.
#include "lq/app/start/program_end.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/stop_signals.h"
#include "lq/core/files/write.h"
#include "lq/core/log/log_writer.h"

namespace lq::app {

struct EndShare {
  std::chrono::steady_clock::time_point work_deadline;  // when the end's thread stops waiting
  std::atomic<bool> withdraw{false};                    // a stop signal: writes withdraw
  std::atomic<bool> answered{false};                    // the host's job has its answer
  std::atomic<bool> drained{false};                     // nothing of the program's runs any more
  std::atomic<bool> done{false};                        // the end's thread has nothing left to do
  std::mutex lock;                                      // held only to wait on `woken`, never across a call on a file
  std::condition_variable woken;
  std::thread thread;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLook = std::chrono::milliseconds(10);
// How long the end that a stop signal brought waits before it tells the terminal why.
constexpr auto kTellAfter = std::chrono::seconds(1);

// The last part of the limit, left to the removal of what writes left behind, so that on a folder
// that answers it is done before the process leaves.
Clock::duration removal_share(Clock::duration limit) {
  return std::min<Clock::duration>(std::chrono::seconds(1), limit / 4);
}

bool work_drained(Clock::time_point now) {
  return task_runtime().wait_idle(now) && core::wait_for_own_writes(now) && program_threads_ended(now);
}

// Waits until the commands, the writes and the program's threads have ended, or until the work's
// deadline; a stop signal that comes meanwhile makes the writes under way withdraw what they made.
bool wait_for_the_work(EndShare& share) {
  bool withdrawn = false;
  for (;;) {
    if (share.withdraw.load() && !withdrawn) {
      core::remove_own_temporaries();
      withdrawn = true;
    }
    const auto now = Clock::now();
    if (work_drained(now)) return true;
    if (now >= share.work_deadline) return false;
    std::unique_lock held(share.lock);
    share.woken.wait_until(held, std::min(now + kLook, share.work_deadline),
                           [&] { return share.withdraw.load() && !withdrawn; });
  }
}

// The host's job answered "cancelled", unless it has its answer already (its claim keeps it from
// a second one).
void answer_the_job(AppState& state) {
  const core::EndsOwnWrites own;
  try {
    answer_job_at_exit(state);
  } catch (...) {
    report_panic(current_exception_panic("the exit handler's answer"));
  }
}

// The end's thread: the answer, the withdrawal, the wait, the removal, and the mark.
void run_the_end(AppState& state, EndShare& share) {
  pthread_setname_np(pthread_self(), "lq-end");
  answer_the_job(state);
  share.answered.store(true);
  const bool drained = wait_for_the_work(share);
  // A command that was opening a host's job as the end began has made it the document since.
  if (drained) answer_the_job(state);
  // Joins the runtime's threads, all idle now, so that none is left to run beside the teardown.
  if (drained) task_runtime().shutdown();
  // Whatever is still under way withdraws what it made once its call returns; after a close
  // that drained, nothing is left to remove.
  core::remove_own_temporaries();
  share.drained.store(drained);
  core::flush_log(Clock::now() + std::chrono::seconds(1));
  share.done.store(true);
}

}  // namespace

ProgramEnd::ProgramEnd(std::shared_ptr<AppState> state, EndCause cause, Clock::duration limit)
    : state_(std::move(state)), deadline_(Clock::now() + limit), share_(std::make_shared<EndShare>()) {
  task_runtime().stop();
  if (state_->ai_cancel) state_->ai_cancel->store(true);
  core::stop_new_writes();
  share_->work_deadline = deadline_ - removal_share(limit);
  share_->withdraw.store(cause == EndCause::Stopped);
  if (cause == EndCause::Stopped) stopped_at_ = Clock::now();
  try {
    share_->thread = std::thread([state = state_, share = share_] { run_the_end(*state, *share); });
  } catch (const std::system_error& e) {
    log_line(fmt::format("[app] the end's thread could not start ({}); the end runs here", e.what()));
    run_the_end(*state_, *share_);
  }
}

ProgramEnd::~ProgramEnd() {
  if (!share_->thread.joinable()) return;
  if (share_->done.load()) share_->thread.join();
  else share_->thread.detach();
}

void ProgramEnd::stop() {
  if (!stopped_at_) stopped_at_ = Clock::now();
  {
    std::lock_guard held(share_->lock);
    share_->withdraw.store(true);
  }
  share_->woken.notify_all();
}

bool ProgramEnd::over() const { return share_->done.load(); }

bool ProgramEnd::past_limit() const { return Clock::now() >= deadline_; }

void ProgramEnd::wait() {
  while (!over() && !past_limit()) {
    tell_terminal_once_waiting();
    std::this_thread::sleep_for(kLook);
  }
}

void ProgramEnd::tell_terminal_once_waiting() {
  if (told_ || !stopped_at_ || stop_signal_heard() == 0 || over()) return;
  if (Clock::now() - *stopped_at_ < kTellAfter) return;
  told_ = true;
  const std::string waits = waiting_for();
  log_line(fmt::format("[app] the end waits for {}", waits));
  // On a line of its own: the terminal has just echoed "^C" where its cursor was.
  tell_terminal(
      fmt::format("\nLumaquill is ending and waits for {}. It stops waiting after {} s, though a network "
                  "folder that does not answer can hold it longer. Press Ctrl+C again to quit at once: "
                  "a file being written may then be left behind.",
                  waits, kEndLimit.count()));
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
  std::string words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) words += i + 1 == parts.size() ? " and " : ", ";
    words += parts[i];
  }
  return words;
}

}  // namespace

std::string ProgramEnd::waiting_for() const {
  if (over()) return "";
  std::vector<std::string> parts;
  const std::vector<std::string> files = core::own_writes_named();
  constexpr std::size_t kNamed = 3;
  for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) parts.push_back(fmt::format("saving {}", files[i]));
  if (files.size() > kNamed) parts.push_back(fmt::format("{} more files being saved", files.size() - kNamed));
  if (!share_->answered.load()) parts.emplace_back("the answer to the host");
  if (parts.empty() && task_runtime().running() > 0) parts.emplace_back("the work it was doing");
  if (parts.empty()) parts.emplace_back("the last of its files to be removed");
  return listed(parts);
}

bool ProgramEnd::leave_at_once() {
  const bool drained = over() && share_->drained.load();
  if (!drained) log_line("[app] work under way did not end in time; the program ends without it");
  // Joined before the ordinary shutdown, so that it has returned.
  if (drained && share_->thread.joinable()) share_->thread.join();
  return exit_at_once(*state_) || !drained;
}

void StopRequests::stop() {
  stopped_ = true;
  if (end_ != nullptr) end_->stop();
  else if (end_the_run_) end_the_run_();
}

int finish(std::shared_ptr<AppState> state, StopRequests& stops, const std::function<void(ProgramEnd&)>& wait,
           Clock::duration limit) {
  ProgramEnd end(std::move(state), stops.stopped() ? EndCause::Stopped : EndCause::Closed, limit);
  stops.end_ = &end;
  if (wait) wait(end);
  else end.wait();
  stops.end_ = nullptr;
  const int code = exit_code_after_end(0);
  if (end.leave_at_once()) exit_now(code);
  stop_hearing_stop_signals();
  return code;
}

}  // namespace lq::app
