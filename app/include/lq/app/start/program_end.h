#pragma once
// The program's end: one order, whatever starts it (the window's close, a stop signal, the end of
// the command driver's input). The window has gone first; then
// 1. no command starts any more, and renders and AI tools in flight are told to stop;
// 2. the exit handler answers an unanswered filter job "cancelled", on a thread of its own (it may
//    wait for a send-back whose write stalls on a share);
// 3. after a stop signal, every write under way withdraws what it made once its call returns; after
//    a close, each one finishes (the page has already waited for a save or a batch photo);
// 4. the end waits for the commands, the writes and the answer, at most kEndLimit (a share that
//    hangs for good);
// 5. what writes left behind goes, and the process leaves: through the ordinary shutdown only when
//    nothing of the program's own still runs, else at once, so that no library is torn down beside
//    a live thread.
#include <atomic>
#include <chrono>
#include <memory>

#include "lq/app/core/state.h"

namespace lq::app {

// How long the end waits for work under way.
inline constexpr std::chrono::seconds kEndLimit{30};

enum class EndCause {
  Closed,   // the window closed: writes under way finish
  Stopped,  // a stop signal (SIGTERM, SIGINT): writes under way withdraw what they made
};

// What the end shares with the thread that gives its answer (program_end.cpp).
struct EndShare;

class ProgramEnd {
 public:
  // Begins the end (steps 1 to 3).
  ProgramEnd(std::shared_ptr<AppState> state, EndCause cause, std::chrono::steady_clock::duration limit = kEndLimit);
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // A stop signal during the end: the writes still under way withdraw what they made.
  void stop();
  // Whether everything the end waits for is over (answer, commands, writes); never blocks.
  bool over() const;
  // Whether the end has waited as long as it may.
  bool past_limit() const;
  // Waits until over or past the limit, for callers without a main loop to run.
  void wait() const;
  // The last step: removes what writes left behind and tells how the process leaves: true when it
  // must leave at once (`exit_now`), because work still runs past the limit, the AI runtime was
  // loaded ("[app] exit" written) or the GPU warm-up still runs.
  bool leave_at_once();

 private:
  std::shared_ptr<AppState> state_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<EndShare> share_;
};

}  // namespace lq::app
