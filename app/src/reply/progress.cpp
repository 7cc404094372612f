/*
 * Turns progress reports from exports and AI runs into JSON messages for a channel, and builds the
 * callbacks that send them. A missing channel is allowed and a failed send is ignored, so
 * reporting never stops the work. One callback also passes the overall fraction on to a writer,
 * but thins those calls out.
 */
#include "lq/app/reply/progress.h"

#include <cmath>

#include "lq/app/reply/json_writer.h"
#include "lq/core/guarded.h"

namespace lq::app {

std::string stage_progress_json(const StageProgress& p) {
  JsonWriter w;
  w.begin_object().key("stage").string(p.stage).key("step").unsigned_number(p.step);
  w.key("steps").unsigned_number(p.steps).key("effect").string(p.effect).end_object();
  return w.take();
}

std::string ai_progress_json(const AiProgress& p) {
  JsonWriter w;
  w.begin_object().key("done").unsigned_number(p.done).key("total").unsigned_number(p.total);
  w.key("slow").boolean(p.slow).key("cpu").boolean(p.cpu).end_object();
  return w.take();
}

bool send_stage_progress(ProgressSender& channel, const StageProgress& p) {
  return channel.send(stage_progress_json(p));
}

bool send_ai_progress(ProgressSender& channel, const AiProgress& p) { return channel.send(ai_progress_json(p)); }

StageCallback report_export_progress(std::shared_ptr<ProgressSender> channel) {
  return [channel = std::move(channel)](std::string_view stage, std::uint64_t step, std::uint64_t steps,
                                        std::string_view effect) {
    if (channel)
      (void)send_stage_progress(*channel, StageProgress{std::string(stage), step, steps, std::string(effect)});
  };
}

// Maps a stage to a share of the whole job: rendering runs from 0.05 to 0.90, and any stage other
// than "prepare" and "render" counts as 0.92. Step 3 of 10 gives 0.255 + 0.05 = 0.305.
double stage_fraction(std::string_view stage, std::uint64_t step, std::uint64_t steps) {
  if (stage == "prepare") return 0.02;
  if (stage == "render") {
    if (steps == 0) return 0.05;
    return static_cast<double>(step) * 0.85 / static_cast<double>(steps) + 0.05;
  }
  return 0.92;
}

namespace {

// The stage and percent last written to the job's progress file.
struct ProgressMemory {
  std::string stage;
  // Lower than any real percent, so the first report passes the threshold.
  double percent = -1.0;
};

}  // namespace

StageCallback report_stage_progress(std::shared_ptr<ProgressSender> channel,
                                    std::function<void(std::string_view stage, double fraction)> write_progress) {
  // Held by shared pointer so that copies of the callback compare against the same last write.
  auto memory = std::make_shared<Guarded<ProgressMemory>>();
  return [channel = std::move(channel), write_progress = std::move(write_progress),
          memory](std::string_view stage, std::uint64_t step, std::uint64_t steps, std::string_view effect) {
    if (channel)
      (void)send_stage_progress(*channel, StageProgress{std::string(stage), step, steps, std::string(effect)});
    const double fraction = stage_fraction(stage, step, steps);
    const double percent = std::round(fraction * 100.0);
    auto lock = memory->lock();
    if (!lock) return;
    // A new stage is written at once; within a stage, the percent must rise by two. After 30, 31
    // is skipped and 32 written.
    if (lock->stage == stage && percent < lock->percent + 2.0) return;
    lock->stage = std::string(stage);
    lock->percent = percent;
    // Runs with the lock still held, so writes from several threads do not overlap.
    if (write_progress) write_progress(stage, fraction);
  };
}

// Only the total is multiplied; the done count goes through as it comes.
AiTileCallback report_ai_tiles(std::shared_ptr<ProgressSender> channel, std::uint64_t multiplier) {
  return [channel = std::move(channel), multiplier](std::uint64_t done, std::uint64_t total, bool slow, bool cpu) {
    if (channel) (void)send_ai_progress(*channel, AiProgress{done, total * multiplier, slow, cpu});
  };
}

// Shifts both counts past tiles already done: 5 of 12 with offset 20 reads 25 of 32.
AiTileCallback report_ai_tiles_offset(std::shared_ptr<ProgressSender> channel, std::uint64_t offset) {
  return [channel = std::move(channel), offset](std::uint64_t done, std::uint64_t total, bool slow, bool cpu) {
    if (channel) (void)send_ai_progress(*channel, AiProgress{done + offset, total + offset, slow, cpu});
  };
}

// Without a flag the answer is always false.
std::function<bool()> cancel_requested(std::shared_ptr<std::atomic<bool>> ai_cancel) {
  return [ai_cancel = std::move(ai_cancel)] { return ai_cancel && ai_cancel->load(); };
}

}  // namespace lq::app
