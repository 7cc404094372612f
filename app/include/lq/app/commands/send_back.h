#pragma once
// Sending the edited photo back to the host it came from: the full-size render written over the
// file the host waits for (a filter job's output, or a Lightroom edit copy itself), then, for a
// filter job, the job's result file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lq/app/reply/outcome.h"
#include "lq/app/reply/progress.h"
#include "lq/app/core/state.h"
#include "lq/app/host/job_answer.h"
#include "lq/core/steps.h"

namespace lq::app {

// What `return_result` hands to its blocking body after its checks.
struct SendBackJob {
  DocumentHandle doc;
  std::vector<lq::core::StepDto> steps;
  std::shared_ptr<AiState> ai;
  bool gpu_allowed = false;
  std::optional<std::string> layer;
  std::optional<std::string> edit;
  std::shared_ptr<ProgressSender> progress;
};

// The checks made before any work: a host document whose job this session may still answer (not
// answered, not claimed by another session, still waited for by the plug-in), steps the native
// engine renders, no AI tool running. The error is the text for the page.
std::expected<void, std::string> return_result_checks(AppState& state, const Document& doc,
                                                      const std::vector<lq::core::StepDto>& steps);
// Claims a filter job (claim_job), renders, writes the picture over the host's file and answers a
// filter job "applied" (answer_with_picture). Replies "Sent back to {} ({}×{}) in {:.1}s". A job
// another session claimed, or that the plug-in no longer waits for, is refused with kJobAnswered
// before anything is written; one this session answered meanwhile (a cancel during the work,
// which wrote its own answer) is refused with kJobAnswered, its picture never taking the
// output's name and its progress file removed. A picture or answer not written while the plug-in
// no longer waits (a cancel in Photoshop deleted the job's files meanwhile) is refused with
// kJobAnswered too, the claim and progress file removed. Another failure leaves the job
// unanswered and still claimed by this session, which may send back again or cancel.
Outcome return_result_task(const SendBackJob& job);

}  // namespace lq::app
