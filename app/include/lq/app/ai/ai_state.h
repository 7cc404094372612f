#pragma once
// The AI service's state for the whole run: where the AI files may lie, the AI engine once it is
// loaded, and the folder it came from. The engine is loaded at most once and shared.
#include <array>
#include <expected>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/ai/files.h"
#include "lq/core/guarded.h"

namespace lq::app {

using lq::ai::RestoreKind;

// The graphics-card verdict of one restore kind for this run: filled once, by the first run of
// the kind that may use the card; later runs wait for it. None inside means the processor.
struct GpuVerdictSlot {
  std::once_flag once;
  std::optional<lq::ai::RestoreSettings> verdict;
};

struct AiState {
  // The candidate folders in the order they are tried; none until set, then never changed.
  Guarded<std::optional<std::vector<std::filesystem::path>>> candidates;
  // The loaded engine; held for the whole of a load, so one caller loads and the others wait.
  Guarded<std::shared_ptr<lq::ai::AiEngine>> engine;
  // Set once the engine is loaded; read without the engine's lock, which a load holds for as long
  // as its calls on the models folder take.
  std::atomic<bool> engine_loaded{false};
  // The candidate folder the engine came from.
  Guarded<std::optional<std::filesystem::path>> models_folder;
  // Per kind in index order.
  std::array<GpuVerdictSlot, 4> gpu_verdicts;
};

// The environment variable naming the first folder to look in.
inline constexpr const char* kAiDirVariable = "LQ_AI_DIR";
// A candidate folder without usable AI files, with the reason when its model pack cannot be read
// (empty when the folder merely lacks the files).
struct FolderWithoutAiFiles {
  std::filesystem::path folder;
  std::string reason;
};
// "AI masks need the AI files (models folder) — not found in: {}": each folder, followed by its
// reason in brackets when it has one.
std::string ai_files_missing_text(const std::vector<FolderWithoutAiFiles>& folders);

// The candidate folders: $LQ_AI_DIR when set, then "models" in the resource folder, then
// "models" beside the program. Stored only when no list is set yet.
void find_models_folder(AiState& ai, const std::optional<std::filesystem::path>& resource_folder);
// The same with the program's resource folder, as the program and its silent replay start.
void find_program_models_folder(AiState& ai);
// The loaded engine, loading it first from the first candidate folder with the AI files. The
// graphics-card choice counts only for the call that loads it.
std::expected<std::shared_ptr<lq::ai::AiEngine>, std::string> start_ai_engine(AiState* ai, bool use_gpu);
// The loaded engine, or none; never loads it.
std::shared_ptr<lq::ai::AiEngine> loaded_ai_engine(AiState* ai);
// Whether an AI engine was started in this process (false without an AI state); takes no lock.
bool ai_engine_loaded(AiState* ai);
// The folder the loaded engine came from, or none.
std::optional<std::filesystem::path> ai_models_folder(AiState* ai);
// Whether the full-precision model of `kind` is installed: in the loaded engine's files, or
// before any load in the first candidate folder that holds the AI files.
bool restore_model_available(AiState* ai, RestoreKind kind);

}  // namespace lq::app
