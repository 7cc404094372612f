#pragma once
// What the toolkit would write into the user's home on the window's thread, kept from it: the home
// may be a share that hangs, and the window's thread must not wait on it.

namespace lq::shell {

// The desktop's list of recently used files (~/.local/share/recently-used.xbel): GTK rewrites it on
// the window's thread each time a file dialog answers. This program leaves it as it is: nothing it
// chooses is added, and nothing in the list is lost. (GTK's own switch, "gtk-recent-files-enabled"
// off, would not do: a dialog's answer then rewrites the list empty.) Call after gtk_init.
void keep_the_toolkit_out_of_the_home();

}  // namespace lq::shell
