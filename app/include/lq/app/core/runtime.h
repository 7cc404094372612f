#pragma once
// The asynchronous task runtime: a few worker threads that run each async command's task (read
// the arguments, run the checks) and a blocking pool that grows on demand for the commands'
// work. Tasks and blocking jobs are numbered from one counter; the numbers appear in the
// "task {} panicked" texts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lq::app {

// One unit of work: `run` gets the job's number; `dropped` is called instead when the runtime
// shuts down before the job ran.
struct Job {
  std::function<void(std::uint64_t id)> run;
  std::function<void(std::uint64_t id)> dropped;
  std::uint64_t id = 0;
};

// A pool of threads started on demand up to `max_threads`; threads beyond `keep_threads` leave
// after `idle` without work.
class WorkerPool {
 public:
  WorkerPool(std::size_t keep_threads, std::size_t max_threads, std::chrono::milliseconds idle);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; after stop or shutdown the job is dropped at once.
  void submit(Job job);
  // Takes no more jobs and drops every queued one; running ones go on, and their threads leave
  // once they end.
  void stop();
  // Whether no job is running, waited for at most until `deadline`.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  // stop, then joins the threads.
  void shutdown();
  std::size_t thread_count() const;
  std::size_t running() const;

 private:
  void worker_loop();

  const std::size_t keep_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_threads_ = 0;
  std::size_t live_threads_ = 0;
  std::size_t running_jobs_ = 0;
  std::condition_variable job_ended_;
  bool stopping_ = false;
};

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t task_threads = 2, std::size_t max_blocking_threads = 64,
                       std::chrono::milliseconds blocking_idle = std::chrono::seconds(10));

  // Runs `task` on a task thread; answers its number. A task that throws is logged as a panic.
  // `dropped` is called instead when the runtime shuts down before the task ran.
  std::uint64_t spawn(std::function<void(std::uint64_t id)> task,
                      std::function<void(std::uint64_t id)> dropped = nullptr);
  // Runs a job on the blocking pool; answers its number.
  std::uint64_t spawn_blocking(std::function<void(std::uint64_t id)> run,
                               std::function<void(std::uint64_t id)> dropped);
  // Drops queued work (blocking jobs report it through `dropped`) and joins every thread.
  void shutdown();
  // For the program's end: takes no more tasks or jobs (each one offered is dropped), drops the
  // queued ones and raises the stop flag that renders in flight test, so that they end cancelled.
  void stop();
  // Whether no task or job runs any more, waited for at most until `deadline`.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  // Raised by stop: what renders run by tasks and jobs test to end early (a cancel flag).
  const std::atomic<bool>& stop_flag() const { return stopped_; }
  std::size_t blocking_threads() const { return blocking_.thread_count(); }
  // The tasks and jobs running now (never blocks for long: only the pools' own locks).
  std::size_t running() const { return tasks_.running() + blocking_.running(); }

 private:
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<bool> stopped_{false};
  WorkerPool tasks_;
  WorkerPool blocking_;
};

// The process-wide runtime used by the dispatcher. Never destroyed.
TaskRuntime& task_runtime();

// Starts `body` on a thread of the program's own outside the runtime (the page connection's loops,
// the start's background work), detached. It is counted from before the thread exists until the
// body's very last act, after its captures are gone, so that the program's end knows when none runs
// any more: the process's ordinary shutdown tears the libraries down, which must not happen beside
// a live thread. A body that throws is reported as a panic. Throws std::system_error when the
// thread cannot start (nothing is counted then).
void start_program_thread(std::function<void()> body);
// Whether no program thread runs any more, waited for at most until `deadline`.
bool program_threads_ended(std::chrono::steady_clock::time_point deadline);

// "task {} panicked with message {}" / "task {} panicked" for the exception in flight (call
// inside a catch block); also reports the panic to the panic hook.
std::string task_panic_text(std::uint64_t id);
std::string task_cancelled_text(std::uint64_t id);

// Hands `body` to the blocking pool and calls `done` once with its outcome: the body's result,
// the panic text when it threw, or the cancelled text when it was dropped before it ran.
// `done` runs on the blocking thread (or on the thread that shuts the runtime down).
template <class T>
void run_blocking(TaskRuntime& rt, std::function<std::expected<T, std::string>()> body,
                  std::function<void(std::expected<T, std::string>)> done) {
  auto finish = std::make_shared<std::function<void(std::expected<T, std::string>)>>(std::move(done));
  rt.spawn_blocking(
      [body = std::move(body), finish](std::uint64_t id) {
        std::optional<std::expected<T, std::string>> out;
        try {
          out.emplace(body());
        } catch (...) {
          out.emplace(std::unexpected(task_panic_text(id)));
        }
        (*finish)(std::move(*out));
      },
      [finish](std::uint64_t id) { (*finish)(std::unexpected(task_cancelled_text(id))); });
}

}  // namespace lq::app
