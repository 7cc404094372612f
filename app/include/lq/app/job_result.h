#pragma once
// The answer of a filter job: the result file "done.json" in the job folder, written under a
// temporary name and then moved into place.
#include <expected>
#include <optional>
#include <string>

#include "lq/app/document.h"

namespace lq::app {

// Writes {"status":"cancelled"} as the job's result and removes its progress file. Nothing
// happens without a Photoshop job link. The error is the system's text.
std::expected<void, std::string> write_job_cancelled(const std::optional<ReturnLink>& link);

// The cancelling paths (exit, cancel, opening another photo): when the document came from a host
// and this call turns its answered flag from false to true, answers the job "cancelled". A write
// failure is ignored. Answers whether this call made the swap.
bool answer_job_cancelled(const Document& doc);

}  // namespace lq::app
