#include "own_folders.h"

#include <gtk/gtk.h>

namespace lq::shell {

void keep_the_toolkit_out_of_the_home() {
  // Every write of the list is made by the manager's default "changed" handler, run on the window's
  // thread once its list has changed (or the file has changed under it, when it reads the file
  // again). Without that handler the list in memory may change, but it is never written.
  auto* manager_class = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
  manager_class->changed = nullptr;
}

}  // namespace lq::shell
