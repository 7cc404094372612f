// The filter log and the error routine.
#include "lq/psfilter/filter_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lq/psfilter/run_state.h"

namespace lq::psfilter {

// Gives no value when the platform has no temporary folder. The job runner then reports an error,
// while filter_log drops the line in silence.
std::optional<std::string> plugin_folder() {
  auto temp = platform().temp_folder();
  if (!temp) return std::nullopt;
  return *temp + "/Lumaquill";
}

// For showing in messages, so it has a relative fallback. filter_log builds its own path and
// writes nothing when the folder is missing.
std::string log_path_text() {
  auto folder = plugin_folder();
  return (folder ? *folder : std::string("Lumaquill")) + "/filter.log";
}

std::string log_line(const LocalTime& t, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  std::string line(stamp);
  line.append(message);
  line += "\r\n";
  return line;
}

void filter_log(const char* format, ...) {
  auto folder = plugin_folder();
  if (!folder) return;
  // Only into a folder that is ours alone: never through a link, never one others can change.
  if (!platform().make_private_folder(*folder, false)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It runs on the copy because vsnprintf uses up the list it is given,
  // and the second pass still needs args.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    // One more byte than the text, for the null that vsnprintf writes; the message then takes only
    // the n characters before it.
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    message.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  const std::string path = *folder + "/filter.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = log_line(platform().local_time(), message);
  // O_APPEND writes one line at a time, so lines of two processes never interleave.
  std::size_t at = 0;
  while (at < line.size()) {
    const ssize_t w = ::write(fd, line.data() + at, line.size() - at);
    // A failed write drops the rest of the line and the caller learns nothing of it, so logging
    // cannot end a job.
    if (w <= 0) break;
    at += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

void report_filter_error(std::string_view message) {
  const std::string text(message);
  filter_log("error: %s", text.c_str());
  HostAdapter* host = run_state().host;
  // The host shows the text itself when it offers a string to fill. Otherwise the message box has
  // already told the user, and the cancel code ends the call.
  if (host && host->has_error_string()) {
    host->set_error_string(message);
    set_result(host::kErrReportString);
    return;
  }
  platform().message_box("Lumaquill: " + text, "Lumaquill", MessageKind::Warning);
  set_result(host::kUserCanceledErr);
}

}  // namespace lq::psfilter
