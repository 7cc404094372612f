#pragma once
// The AI tool commands: apply a tool at full resolution (or change the strength of one already
// applied), remove it, set where it applies. Each builds a new document around the new working
// source and commits it; the reply is the tool's state for the photo open afterwards.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/ai/restore_run.h"
#include "lq/app/reply/outcome.h"
#include "lq/app/reply/progress.h"
#include "lq/core/steps.h"

namespace lq::app {

// The kind named exactly "denoise", "sharpen", "denoise-smooth" or "detail", else
// "unknown AI restoration: {name}".
std::expected<RestoreKind, std::string> map_restore_kind(std::string_view name);

// What an `ai_restore` run takes with it.
struct AiRestoreRun {
  RestoreKind kind = RestoreKind::denoise;
  double strength = 0.0;
  std::optional<double> sharpness;
  AiState* ai = nullptr;
  bool gpu_allowed = false;
  std::shared_ptr<ProgressSender> progress;  // may be null
  std::shared_ptr<std::atomic<bool>> cancel;
  GpuCheckSystem system = default_gpu_check_system();
};

// The new document with the tool applied (or its strength and sharpness changed), or the run's
// error text.
std::expected<DocumentHandle, std::string> ai_restore_task(const AiRestoreRun& run, const Document& document);
// The new document without the kind's tool (and without the tools made on a removed denoise).
std::expected<DocumentHandle, std::string> ai_restore_remove_task(RestoreKind kind, const Document& document,
                                                                  AiState* ai, bool gpu_allowed);
// The new document with the kind's area set from `area`, or cleared.
std::expected<DocumentHandle, std::string> ai_restore_area_task(RestoreKind kind,
                                                                const std::optional<lq::core::ParamMap>& area,
                                                                const Document& document, AiState* ai,
                                                                bool gpu_allowed);

// The three commands after their arguments were read and the kind mapped: they wait for the
// state's work lock, take the open photo, run the task and commit its document.
Outcome ai_restore_body(AppState& state, RestoreKind kind, double strength, std::optional<double> sharpness,
                        std::shared_ptr<ProgressSender> progress,
                        const GpuCheckSystem& system = default_gpu_check_system());
Outcome ai_restore_remove_body(AppState& state, RestoreKind kind);
Outcome ai_restore_area_body(AppState& state, RestoreKind kind, const std::optional<lq::core::ParamMap>& area);

}  // namespace lq::app
