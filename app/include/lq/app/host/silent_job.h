#pragma once
// The silent filter job: a recorded edit replayed over the plug-in's layer without any window,
// its result and the job's result file written into the job folder, then the process ends.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "lq/app/host/job_file.h"
#include "lq/app/host/job_folder.h"
#include "lq/core/json.h"
#include "lq/core/steps.h"

namespace lq::app {

inline constexpr const char* kNoRecordedEdit = "there is no Lumaquill edit to render - double-click the filter to edit";

// The next element of a recorded edit's "effects" array from `at` that is an object with a text
// "effect", as a step ("enabled" true unless a boolean, "opacity" 1.0 unless a number, "params"
// read like a page step's parameters); none at the end. `at` is left after that element.
std::optional<lq::core::StepDto> next_recorded_step(lq::Json::const_iterator& at, lq::Json::const_iterator end);

// The render's progress written into the job's progress file: "render" 0.05 + 0.85 x step /
// steps (0.05 without steps), every other stage 0.02.
void job_render_progress(const JobFolder& folder, std::string_view stage, std::size_t step, std::size_t steps,
                         std::string_view effect);

// Replays the accepted silent job through its folder (JobFolder): claims it, writes its progress,
// its picture, then its answer. 0 when the result and the "applied" answer were written, 1
// otherwise (after the "failed" answer; nothing at all when the job was claimed already or the
// plug-in no longer waits for it, whatever failed meanwhile). Writes one "[silent] ..." line to
// standard error: the failure's text, or the sentence for a job no longer waited for.
int run_silent_job(const AcceptedJob& job, std::chrono::steady_clock::time_point started);

// The first argument after the program's own path that names a job file, when reading it gives a
// silent job: that job's exit code. None otherwise (the window opens as usual).
std::optional<int> run_silent_job_argument(std::span<char* const> argv);

}  // namespace lq::app
