#pragma once
// The plug-in's log "filter.log" in its own folder, and the one routine that reports an error.
#include <optional>
#include <string>
#include <string_view>

#include "lq/psfilter/platform.h"

namespace lq::psfilter {

// The plug-in's own folder, "Lumaquill" in the temporary folder; none without a temporary folder.
std::optional<std::string> plugin_folder();
// "{temp}/Lumaquill/filter.log", or a placeholder naming it when there is no temporary folder.
std::string log_path_text();

// One line: "YYYY-MM-DD hh:mm:ss.mmm " then the message, ended by CR LF.
std::string log_line(const LocalTime& time, std::string_view message);
// Appends one printf-formatted line to the log (opened append-only, never through a link);
// failures are silent.
void filter_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "error: ...", then hands the message to the host's error string (result "report string")
// or, without one, shows it in a message box (result "user cancelled").
void report_filter_error(std::string_view message);

}  // namespace lq::psfilter
