#pragma once
// The progress messages sent to the page while a command works: the channel they go on, the
// stage progress of full-size renders and the part counts of AI runs, and the callbacks that
// send them. Progress is best effort: a failed send is ignored.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lq::app {

// The transport's end of one progress channel. Thread-safe; sends may come from any thread.
class ProgressSender {
 public:
  virtual ~ProgressSender() = default;
  // Queues one message (compact JSON text) for the page's handler. False when the page has
  // dropped the channel; callers treat progress as best effort.
  virtual bool send(std::string json) = 0;
};

struct StageProgress {
  std::string stage;  // "prepare", "render" or "encode"
  std::uint64_t step = 0;
  std::uint64_t steps = 0;
  std::string effect;
};

struct AiProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool slow = false;
  bool cpu = false;
};

std::string stage_progress_json(const StageProgress& p);
std::string ai_progress_json(const AiProgress& p);

// Send one message on the channel; answers the channel's result.
bool send_stage_progress(ProgressSender& channel, const StageProgress& p);
bool send_ai_progress(ProgressSender& channel, const AiProgress& p);

// The stage progress callback of full-size renders: stage, step, steps, effect.
using StageCallback =
    std::function<void(std::string_view stage, std::uint64_t step, std::uint64_t steps, std::string_view effect)>;
// The AI tile callback: parts finished in this run, parts of this run, slow, on the processor.
using AiTileCallback = std::function<void(std::uint64_t done, std::uint64_t total, bool slow, bool cpu)>;

// Sends each call as a `StageProgress` on the export's channel; failed sends are ignored.
StageCallback report_export_progress(std::shared_ptr<ProgressSender> channel);

// The send-back's callback: sends every call, and writes the job's progress file through
// `write_progress` (stage, unrounded fraction) at each change of stage and then only in steps of
// at least 2 percent.
StageCallback report_stage_progress(std::shared_ptr<ProgressSender> channel,
                                    std::function<void(std::string_view stage, double fraction)> write_progress);
// The job fraction of one stage call: "prepare" 0.02, "render" step*0.85/steps+0.05, else 0.92.
double stage_fraction(std::string_view stage, std::uint64_t step, std::uint64_t steps);

AiTileCallback report_ai_tiles(std::shared_ptr<ProgressSender> channel, std::uint64_t multiplier);
AiTileCallback report_ai_tiles_offset(std::shared_ptr<ProgressSender> channel, std::uint64_t offset);

// Whether the AI cancel flag is set; the AI restoration runs test it between parts.
std::function<bool()> cancel_requested(std::shared_ptr<std::atomic<bool>> ai_cancel);

}  // namespace lq::app
