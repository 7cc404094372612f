#pragma once
// Texts that go into a log line: names and messages from outside (file names, profile names, job
// paths) may carry line breaks and terminal controls, which must not start a line of their own
// or reach a reader's terminal. Every library's diagnostic lines, and the web process's, are
// written by write_log_line.
#include <string>
#include <string_view>

namespace lq::core {

// `text` with every control character written out visibly: line feed, carriage return and tab as
// "\n", "\r" and "\t", any other code below 32 and DEL as "\x1b"-style escapes, the C1 controls
// (U+0080 to U+009F) and the line and paragraph separators (U+2028, U+2029) as "\u0085"-style
// escapes. Everything else, other UTF-8 and bytes that are not UTF-8 included, stays as it is.
std::string escape_control_characters(std::string_view text);

// Where the log's text goes instead of standard error: the program's log writer (log_writer.h),
// once it runs, sets its queue here. False: not taken, written to standard error.
using LogSink = bool (*)(std::string_view text);
void set_log_sink(LogSink sink);

// Writes `line` with its control characters escaped, and a line feed, to standard error in one
// call: one line of the log, however hostile the names in it. Once a log sink is set, the line
// goes to it instead, and the call never waits on the log's file.
void write_log_line(std::string_view line);

// Writes `text` and a line feed to standard error in one call, as it is (a panic report, whose
// parts are escaped one by one around its own line feed); to the log sink once one is set.
void write_stderr_line(std::string_view text);

}  // namespace lq::core
