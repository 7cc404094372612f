/*
 * Runs queued jobs on thread pools that grow on demand, and counts the detached threads started
 * beside them. submit queues a job, and a worker takes it out and calls its run; a job that gets
 * no worker has its dropped callback called instead, if it has one. One mutex per pool guards the
 * queue and counters and is released around those callbacks. Stopping is final: later jobs are
 * dropped at once.
 */
#include "lq/app/core/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "lq/app/core/startup.h"
#include "lq/core/json.h"
#include "lq/core/files/under_way.h"

namespace lq::app {

// A maximum of 0 becomes 1; otherwise submit could start no thread and a queued job would wait for
// ever.
WorkerPool::WorkerPool(std::size_t keep_threads, std::size_t max_threads, std::chrono::milliseconds idle)
    : keep_threads_(keep_threads), max_threads_(std::max<std::size_t>(1, max_threads)), idle_(idle) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Job job) {
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      // Join threads that left after their idle time, so their handles do not pile up.
      for (auto id : std::exchange(finished_, {})) {
        auto it = std::find_if(threads_.begin(), threads_.end(),
                               [&](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
          // The worker recorded its id under this mutex as its last step, so joining it with the
          // mutex held cannot deadlock.
          it->join();
          threads_.erase(it);
        }
      }
      // A notified worker counts as idle until it wakes, hence the comparison with the queue
      // length: with one idle thread, a first job gives 1 < 1 and starts nothing; a second, queued
      // before it wakes, gives 1 < 2 and starts a thread.
      if (idle_threads_ < queue_.size() && live_threads_ < max_threads_) {
        ++live_threads_;
        try {
          threads_.emplace_back([this] { worker_loop(); });
        } catch (...) {
          --live_threads_;
          if (live_threads_ == 0) {
            // No thread can run it: drop the job, so its owner is told.
            job = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            if (job.dropped) job.dropped(job.id);
          }
          return;
        }
      }
      wake_.notify_one();
      return;
    }
  }
  if (job.dropped) job.dropped(job.id);
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    const bool keep = live_threads_ <= keep_threads_;
    // wait_for returns the predicate's value, so false means that the idle time passed with
    // nothing queued and no stop; only then does a surplus thread leave.
    const bool woke = keep ? (wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); }), true)
                           : wake_.wait_for(lock, idle_, [&] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (stopping_ || !woke) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Raised under the same lock that took the job from the queue, so a job is at no moment
    // neither queued nor counted.
    ++running_jobs_;
    lock.unlock();
    try {
      job.run(job.id);
    } catch (...) {
      report_panic(current_exception_panic(fmt::format("task {}", job.id)));
    }
    job = Job{};  // the job's captures are released outside the lock
    lock.lock();
    // The count falls after the captures are released, so a caller of wait_idle that gets true
    // knows they are gone too.
    if (--running_jobs_ == 0) job_ended_.notify_all();
  }
  --live_threads_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void WorkerPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (Job& job : dropped)
    if (job.dropped) job.dropped(job.id);
}

// Looks at running jobs only, not at queued ones, so the answer lasts only once stop() has emptied
// the queue.
bool WorkerPool::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return job_ended_.wait_until(lock, deadline, [&] { return running_jobs_ == 0; });
}

void WorkerPool::shutdown() {
  stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Leaving workers need the mutex, so the joins come after its release. A worker that shuts down
  // its own pool is detached, as a thread cannot join itself.
  for (std::thread& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_threads_;
}

std::size_t WorkerPool::running() const {
  std::lock_guard lock(mutex_);
  return running_jobs_;
}

// For tasks the kept and maximum counts are equal, so with at least one thread its workers never
// time out. The blocking pool keeps none: each thread leaves after its idle time.
TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t max_blocking_threads,
                         std::chrono::milliseconds blocking_idle)
    : tasks_(task_threads, task_threads, std::chrono::seconds(10)), blocking_(0, max_blocking_threads, blocking_idle) {}

std::uint64_t TaskRuntime::spawn(std::function<void(std::uint64_t id)> task,
                                 std::function<void(std::uint64_t id)> dropped) {
  const std::uint64_t id = ++next_id_;
  tasks_.submit(Job{std::move(task), std::move(dropped), id});
  return id;
}

std::uint64_t TaskRuntime::spawn_blocking(std::function<void(std::uint64_t id)> run,
                                          std::function<void(std::uint64_t id)> dropped) {
  const std::uint64_t id = ++next_id_;
  blocking_.submit(Job{std::move(run), std::move(dropped), id});
  return id;
}

void TaskRuntime::shutdown() {
  tasks_.shutdown();
  blocking_.shutdown();
}

void TaskRuntime::stop() {
  stopped_.store(true);
  // Tasks first: a task still running may hand the blocking pool a job, which is then dropped.
  tasks_.stop();
  blocking_.stop();
}

bool TaskRuntime::wait_idle(std::chrono::steady_clock::time_point deadline) {
  return tasks_.wait_idle(deadline) && blocking_.wait_idle(deadline);
}

TaskRuntime& task_runtime() {
  static TaskRuntime* runtime = new TaskRuntime();  // lives until the process ends
  return *runtime;
}

namespace {

// Never destroyed: a counted thread may still end while the process leaves.
core::UnderWay& program_threads() {
  static auto* threads = new core::UnderWay;
  return *threads;
}

}  // namespace

void start_program_thread(std::function<void()> body) {
  // Counted before the thread exists, so program_threads_ended cannot miss one that is just
  // starting; a failed start takes the count back.
  program_threads().begin();
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        report_panic(current_exception_panic("a program thread"));
      }
      body = nullptr;  // what it holds goes before the count does
      program_threads().end();
    }).detach();
  } catch (...) {
    program_threads().end();
    throw;
  }
}

bool program_threads_ended(std::chrono::steady_clock::time_point deadline) {
  return program_threads().wait_for_none(deadline);
}

std::string task_panic_text(std::uint64_t id) {
  PanicInfo info = current_exception_panic(fmt::format("task {}", id));
  report_panic(info);
  if (!info.message) return fmt::format("task {} panicked", id);
  // Dumping as JSON quotes and escapes the message; the replace handler keeps invalid UTF-8 from
  // throwing here.
  const std::string quoted = Json(*info.message).dump(-1, ' ', false, Json::error_handler_t::replace);
  return fmt::format("task {} panicked with message {}", id, quoted);
}

std::string task_cancelled_text(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

}  // namespace lq::app
