#pragma once
// What the toolkit would write into the user's home on the window's thread, kept from it: the home
// may be a share that hangs, and the window's thread must not wait on it.

namespace lq::shell {

// The desktop's list of recently used files (~/.local/share/recently-used.xbel): GTK rewrites it on
// the window's thread each time a file dialog answers, and once more as gtk_main's last level
// ends. This program leaves it as it is: nothing it chooses is added, and nothing in the list is
// lost. (GTK's own switch, "gtk-recent-files-enabled" off, would not do: the list is then rewritten
// empty.) Call after gtk_init, and run the window's main loop with run_the_window_loop.
void keep_the_toolkit_out_of_the_home();

// The window's main loop, in place of gtk_main: the same events, and at its end what gtk_main does
// then (the clipboard handed to the desktop's clipboard manager) but the list's rewrite.
void run_the_window_loop();
// Ends run_the_window_loop (at once, when it has not begun yet).
void end_the_window_loop();

}  // namespace lq::shell
