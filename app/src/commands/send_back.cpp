// return_result: the edit rendered at full size and handed back to Photoshop or Lightroom.
#include "lq/app/commands/send_back.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/core/guards.h"
#include "lq/app/host/job_picture.h"
#include "lq/app/host/job_result.h"
#include "lq/app/platform/main_window.h"
#include "lq/core/files/write.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/startup.h"
#include "lq/core/pipeline.h"

namespace lq::app {
namespace {

using Clock = std::chrono::steady_clock;

// The finished picture of a filter job takes the target's name, then its answer claims the
// result file's name, both under the job's answer lock so that a cancel of this run comes only
// before both or after both. The answer is written whole before either takes its name; the
// picture is there first because the host reads it once the answer is there. When the answer
// loses its claim (another run answered the job first, even where locks do not work) or cannot
// be written, the earlier picture goes back. A job answered already gets neither: the picture
// stays a temporary, which its writer removes.
std::expected<void, std::string> place_and_answer(const Document& doc, const std::string& picture,
                                                  const std::string& target, const std::function<JobResult()>& result) {
  const PhotoshopJobLink& link = *job_link(doc.return_link);
  bool picture_failed = false;
  auto answered = answer_job_applied(doc, [&]() -> std::expected<void, std::string> {
    auto written = write_job_answer(link, result(), [&](const std::string& answer) -> std::expected<bool, std::string> {
      auto placed = PlacedPicture::place(picture, target);
      if (!placed) {
        picture_failed = true;
        return std::unexpected(placed.error());
      }
      auto claimed = claim_job_result(link, answer);
      if (claimed && *claimed) placed->keep();
      else placed->undo(claimed && job_result_applied(link));
      return claimed;
    });
    // The picture's own failure names its target; the answer's is the system's text alone.
    if (!written) return std::unexpected(picture_failed ? written.error() : job_answer_failure(link, written.error()));
    if (!*written) return std::unexpected(std::string(kJobAnswered));
    return {};
  });
  if (!answered) return std::unexpected(answered.error());
  if (!*answered) return std::unexpected(std::string(kJobAnswered));
  return {};
}

}  // namespace

std::expected<void, std::string> return_result_checks(AppState& state, const Document& doc,
                                                      const std::vector<lq::core::StepDto>& steps) {
  if (!doc.return_link) return std::unexpected(std::string("This photo was not opened from Photoshop or Lightroom."));
  if (job_is_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  if (!lq::core::all_steps_supported(steps))
    return std::unexpected(std::string("This stack needs the compatibility engine"));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  return {};
}

namespace {

Outcome render_and_send(const SendBackJob& job) {
  const auto start = Clock::now();
  const Document& doc = *job.doc;
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (job_is_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  // Once the job is answered (a cancel during the render), Photoshop reads no more progress.
  StageCallback report = report_stage_progress(job.progress,
                                               [doc = job.doc, link](std::string_view stage, double fraction) {
                                                 if (link) answer_job_progress(*doc, stage, fraction);
                                               });
  auto pixels = render_full_size(doc, job.steps, job.ai.get(), job.gpu_allowed,
                                 [&](std::string_view stage, std::size_t step, std::size_t n, std::string_view effect) {
                                   report(stage, step, n, effect);
                                 });
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (job_is_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  const auto render_ms = whole_ms(Clock::now() - start);
  report("encode", 0, 0, "");

  // The picture goes through a fresh temporary beside the target and is renamed over it, so a
  // failed write leaves the host's file as it was.
  const std::string target = link ? link->output.string() : doc.path.string();
  const auto W = static_cast<std::uint32_t>(doc.source->width), H = static_cast<std::uint32_t>(doc.source->height);
  // The answer "applied", made once the picture is written (for an edit copy, once it has its
  // name: it has no result file).
  const auto result = [&] {
    Timing timing;
    timing.open_ms = doc.open_ms;
    timing.render_ms = render_ms;
    timing.write_ms = whole_ms(Clock::now() - start) - render_ms;
    log_line(fmt::format("[return] {}", describe_timing(timing)));
    return applied_job_result(link, timing, job.layer, set_edit_ai_tools(job.edit, used_ai_tools(doc.ai_layers)));
  };
  core::WritePlacement placement{.name_target = true, .claim = {}};
  if (link)
    placement.claim = [&](const std::string& temporary) { return place_and_answer(doc, temporary, target, result); };
  if (auto ok = write_photo_in_place(target, W, H, *pixels, 16, doc.photo_info, placement); !ok)
    return std::unexpected(ok.error());
  if (!link) (void)result();
  raise_main_window(false);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return JsonText{
      json_string(fmt::format("Sent back to {} ({}×{}) in {:.1f}s", link ? "Photoshop" : "Lightroom", W, H, seconds))};
}

}  // namespace

Outcome return_result_task(const SendBackJob& job) {
  Outcome out = render_and_send(job);
  // A send-back that gave no answer leaves none of its progress behind.
  if (!out) remove_job_progress(*job.doc);
  return out;
}

}  // namespace lq::app
