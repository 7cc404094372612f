#pragma once
// Models folders assembled from the AI runtime's tiny test models (a link to the runtime library,
// links to the models under the names the runtime looks for), and states that look there.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/state.h"
#include "temp_folder.h"

namespace lq::app::test {

// (file name in the folder, tiny model it links to)
using ModelLinks = std::vector<std::pair<std::string, std::string>>;
// Depth and people: the photo's analysis without face detection.
inline const ModelLinks kAnalysisModels = {{"depth_anything_v2_vits.onnx", "depth_mean3.onnx"},
                                           {"selfie_multiclass_256x256.onnx", "people_red.onnx"}};

// Fills `folder` (created when missing) with the runtime and the given models.
inline void make_ai_folder(const std::filesystem::path& folder, const ModelLinks& models = kAnalysisModels) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(LQ_AI_RUNTIME_LIBRARY, folder / "libonnxruntime.so.1");
  for (const auto& [name, model] : models)
    std::filesystem::create_symlink(std::filesystem::path(LQ_AI_TEST_MODELS) / model, folder / name);
}

// Makes `folders` the state's candidate folders.
inline void set_ai_candidates(AppState& state, std::vector<std::filesystem::path> folders) {
  *state.ai->candidates.lock() = std::move(folders);
}

}  // namespace lq::app::test
