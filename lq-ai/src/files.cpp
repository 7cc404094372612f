// The AI files of a folder, the restore kinds and their texts.
#include "lq/ai/files.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "lq/ai/pack.h"

namespace lq::ai {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a missing folder or a refused lookup into false instead of an
// exception. Links are followed, so a link to a regular file counts as a file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Why the pack at `pack` could not be read, when something that is no file to read has its name
// (a pipe, a device, a folder): the reader's text; empty otherwise.
std::string unreadable_pack(const fs::path& pack, const std::string& text) {
  std::error_code ec;
  const fs::file_status status = fs::status(pack, ec);
  if (ec || !fs::exists(status) || fs::is_regular_file(status)) return {};
  return fmt::format("model pack: {}", text);
}

// One row of the table that find_ai_files walks. The pointer to member lets the same loop fill
// every model field of AiFiles, so a new model needs a row and no new branch.
struct KeyFile {
  ModelSource AiFiles::*field;
  std::string_view key;
  std::string_view file;
  std::string_view second_file;
};

// The depth row has to stay first: without a readable pack, find_ai_files takes kKeys[0].file as
// the model that must exist.
constexpr KeyFile kKeys[] = {
    {&AiFiles::depth, "depth", "depth_anything_v2_vits.onnx", ""},
    {&AiFiles::people, "people", "selfie_multiclass_256x256.onnx", ""},
    {&AiFiles::face, "face", "face_landmarks.onnx", "face_landmark.onnx"},
    {&AiFiles::face_detect, "face_detect", "face_detection_yunet_2023mar.onnx", ""},
    {&AiFiles::denoise, "denoise", "ai_denoise.onnx", ""},
    {&AiFiles::denoise16, "denoise16", "ai_denoise_fp16.onnx", ""},
    {&AiFiles::denoise_smooth, "denoise_smooth", "ai_denoise_smooth.onnx", ""},
    {&AiFiles::denoise_smooth16, "denoise_smooth16", "ai_denoise_smooth_fp16.onnx", ""},
    {&AiFiles::detail, "detail", "ai_detail.onnx", ""},
    {&AiFiles::detail16, "detail16", "ai_detail_fp16.onnx", ""},
    {&AiFiles::sharpen, "sharpen", "ai_sharpen.onnx", ""},
    {&AiFiles::sharpen16, "sharpen16", "ai_sharpen_fp16.onnx", ""},
};

// Both lists are indexed by index_of(kind), so their order must follow the numbering of
// RestoreKind. The texts must differ from each other because parse_restore_kind reads them back;
// the labels may repeat, as "AI Denoise" does at 0 and 2.
constexpr std::string_view kKindTexts[] = {"denoise", "sharpen", "denoise-smooth", "detail"};
constexpr std::string_view kKindLabels[] = {"AI Denoise", "AI Sharpen", "AI Denoise", "AI Detail"};

}  // namespace

ModelSource ModelSource::pack_entry(std::filesystem::path pack, std::string key) {
  return {Kind::pack_entry, std::move(pack), std::move(key)};
}
ModelSource ModelSource::model_file(std::filesystem::path file) { return {Kind::model_file, std::move(file), {}}; }

std::string model_source_text(const ModelSource& source) {
  switch (source.kind) {
    case ModelSource::Kind::pack_entry: return fmt::format("{}:{}", kPackFileName, source.key);
    case ModelSource::Kind::model_file: return source.path.string();
    case ModelSource::Kind::absent: break;
  }
  // Reached for an absent source, and for a kind value outside the enumeration.
  return "(no model)";
}

// The runtime must be there before any model counts. A readable pack then decides alone, and
// separate model files are looked at only when the pack's index cannot be read.
std::expected<AiFiles, NoAiFiles> find_ai_files(const std::filesystem::path& folder) {
  AiFiles files;
  files.runtime = folder / kRuntimeFileName;
  if (!is_file(files.runtime)) return std::unexpected(NoAiFiles{});
  const fs::path pack = folder / kPackFileName;
  auto names = list_pack_entries(pack);
  if (names) {
    // A readable pack without "depth" ends the search here, even if the model files lie beside it.
    if (std::find(names->begin(), names->end(), "depth") == names->end()) return std::unexpected(NoAiFiles{});
    for (const auto& k : kKeys) {
      if (std::find(names->begin(), names->end(), k.key) != names->end())
        files.*k.field = ModelSource::pack_entry(pack, std::string(k.key));
    }
    return files;
  }
  if (!is_file(folder / kKeys[0].file)) return std::unexpected(NoAiFiles{unreadable_pack(pack, names.error())});
  for (const auto& k : kKeys) {
    // The first name wins when both are present: for face, face_landmark.onnx is used only if
    // face_landmarks.onnx is not there. A model with neither name keeps its default source and is
    // no error.
    if (is_file(folder / k.file)) files.*k.field = ModelSource::model_file(folder / k.file);
    else if (!k.second_file.empty() && is_file(folder / k.second_file))
      files.*k.field = ModelSource::model_file(folder / k.second_file);
  }
  return files;
}

// The mask keeps the index within the four entries for whatever number the kind holds.
std::string_view restore_kind_text(RestoreKind kind) { return kKindTexts[index_of(kind) & 3]; }
std::string_view restore_kind_label(RestoreKind kind) { return kKindLabels[index_of(kind) & 3]; }

// The match is exact, case included, and unknown text gives nullopt rather than a default kind.
std::optional<RestoreKind> parse_restore_kind(std::string_view text) {
  for (const RestoreKind k : kRestoreKinds)
    if (restore_kind_text(k) == text) return k;
  return std::nullopt;
}

std::string gpu_setting_labels(const RestoreSettings& settings) {
  return fmt::format("level {}, {}, metacommands {}", settings.level, settings.fp16 ? "fp16" : "fp32",
                     settings.metacommands ? "on" : "off");
}

}  // namespace lq::ai
