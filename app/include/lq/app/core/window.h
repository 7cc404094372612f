#pragma once
// The window of the desktop program, built by the application shell.
#include <memory>
#include <span>

#include "lq/app/core/state.h"

namespace lq::app {

// Builds the window application around `state` (dialogs, the state, `setup_app`, the command
// dispatcher, the program's end), builds the generated application context on a thread with an
// 8 MiB stack, and runs the event loop on this thread until the application exits, taking up the
// stop signals that the caller hears from the start (hear_stop_signals with wake_window_for_stop). Answers the process
// exit code. `args` are the program's arguments, the program first.
int run_window(std::shared_ptr<AppState> state, std::span<char* const> args);

// Settles the environment the window's web process inherits: painting on the processor when
// the machine has no graphics card for GL, and that process's allocator settings. Changing the
// environment is safe only while no other thread can read it, so the program calls this before
// its log, its state or any other thread starts (a thread reading the environment while it
// changes can crash).
void prepare_window_environment();

// Given to hear_stop_signals as the first stop signal's hand-off: only wakes the window's main loop,
// which takes the signal up (or the start does, before the loop runs). Safe on any thread, and
// while the process leaves.
void wake_window_for_stop(int signal);

}  // namespace lq::app
