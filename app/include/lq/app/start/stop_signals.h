#pragma once
// The stop signals: SIGTERM (a service manager, `kill`), SIGINT (Ctrl+C) and SIGHUP (the terminal
// that started the program closed, or a logout). The first one heard starts the program's ordered
// end; a second one, of any of the three, ends the process at once, as the system's own handling
// would. After an ordered end that a signal started, the process leaves with 128 + the signal's
// number, so that a shell, make or a service manager sees what ended it.
#include <functional>

namespace lq::app {

// Installs the handlers of the three signals and starts the thread that hears them. The first
// one calls `on_first` with its number on that thread, which does nothing else: `on_first` must
// hand the end to its own thread (the window's main loop, say) and return at once. The handlers
// do no more than note the signal: the rest is the end's.
void hear_stop_signals(std::function<void(int signal)> on_first);

// The first stop signal heard, or 0.
int stop_signal_heard();
// "SIGTERM", "SIGINT" or "SIGHUP" (else "a signal").
const char* stop_signal_name(int signal);

// How the process leaves after the ordered end: `code` when no stop signal was heard, else
// 128 + the signal's number (143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP).
int exit_code_after_end(int code);

}  // namespace lq::app
