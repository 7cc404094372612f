#include "intake.h"

#include <glib.h>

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

}  // namespace lq::shell
