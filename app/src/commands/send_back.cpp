// return_result: the edit rendered at full size and handed back to Photoshop or Lightroom.
#include "lq/app/commands/send_back.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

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
using Step = std::function<std::expected<void, std::string>()>;

// The finished picture of a filter job takes the target's name and the job its answer in one
// step under the job's answer lock, so that a cancel can come only before both or after both. A
// job answered already gets neither: the picture stays a temporary, which the writer removes.
std::expected<void, std::string> place_and_answer(const Document& doc, const std::string& temporary,
                                                  const std::string& target, const Step& answer) {
  auto answered = answer_job_applied(doc, [&]() -> std::expected<void, std::string> {
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) return std::unexpected(fmt::format("Could not write {}: {}", target, ec.message()));
    return answer();
  });
  if (!answered) return std::unexpected(answered.error());
  if (!*answered) return std::unexpected(std::string(kJobAnswered));
  return {};
}

}  // namespace

std::expected<void, std::string> return_result_checks(AppState& state, const Document& doc,
                                                      const std::vector<lq::core::StepDto>& steps) {
  if (!doc.return_link) return std::unexpected(std::string("This photo was not opened from Photoshop or Lightroom."));
  if (job_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  if (!lq::core::all_steps_supported(steps))
    return std::unexpected(std::string("This stack needs the compatibility engine"));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  return {};
}

Outcome return_result_task(const SendBackJob& job) {
  const auto start = Clock::now();
  const Document& doc = *job.doc;
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (job_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  // Once the job is answered (a cancel during the render), Photoshop reads no more progress.
  StageCallback report = report_stage_progress(job.progress,
                                               [doc = job.doc, link](std::string_view stage, double fraction) {
                                                 if (!job_answered(*doc)) write_job_progress(link, stage, fraction);
                                               });
  auto pixels = render_full_size(doc, job.steps, job.ai.get(), job.gpu_allowed,
                                 [&](std::string_view stage, std::size_t step, std::size_t n, std::string_view effect) {
                                   report(stage, step, n, effect);
                                 });
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (job_answered(doc)) return std::unexpected(std::string(kJobAnswered));
  const auto render_ms = whole_ms(Clock::now() - start);
  report("encode", 0, 0, "");

  // The picture goes through a fresh temporary beside the target and is renamed over it, so a
  // failed write leaves the host's file as it was.
  const std::string target = link ? link->output.string() : doc.path.string();
  const auto W = static_cast<std::uint32_t>(doc.source->width), H = static_cast<std::uint32_t>(doc.source->height);
  // Runs once the picture has its final name: for a filter job, the answer "applied"; an edit
  // copy has no result file.
  const Step answer = [&]() -> std::expected<void, std::string> {
    Timing timing;
    timing.open_ms = doc.open_ms;
    timing.render_ms = render_ms;
    timing.write_ms = whole_ms(Clock::now() - start) - render_ms;
    log_line(fmt::format("[return] {}", describe_timing(timing)));
    const auto edit = set_edit_ai_tools(job.edit, used_ai_tools(doc.ai_layers));
    return write_job_applied(link, timing, job.layer, edit);
  };
  WritePlacement placement{.name_target = true, .claim = {}};
  if (link)
    placement.claim = [&](const std::string& temporary) { return place_and_answer(doc, temporary, target, answer); };
  if (auto ok = write_photo_in_place(target, W, H, *pixels, 16, doc.photo_info, placement); !ok)
    return std::unexpected(ok.error());
  if (!link)
    if (auto ok = answer(); !ok) return std::unexpected(ok.error());
  raise_main_window(false);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return JsonText{
      json_string(fmt::format("Sent back to {} ({}×{}) in {:.1f}s", link ? "Photoshop" : "Lightroom", W, H, seconds))};
}

}  // namespace lq::app
