#include "user_paths.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdint>

#include "lq/app/core/runtime.h"

namespace lq::shell {
namespace {

// Runs `job` on the window's thread: as an idle source of the default main context, which only
// the thread running the window's loop dispatches (g_main_context_invoke would run it on the
// calling thread whenever that thread could take the context, as between two turns of a loop
// driven by hand).
void on_window_thread(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

bool UserPaths::is_folder(const std::string& path) const {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
}

std::optional<FoundFile> UserPaths::find(const std::string& path) const {
  GStatBuf st;
  if (g_stat(path.c_str(), &st) != 0) return std::nullopt;
  return FoundFile{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), S_ISDIR(st.st_mode)};
}

void look_then(std::function<void(const UserPaths&)> look, std::function<void()> answer) {
  app::task_runtime().spawn_blocking(
      [look = std::move(look), answer = std::move(answer)](std::uint64_t) {
        look(UserPaths());  // a look that throws is reported by the pool and never answers
        on_window_thread(answer);
      },
      [](std::uint64_t) {});
}

void after(std::chrono::milliseconds wait, std::function<void()> then) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace lq::shell
