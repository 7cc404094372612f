#pragma once
// The stop signals: SIGTERM (a service manager, `kill`, `make` passing its own on), SIGINT (Ctrl+C)
// and SIGHUP (the terminal that started the program closed, or a logout). The handlers only note
// each signal; the thread that hears them decides, in one place:
// - the first one heard starts the program's ordered end;
// - a SIGINT heard after it, a person's second Ctrl+C, quits at once, as the system's own handling
//   of SIGINT would;
// - a SIGTERM or SIGHUP heard after it is the same request again (a closed terminal sends two
//   hang-ups, a logout SIGTERM and SIGHUP together): logged once, and the end goes on.
// After an ordered end that a signal started, the process leaves with 128 + that signal's number,
// so that a shell, make or a service manager sees what ended it. Two signals sent close together
// may reach the process as one: nothing here depends on both arriving.
#include <functional>

namespace lq::app {

// Installs the handlers of the three signals and starts the thread that hears them. On the first
// one, that thread calls `on_first` with its number; `on_first` may only note it and wake the
// thread that carries out the end (a main loop, a poll): it must not run the end itself, nor
// touch anything that may be gone while the process leaves. Called once, as early as the program
// can (before its window or its input exists): a signal heard before anything is ready to carry
// out the end is kept in stop_signal_heard().
void hear_stop_signals(std::function<void(int signal)> on_first);

// From now on, the thread that hears the signals calls nothing more: the process is leaving. A
// second Ctrl+C still quits at once.
void stop_hearing_stop_signals();

// What the thread that hears the signals does with one, given the first one heard so far (0 when
// none).
enum class StopVerdict {
  Begin,    // the first: the ordered end begins
  Same,     // the same request again: the end goes on
  QuitNow,  // a person's second Ctrl+C: the process ends as the signal's default action ends it
};
StopVerdict judge_stop_signal(int first_heard, int signal);

// The first stop signal heard, or 0.
int stop_signal_heard();
// "SIGTERM", "SIGINT" or "SIGHUP" (else "a signal").
const char* stop_signal_name(int signal);

// How the process leaves after the ordered end: `code` when no stop signal was heard, else
// 128 + the first signal's number (143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP).
int exit_code_after_end(int code);

}  // namespace lq::app
