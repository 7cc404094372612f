#include "intake.h"

#include <glib.h>

#include <atomic>

namespace lq::shell {
namespace {

void run_job(gpointer data, gpointer) {
  auto* job = static_cast<std::function<void()>*>(data);
  (*job)();
  delete job;
}

GThreadPool* pool() {
  // One thread, first in first out; lives as long as the process.
  static GThreadPool* p = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
  return p;
}

}  // namespace

void intake_post(std::function<void()> job) {
  g_thread_pool_push(pool(), new std::function<void()>(std::move(job)), nullptr);
}

void route_in_order(MainQueue& window, bool at_once, std::function<void()> route) {
  // Calls handed to the window's thread that have not finished there.
  static std::atomic<int> waiting{0};
  if (at_once && waiting.load() == 0) {
    route();
    return;
  }
  waiting.fetch_add(1);
  window.post([route = std::move(route)] {
    struct Finished {
      ~Finished() { waiting.fetch_sub(1); }
    } finished;
    route();
  });
}

}  // namespace lq::shell
