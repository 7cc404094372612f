#pragma once
// A display that goes away (the X server ended: a remote session dropped, the server crashed)
// ends the program as a hang-up does. Main thread.
#include "shell.h"

namespace lq::shell {

// From this call on (once GTK has opened its display), a lost display runs the program's ordered
// end as after SIGHUP, with the writes under way withdrawing what they made and a host's open
// job answered "cancelled"; the process then leaves with SIGHUP's code (or that of the stop
// signal that began the end), having made no call on the display. Without an X display (GDK on
// Wayland, say) it does nothing.
void end_in_order_when_display_lost(Shell& shell);

}  // namespace lq::shell
