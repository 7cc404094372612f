// The program's end: the steps in program_end.h, in that order.
#include "lq/app/start/program_end.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/start/app_start.h"
#include "lq/core/files/write.h"

namespace lq::app {

// The answer given, and the withdrawal wanted. Whichever of the two comes second withdraws the
// writes, so that the answer's own write is never withdrawn.
struct EndShare {
  std::atomic<bool> answered{false};
  std::atomic<bool> withdraw{false};
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLook = std::chrono::milliseconds(10);

void withdraw_when_answered(const EndShare& share) {
  if (share.answered.load() && share.withdraw.load()) core::remove_own_temporaries();
}

}  // namespace

ProgramEnd::ProgramEnd(std::shared_ptr<AppState> state, EndCause cause, Clock::duration limit)
    : state_(std::move(state)), deadline_(Clock::now() + limit), share_(std::make_shared<EndShare>()) {
  task_runtime().stop();
  if (state_->ai_cancel) state_->ai_cancel->store(true);
  core::stop_new_writes();
  share_->withdraw.store(cause == EndCause::Stopped);
  const auto answer = [state = state_, share = share_] {
    const core::EndsOwnWrites own;
    try {
      answer_job_at_exit(*state);
    } catch (...) {
      report_panic(current_exception_panic("the exit handler's answer"));
    }
    share->answered.store(true);
    withdraw_when_answered(*share);
  };
  try {
    std::thread(answer).detach();
  } catch (const std::system_error&) {
    answer();
  }
}

void ProgramEnd::stop() {
  share_->withdraw.store(true);
  withdraw_when_answered(*share_);
}

bool ProgramEnd::over() const {
  const auto now = Clock::now();
  return share_->answered.load() && task_runtime().wait_idle(now) && core::wait_for_own_writes(now);
}

bool ProgramEnd::past_limit() const { return Clock::now() >= deadline_; }

void ProgramEnd::wait() const {
  while (!share_->answered.load() && !past_limit()) std::this_thread::sleep_for(kLook);
  (void)(task_runtime().wait_idle(deadline_) && core::wait_for_own_writes(deadline_));
}

bool ProgramEnd::leave_at_once() {
  const bool drained = over();
  // Whatever is still under way past the limit withdraws what it made once its call returns.
  core::remove_own_temporaries();
  if (!drained) log_line("[app] work under way did not end in time; the program ends without it");
  return exit_at_once(*state_) || !drained;
}

}  // namespace lq::app
