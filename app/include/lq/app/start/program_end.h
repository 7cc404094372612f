#pragma once
// The program's end: one order, whatever starts it (the window's close, a stop signal, the end of
// the command driver's input). The window has gone first; then
// 1. no command starts any more, and renders and AI tools in flight are told to stop;
// 2. the end's own thread does all of the end's work on files, in this order: it answers an
//    unanswered filter job "cancelled" (it may wait for a send-back whose write stalls on a share);
//    after a stop signal it makes every write under way withdraw what it made once its call
//    returns (after a close each one finishes: the page has already waited for a save or a batch
//    photo); it waits for the commands, the writes and the program's own threads, at most until
//    the end's limit draws near; it removes what writes left behind; and, as its very last act, it
//    marks itself done;
// 3. the thread that began the end only waits for that mark, at most kEndLimit (a share that hangs
//    for good), and makes no call on a file meanwhile; then the process leaves: through the
//    ordinary shutdown only when everything has drained and the end's thread is joined, else at
//    once, making no call on a file and taking no lock that another thread may hold across one
//    (stdio's included), so that no library is torn down beside a live thread.
// `finish` is that whole last step, for every caller (the window, the command driver).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lq/app/core/state.h"

namespace lq::app {

// How long the end waits for work under way.
inline constexpr std::chrono::seconds kEndLimit{30};

enum class EndCause {
  Closed,   // the window closed: writes under way finish
  Stopped,  // a stop signal (SIGTERM, SIGINT, SIGHUP): writes under way withdraw what they made
};

// What the end shares with its thread (program_end.cpp).
struct EndShare;

class ProgramEnd {
 public:
  // Begins the end: step 1, and starts the end's thread (step 2).
  ProgramEnd(std::shared_ptr<AppState> state, EndCause cause, std::chrono::steady_clock::duration limit = kEndLimit);
  // Joins the end's thread once it is done; leaves it be otherwise (the process leaves at once).
  ~ProgramEnd();
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // A stop signal during the end: the writes still under way withdraw what they made. Never
  // blocks: the end's thread does the withdrawing.
  void stop();
  // Whether the end's thread is done; never blocks.
  bool over() const;
  // Whether the end has waited as long as it may.
  bool past_limit() const;
  // Waits until over or past the limit, for callers without a main loop to run; tells the
  // terminal as tell_terminal_once_waiting does.
  void wait();
  // Once the end that a stop signal brought (or turned into its own) has waited a second, tells
  // the terminal that sent it, once, what the end waits for and that a second one quits at once.
  // Call it as the end waits; never blocks.
  void tell_terminal_once_waiting();
  // What the end is waiting for, in a user's words ("saving out.jpg and the answer to the host"),
  // or "" when it is over; never blocks.
  std::string waiting_for() const;
  // The last step, on the thread that began the end; makes no call on a file and reads atomics
  // only. True when the process must leave at once (`exit_now`): the end's thread is not done or
  // did not drain everything, the AI runtime was loaded ("[app] exit" written), or the GPU
  // warm-up still runs. False once the end's thread is joined: the ordinary shutdown may follow.
  bool leave_at_once();

 private:
  std::shared_ptr<AppState> state_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<EndShare> share_;
  std::optional<std::chrono::steady_clock::time_point> stopped_at_;  // when the end became a stop's
  bool told_ = false;
};

class StopRequests;

// The caller's last step: begins the end (a stop signal's when `stops` asked for one, else a
// close's), lets `wait` wait for it (by default ProgramEnd::wait; the window runs its main loop),
// with every stop asked for meanwhile reaching the end, and leaves at once (`exit_now`) when
// leave_at_once says so. Otherwise answers the process's exit code for the ordinary shutdown,
// after which the thread that hears stop signals calls nothing more. Either way the code tells
// the stop signal that began the end (exit_code_after_end).
int finish(std::shared_ptr<AppState> state, StopRequests& stops, const std::function<void(ProgramEnd&)>& wait = {},
           std::chrono::steady_clock::duration limit = kEndLimit);

// The requests to stop a run early (a stop signal, the page's "close at once"), carried out on
// the thread that runs the end, in one place: before the end begins, `end_the_run` ends the run (the
// window goes) and the end that follows is a stop signal's; once the end is under way, the end's
// own stop(). Used on one thread only.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> end_the_run = {}) : end_the_run_(std::move(end_the_run)) {}
  void stop();
  // Whether a stop was asked for: the end is then a stop signal's.
  bool stopped() const { return stopped_; }
  // The end under way, or null before it begins and once it is over.
  ProgramEnd* under_way() const { return end_; }

 private:
  friend int finish(std::shared_ptr<AppState>, StopRequests&, const std::function<void(ProgramEnd&)>&,
                    std::chrono::steady_clock::duration);
  std::function<void()> end_the_run_;
  bool stopped_ = false;
  ProgramEnd* end_ = nullptr;
};

}  // namespace lq::app
