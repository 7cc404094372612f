#pragma once
// The start and the end of the program around its shared state: the state made with its GPU and
// AI parts, what the start-up reads into it, the setup hook and the exit handler. The window
// shell and the command driver call these; the modules below never reach up to them.
#include <memory>
#include <span>

#include "lq/app/core/state.h"

namespace lq::app {

// A fresh state with the initial values: no document, batch photo, watermark or noise estimate,
// flags false, key counter 0, the program's folder as the resource folder.
std::shared_ptr<AppState> new_app_state();

// The setup hook the window shell calls once while it builds the application: `load_app_state`,
// then the background work of an ordinary start (the Lightroom Edit In preset).
void setup_app(AppState& state);
// What the start-up reads into the state (settings, the models folder); also used by the
// command driver, which runs the back end without a window.
void load_app_state(AppState& state);

// Notes the job file named by the program's arguments `args` (the program first), looked at as
// text only, so that an end that comes before the page opened it still answers it.
void note_start_job(std::span<char* const> args);

// The exit handler's two halves, which the program's end (program_end.h) runs apart: the answer
// on the end's own thread, the way out on the thread that began the end.
// Answers an unanswered filter job with "cancelled": the open document's, else the job named at
// the start when nothing answered it; a failure is logged and ignored.
void answer_job_at_exit(AppState& state);
// True when the process must end at once with code 0: after writing "[app] exit" when the AI
// runtime was loaded during the run, and silently while the GPU warm-up start still runs (it is
// never waited for); the caller then calls `exit_now`.
bool exit_at_once(AppState& state);
[[noreturn]] void exit_now(int code);

}  // namespace lq::app
