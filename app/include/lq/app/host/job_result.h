#pragma once
// The answer of a filter job: the record of the result file "done.json", its JSON and the text
// rules for its members. Writing it into the job folder is the job folder's (job_folder.h).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/core/document.h"
#include "lq/psfilter/shared/base64.h"

namespace lq::app {

// Whole milliseconds of a duration, as the timings of a job's answer count them.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

// How long a job took to open its picture, render it and write the result.
struct Timing {
  std::uint64_t open_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t write_ms = 0;
};
// The timing as the log shows it: "Timing { open_ms: 1, render_ms: 2, write_ms: 3 }".
std::string describe_timing(const Timing& t);

struct JobResult {
  std::string status;  // "applied", "failed" or "cancelled"
  std::optional<Timing> timing;
  std::optional<std::string> layer;
  std::optional<std::string> edit_b64;
  std::optional<std::string> error;
};

// The result file as compact JSON ("status", "timing", "layer", "editB64", "error").
std::string job_result_json(const JobResult& result);

// Status "cancelled".
JobResult cancelled_job_result();
// Status "failed" with the message made plain ASCII (at most 240 characters).
JobResult failed_job_result(std::string_view message);
// Status "applied" with the timing, the cleaned layer name and, for a filter job whose edit is a
// JSON object, the edit in base64.
JobResult applied_job_result(const PhotoshopJobLink* link, const Timing& timing,
                             const std::optional<std::string>& layer, const std::optional<std::string>& edit);

std::string clean_job_error(std::string_view message);
std::optional<std::string> clean_layer_name(std::string_view name);
// Base64 is shared with the filter plug-in, which decodes what this program encodes.
using lq::psfilter::encode_base64;

}  // namespace lq::app
