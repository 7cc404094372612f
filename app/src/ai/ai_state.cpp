/*
 * Finds the AI files among a list of candidate folders, loads the engine from the first folder
 * that has them, and answers questions about the result. The candidate list has to be set before
 * the engine is started, since an unset list counts as empty and the start then fails. Engine,
 * candidates and winning folder each have their own lock; the start holds the engine's while it
 * takes the other two, so code that holds one of those must not ask for the engine's. A separate
 * atomic flag tells whether the engine is loaded without taking a lock.
 */
#include "lq/app/ai/ai_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "lq/app/core/startup.h"
#include "lq/app/platform/install_kind.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

// Hands out a copy so that the slow search through the folders runs without the candidates' lock.
std::vector<fs::path> candidate_copy(AiState& ai) {
  auto lock = ai.candidates.lock();
  if (!lock || !lock->has_value()) return {};
  return **lock;
}

// `denoise` leaves the switch for the shared return, so a value outside the enum also gets a valid
// reference.
const lq::ai::ModelSource& full_precision_source(const lq::ai::AiFiles& files, RestoreKind kind) {
  switch (kind) {
    case RestoreKind::sharpen: return files.sharpen;
    case RestoreKind::denoise_smooth: return files.denoise_smooth;
    case RestoreKind::detail: return files.detail;
    case RestoreKind::denoise: break;
  }
  return files.denoise;
}

}  // namespace

// Folders keep the order they were tried in, and a reason is added only where there is one:
// "/a/models; /b/models (unreadable)".
std::string ai_files_missing_text(const std::vector<FolderWithoutAiFiles>& folders) {
  std::string joined;
  for (const auto& [folder, reason] : folders) {
    if (!joined.empty()) joined += "; ";
    joined += reason.empty() ? folder.string() : fmt::format("{} ({})", folder.string(), reason);
  }
  return fmt::format("AI masks need the AI files (models folder) — not found in: {}", joined);
}

// The order of the `add` calls is the order of preference: the environment variable, the resource
// folder, then the program's folder.
void find_models_folder(AiState& ai, const std::optional<fs::path>& resource_folder) {
  // Each folder is tried (and named) once: here the resource folder is the program's own.
  std::vector<fs::path> list;
  const auto add = [&list](fs::path folder) {
    // Appending an empty name gives both forms a trailing separator, so "/x/models" and
    // "/x/models/" count as one folder. The comparison is on text alone; links are not followed.
    const auto key = [](const fs::path& f) { return (f / "").lexically_normal(); };
    const auto same = [&](const fs::path& f) { return key(f) == key(folder); };
    if (std::none_of(list.begin(), list.end(), same)) list.push_back(std::move(folder));
  };
  if (const char* dir = std::getenv(kAiDirVariable)) add(dir);
  if (resource_folder) add(*resource_folder / "models");
  if (auto folder = program_folder()) add(*folder / "models");
  auto lock = ai.candidates.lock();
  // The first list stored stays; a later call changes nothing.
  if (lock && !lock->has_value()) *lock = std::move(list);
}

void find_program_models_folder(AiState& ai) {
  auto resources = resource_folder();
  find_models_folder(ai, resources ? std::optional(*resources) : std::nullopt);
}

// The engine's lock is held through the whole load, so two callers cannot each create one. Once an
// engine exists it is returned as it is, whatever `use_gpu` says. A failed start stores nothing,
// so the next call searches again.
std::expected<std::shared_ptr<lq::ai::AiEngine>, std::string> start_ai_engine(AiState* ai, bool use_gpu) {
  if (!ai) return std::unexpected(std::string("AI state error"));
  auto engine = ai->engine.lock();
  if (!engine) return std::unexpected(std::string("AI state error"));
  if (*engine) return *engine;

  const auto candidates = candidate_copy(*ai);
  std::optional<lq::ai::AiFiles> files;
  std::vector<FolderWithoutAiFiles> without;
  // Points into `candidates`, which must therefore outlive its last use below.
  const fs::path* winner = nullptr;
  for (const auto& folder : candidates) {
    auto found = lq::ai::find_ai_files(folder);
    if (found) {
      files = std::move(*found);
      winner = &folder;
      break;
    }
    without.push_back({folder, std::move(found.error().reason)});
  }
  if (!files) return std::unexpected(ai_files_missing_text(without));

  const auto start = std::chrono::steady_clock::now();
  auto created = lq::ai::create_ai_engine(*files, use_gpu);
  if (!created) return std::unexpected(std::move(created.error()));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log_line(fmt::format("[ai] engine ready on {} in {} ms ({})", (*created)->device, ms.count(),
                       lq::ai::model_source_text(files->depth)));
  *engine = *created;
  // Set after the engine is stored, so the flag does not announce an engine that is not there yet.
  ai->engine_loaded.store(true);
  if (auto folder = ai->models_folder.lock()) *folder = *winner;
  return *engine;
}

std::shared_ptr<lq::ai::AiEngine> loaded_ai_engine(AiState* ai) {
  if (!ai) return nullptr;
  auto engine = ai->engine.lock();
  if (!engine) return nullptr;
  return *engine;
}

std::optional<fs::path> ai_models_folder(AiState* ai) {
  if (!ai) return std::nullopt;
  auto folder = ai->models_folder.lock();
  if (!folder) return std::nullopt;
  return *folder;
}

bool ai_engine_loaded(AiState* ai) { return ai != nullptr && ai->engine_loaded.load(); }

bool restore_model_available(AiState* ai, RestoreKind kind) {
  if (!ai) return false;
  if (auto engine = loaded_ai_engine(ai)) return engine->fp32_source(kind).present();
  // The first folder with AI files decides, even if it lacks this model, because `start_ai_engine`
  // would load from that same folder.
  for (const auto& folder : candidate_copy(*ai))
    if (auto files = lq::ai::find_ai_files(folder)) return full_precision_source(*files, kind).present();
  return false;
}

}  // namespace lq::app
