#pragma once
// The AI runtime's diagnostic lines ("[ai] ..."): one line each on standard error, or to a sink
// that tests install to read them.
#include <functional>
#include <string>
#include <string_view>

namespace lq::ai {

using LogSink = std::function<void(std::string_view line)>;

// Writes one line (without its line break) to the sink as it is, or without a sink to standard
// error as one line of the log (lq::core::write_log_line).
void log_line(std::string_view line);
// Installs a sink for every thread's lines; an empty sink restores standard error. Returns the
// previous sink.
LogSink set_log_sink(LogSink sink);

}  // namespace lq::ai
