#include "main_queue.h"

#include <glib.h>

namespace lq::shell {

std::shared_ptr<MainQueue> MainQueue::create() { return std::shared_ptr<MainQueue>(new MainQueue()); }

void MainQueue::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (!schedule) return;
  // The queue stays alive until its drain has run. An idle source of the default main context:
  // only the thread running the window's loop dispatches it (g_main_context_invoke would run the
  // drain at once on the posting thread whenever no loop holds the context: during the start,
  // between the window's loop and the end's, and while the process leaves).
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean { return drain(p); }, keep,
      [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
}

int MainQueue::drain(void* p) {
  MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(p);
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(self.mutex_);
      if (self.jobs_.empty()) {
        self.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self.jobs_.front());
      self.jobs_.pop_front();
    }
    job();
  }
}

}  // namespace lq::shell
