// A lost display. When the connection to the X server ends, Xlib calls its IO error handler from
// within the call that found it so, on the thread that made it (the window's thread: only it
// speaks to the display), and ends the process once the handler returns; GDK's own handler ends
// it at once, leaving a file being written and a host's job unanswered. The handler here never
// returns: it runs the ordered end there and then, as a hang-up does, and leaves with _exit.
// The end's own thread makes every call on a file; this thread only waits for it, at most the
// end's limit, and makes no GTK or X call meanwhile: the display is gone, and the Xlib call it
// sits in may hold the display's lock. No main loop runs again, so nothing the loop would have
// dispatched (a page's answer, a stop signal handed on) runs beside the end.
#include "desktop/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "lq/app/core/startup.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/app/start/stop_signals.h"

namespace lq::shell {
namespace {

Shell* g_shell = nullptr;
std::atomic<bool> g_lost{false};

// The end after a lost display: that of a stop signal, begun here or, when a close's end already
// waits, turned into it. Never returns.
[[noreturn]] void end_without_display(Shell& shell) {
  app::log_line("[app] the display was lost (its connection ended); the program ends as after a hang-up");
  shell.closing = true;
  // The page's connection closes, so that its threads end; the web view is gone with the display.
  shell.link->detach();
  const int code = app::exit_code_after_end(128 + SIGHUP);
  if (app::ProgramEnd* waiting = shell.stops.under_way()) {
    shell.stops.stop();
    waiting->wait();
    (void)waiting->leave_at_once();
  } else {
    app::ProgramEnd end(shell.state, app::EndCause::Stopped);
    end.wait();
    (void)end.leave_at_once();
  }
  app::exit_now(code);
}

// Xlib's IO error handler. The first thread to get here ends the program; another one that
// finds the display gone meanwhile waits for that end.
int on_display_lost(Display*) {
  if (g_lost.exchange(true))
    for (;;) ::pause();
  end_without_display(*g_shell);
}

// Xlib's last step after an IO error handler that returned (one installed over this one): the
// same end.
void on_display_lost_exit(Display* display, void*) { on_display_lost(display); }

}  // namespace

void end_in_order_when_display_lost(Shell& shell) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_shell = &shell;
  // Over GDK's handler, which it installs as it opens the display.
  XSetIOErrorHandler(on_display_lost);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_display_lost_exit, nullptr);
}

}  // namespace lq::shell
