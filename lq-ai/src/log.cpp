// The AI runtime's diagnostic lines.
#include "lq/ai/log.h"

#include <mutex>
#include <string>

#include "lq/core/log/log_text.h"

namespace lq::ai {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

// The lock is held while the sink runs, so lines never overlap; a sink must not call log_line or
// set_log_sink itself.
void log_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  lq::core::write_log_line(line);
}

// Returns the old sink so that a caller can put it back.
LogSink set_log_sink(LogSink next) {
  std::lock_guard lock(sink_mutex());
  LogSink previous = std::move(sink());
  sink() = std::move(next);
  return previous;
}

}  // namespace lq::ai
