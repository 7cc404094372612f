// return_result: the edit rendered at full size and handed back to Photoshop or Lightroom.
#include "lq/app/commands/send_back.h"

#include <fmt/format.h>

#include <chrono>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/core/guards.h"
#include "lq/app/host/job_result.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/photo.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/startup.h"
#include "lq/core/pipeline.h"

namespace lq::app {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::expected<void, std::string> return_result_checks(AppState& state, const Document& doc,
                                                      const std::vector<lq::core::StepDto>& steps) {
  if (!doc.return_link) return std::unexpected(std::string("This photo was not opened from Photoshop or Lightroom."));
  if (!lq::core::all_steps_supported(steps))
    return std::unexpected(std::string("This stack needs the compatibility engine"));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  return {};
}

Outcome return_result_task(const SendBackJob& job) {
  const auto start = Clock::now();
  const Document& doc = *job.doc;
  const PhotoshopJobLink* link = job_link(doc.return_link);
  StageCallback report = report_stage_progress(job.progress, [link](std::string_view stage, double fraction) {
    write_job_progress(link, stage, fraction);
  });
  auto pixels = render_full_size(doc, job.steps, job.ai.get(), job.gpu_allowed,
                                 [&](std::string_view stage, std::size_t step, std::size_t n, std::string_view effect) {
                                   report(stage, step, n, effect);
                                 });
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  const auto render_ms = whole_ms(Clock::now() - start);
  report("encode", 0, 0, "");

  // The picture goes through a fresh temporary beside the target and is renamed over it, so a
  // failed write leaves the host's file as it was.
  const std::string target = link ? link->output.string() : doc.path.string();
  const auto W = static_cast<std::uint32_t>(doc.source->width), H = static_cast<std::uint32_t>(doc.source->height);
  if (auto ok = write_photo_in_place(target, W, H, *pixels, 16, doc.photo_info,
                                     WritePlacement{.name_target = true, .claim = {}});
      !ok)
    return std::unexpected(ok.error());

  Timing timing;
  timing.open_ms = doc.open_ms;
  timing.render_ms = render_ms;
  timing.write_ms = whole_ms(Clock::now() - start) - render_ms;
  log_line(fmt::format("[return] {}", describe_timing(timing)));

  const auto edit = set_edit_ai_tools(job.edit, used_ai_tools(doc.ai_layers));
  // Sets the answered flag with the write, so that no later cancel answers the job again.
  auto answered = answer_job_applied(doc, [&] { return write_job_applied(link, timing, job.layer, edit); });
  if (!answered) return std::unexpected(answered.error());
  raise_main_window(false);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return JsonText{
      json_string(fmt::format("Sent back to {} ({}×{}) in {:.1f}s", link ? "Photoshop" : "Lightroom", W, H, seconds))};
}

}  // namespace lq::app
