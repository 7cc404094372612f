// The silent filter job: a recorded edit rendered over the job's input and answered without the
// window.
#include "lq/app/host/silent_job.h"

#include <fmt/format.h>

#include <vector>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/core/document.h"
#include "lq/app/core/startup.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/job_folder.h"
#include "lq/core/files/write.h"
#include "lq/app/render/renders.h"
#include "lq/core/pipeline.h"

namespace lq::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnreadableEdit = "the recorded edit is not readable";
constexpr const char* kAiToolsUsed =
    "this edit used an AI tool (Denoise, Sharpen or Detail), which Photoshop cannot redo by itself - double-click "
    "the filter, run the AI tool again and click Apply to layer";
constexpr const char* kWindowOnlyStep =
    "this edit uses a filter that only works with the Lumaquill window open - double-click the filter to apply it";
constexpr const char* kStoppedUnexpectedly =
    "Lumaquill stopped unexpectedly while rendering. Double-click the filter to open the edit.";

// One line to standard error in a single write.
void silent_line(std::string_view text) { log_line(fmt::format("[silent] {}", text)); }

// A write of the job folder that was not made: the system's text, or the sentence where the
// plug-in no longer waits.
std::string folder_failure(const JobFolderError& error) { return error.gone ? std::string(kJobAnswered) : error.text; }

std::expected<void, std::string> replay(const AcceptedJob& job, const JobFolder& folder) {
  if (!job.preset) return std::unexpected(std::string(kNoRecordedEdit));
  const lq::Json& edit = *job.preset;
  const auto effects = edit.is_object() ? edit.find("effects") : edit.end();
  if (!edit.is_object() || effects == edit.end() || !effects->is_array())
    return std::unexpected(std::string(kUnreadableEdit));
  if (const auto ai = edit.find("aiTools"); ai != edit.end() && ai->is_array() && !ai->empty())
    return std::unexpected(std::string(kAiToolsUsed));
  std::vector<lq::core::StepDto> steps;
  auto at = effects->cbegin();
  while (auto step = next_recorded_step(at, effects->cend())) steps.push_back(std::move(*step));
  if (!lq::core::all_steps_supported(steps)) return std::unexpected(std::string(kWindowOnlyStep));

  if (auto written = folder.write_progress("prepare", 0.02); !written)
    return std::unexpected(folder_failure(written.error()));
  const auto open_start = Clock::now();
  auto opened = open_image_task(job.input.string());
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t open_ms = whole_ms(Clock::now() - open_start);
  std::shared_ptr<const Document> doc = new_document(1, "Filter", job.input, opened->photo.bits,
                                                     std::move(opened->photo.meta), std::move(opened->photo.image),
                                                     std::move(opened->proxy), ReturnLink{job.link}, open_ms);

  // A fresh AI state, started only when a step needs AI maps, on the processor.
  AiState ai;
  find_program_models_folder(ai);
  const auto render_start = Clock::now();
  auto pixels = render_full_size(*doc, steps, &ai, false,
                                 [&](std::string_view stage, std::size_t step, std::size_t n, std::string_view effect) {
                                   job_render_progress(folder, stage, step, n, effect);
                                 });
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  Timing timing;
  timing.open_ms = open_ms;
  timing.render_ms = whole_ms(Clock::now() - render_start);
  if (auto written = folder.write_progress("encode", 0.92); !written)
    return std::unexpected(folder_failure(written.error()));

  // The answer "applied", made once the picture has its name.
  const auto result = [&] {
    timing.write_ms = whole_ms(Clock::now() - render_start) - timing.render_ms;
    std::optional<std::string> text;
    try {
      text = edit.dump(-1, ' ', false, lq::Json::error_handler_t::strict);
    } catch (const lq::Json::exception&) {
    }
    return applied_job_result(&job.link, timing, std::nullopt, text);
  };
  // Written under a fresh temporary beside the output, renamed over it, then answered.
  core::WritePlacement placement{.name_target = true,
                                 .place = [&](const std::string& temporary) -> std::expected<void, std::string> {
                                   if (auto answered = folder.answer_with_picture(temporary, result); !answered)
                                     return std::unexpected(folder_failure(answered.error()));
                                   return {};
                                 },
                                 .before_naming = {}};
  const auto W = static_cast<std::uint32_t>(doc->source->width), H = static_cast<std::uint32_t>(doc->source->height);
  if (auto ok = write_photo_in_place(job.link.output.string(), W, H, *pixels, 16, doc->photo_info, placement); !ok)
    return std::unexpected(ok.error());
  return {};
}

}  // namespace

std::optional<lq::core::StepDto> next_recorded_step(lq::Json::const_iterator& at, lq::Json::const_iterator end) {
  for (; at != end; ++at) {
    const lq::Json& element = *at;
    if (!element.is_object()) continue;
    const auto effect = element.find("effect");
    if (effect == element.end() || !effect->is_string()) continue;
    lq::core::StepDto step;
    step.effect_id = effect->get<std::string>();
    if (const auto v = element.find("enabled"); v != element.end() && v->is_boolean()) step.enabled = v->get<bool>();
    if (const auto v = element.find("opacity"); v != element.end() && v->is_number()) step.opacity = v->get<double>();
    if (const auto v = element.find("params"); v != element.end() && v->is_object())
      step.parameters = lq::core::read_step_parameters(*v, &step.lut);
    ++at;
    return step;
  }
  return std::nullopt;
}

void job_render_progress(const JobFolder& folder, std::string_view stage, std::size_t step, std::size_t steps,
                         std::string_view) {
  (void)folder.write_progress(stage, job_progress_fraction(stage, step, steps));
}

int run_silent_job(const AcceptedJob& job, std::chrono::steady_clock::time_point started) {
  // The job's folder is this replay's alone once it holds the claim; a job claimed already (by a
  // session in the window, or another replay), or no longer waited for, gets nothing from it.
  const JobFolder folder(job.link);
  if (auto claimed = folder.claim(); !claimed || !*claimed) {
    silent_line(claimed ? std::string(kJobAnswered) : folder_failure(claimed.error()));
    return 1;
  }
  std::expected<void, std::string> outcome;
  try {
    outcome = replay(job, folder);
  } catch (...) {
    outcome = std::unexpected(std::string(kStoppedUnexpectedly));
  }
  if (outcome) {
    silent_line(fmt::format("done in {:.1f}s", std::chrono::duration<double>(Clock::now() - started).count()));
    return 0;
  }
  // A failure while the plug-in no longer waits (a cancel in Photoshop deleted the job's files,
  // its input or the picture's temporary among them) is no failure of the edit: nothing is
  // answered, and the line says why.
  auto answered = folder.answer(failed_job_result(outcome.error()));
  silent_line(!answered && answered.error().gone ? std::string(kJobAnswered) : outcome.error());
  return 1;
}

std::optional<int> run_silent_job_argument(std::span<char* const> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i] || !is_job_file(argv[i])) continue;
    auto job = read_job_file(argv[i]);
    if (!job || !job->silent) return std::nullopt;
    const auto started = Clock::now();
    return run_silent_job(*job, started);
  }
  return std::nullopt;
}

}  // namespace lq::app
