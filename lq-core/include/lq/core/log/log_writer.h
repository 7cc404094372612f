#pragma once
// The log's own writer. A thread that logs never waits on the log's folder (a home on a share that
// hangs): its line goes to a bounded queue, and a thread of the log's own writes the queue to the
// file, in order. When the queue is full, a line is dropped and counted, and once the writer moves
// again the log says how many were left out, where they were left out.
//
// Once the program's log runs (start_log_writer), what its libraries and its child processes write
// to standard error takes the same way: standard error is a pipe that another thread of the log's
// own empties into the queue, and that thread never touches the file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace lq::core {

using LogClock = std::chrono::steady_clock;

// One queue and the thread that writes it to a file.
class LogWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

  // Writes to `file`, which it takes over (closed once its thread has ended). At most `capacity`
  // bytes of text wait in the queue.
  explicit LogWriter(int file, std::size_t capacity = kDefaultCapacity);
  // stop() with a deadline one second away.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues `text` (whole lines, their line feeds included). Never waits for the file: the lock it
  // takes is never held across a call on the file.
  void push(std::string text);
  // Waits until all that was queued before the call has been written, or until `deadline`;
  // whether it was.
  bool flush(LogClock::time_point deadline);
  // Lets the thread end once the queue is written, and joins it if it ends by `deadline`. A thread
  // stuck in a call on the file is left to itself: it writes nothing more once the call returns.
  void stop(LogClock::time_point deadline);
  // Whether all that was queued has been written. Only reads atomics: a signal handler may ask.
  bool written_all() const noexcept;

  // "[app] {n} lines of the log were left out here: its file did not take them in time".
  static std::string dropped_line(std::uint64_t n);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts the program's log writer on `file` (taken over) and makes standard error the pipe that
// feeds it; a normal exit flushes it (a second at most) and stops its threads. False when its
// threads or its pipe could not be had: then nothing changed, and `file` is still the caller's.
bool start_log_writer(int file);

// Queues `text` for the program's log writer; false when none runs (the caller writes it itself).
bool queue_log_text(std::string_view text);

// Waits until every line logged before the call has reached the log's file, or until `deadline`;
// whether it has. True at once when no writer runs.
bool flush_log(LogClock::time_point deadline);

// For a handler of a fatal signal (async-signal-safe). Before its report: makes standard error,
// when it is the log's pipe, take a write without waiting. After its report: waits at most
// `bound` for the log to have written it.
void prepare_log_for_crash() noexcept;
void drain_log_after_crash(std::chrono::milliseconds bound) noexcept;

}  // namespace lq::core
