// return_result: the edit rendered at full size and handed back to Photoshop or Lightroom.
#include "lq/app/commands/send_back.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/core/guards.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/platform/main_window.h"
#include "lq/core/files/write.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/startup.h"
#include "lq/core/pipeline.h"

namespace lq::app {

std::expected<void, std::string> return_result_checks(AppState& state, const Document& doc,
                                                      const std::vector<lq::core::StepDto>& steps) {
  if (!doc.return_link) return std::unexpected(std::string("This photo was not opened from Photoshop or Lightroom."));
  if (job_closed(doc)) return std::unexpected(job_refusal(doc));
  if (!lq::core::all_steps_supported(steps))
    return std::unexpected(std::string("This stack needs the compatibility engine"));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

Outcome render_and_send(const SendBackJob& job) {
  const auto start = Clock::now();
  const Document& doc = *job.doc;
  const PhotoshopJobLink* link = job_link(doc.return_link);
  // A filter job is claimed before anything is written in its folder, its progress included.
  if (link) {
    auto claimed = claim_job(doc);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    if (!*claimed) return std::unexpected(job_refusal(doc));
  }
  // Once the job is answered (a cancel during the render), Photoshop reads no more progress.
  StageCallback report = report_stage_progress(job.progress,
                                               [doc = job.doc, link](std::string_view stage, double fraction) {
                                                 if (link) report_job_progress(*doc, stage, fraction);
                                               });
  auto pixels = render_full_size(doc, job.steps, job.ai.get(), job.gpu_allowed,
                                 [&](std::string_view stage, std::size_t step, std::size_t n, std::string_view effect) {
                                   report(stage, step, n, effect);
                                 });
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (job_closed(doc)) return std::unexpected(job_refusal(doc));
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
  core::WritePlacement placement{.name_target = true, .place = {}, .before_naming = {}};
  // A filter job's picture takes its name together with the answer, under the job's answer lock.
  if (link) placement.place = [&](const std::string& temporary) { return answer_with_picture(doc, temporary, result); };
  if (auto ok = write_photo_in_place(target, W, H, *pixels, 16, doc.photo_info, placement); !ok)
    return std::unexpected(job_write_failure(doc, std::move(ok.error())));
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
