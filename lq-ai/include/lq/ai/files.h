#pragma once
// The AI files of a folder (runtime and models, packed or loose), the restore kinds and the text
// of a graphics-card restore setting.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lq::ai {

// The runtime's file in an AI folder.
inline constexpr std::string_view kRuntimeFileName = "libonnxruntime.so.1";

// Where one model comes from: a pack entry, a loose model file, or nowhere.
struct ModelSource {
  enum class Kind { absent, pack_entry, model_file };
  Kind kind = Kind::absent;
  std::filesystem::path path;  // the pack file or the model file
  std::string key;             // the pack entry's key

  static ModelSource pack_entry(std::filesystem::path pack, std::string key);
  static ModelSource model_file(std::filesystem::path file);
  bool present() const { return kind != Kind::absent; }
  bool operator==(const ModelSource&) const = default;
};

// A model file's full path, or "lumaquill.pak:KEY" for a pack entry.
std::string model_source_text(const ModelSource& source);

struct AiFiles {
  std::filesystem::path runtime;
  ModelSource depth, people, face, face_detect;
  ModelSource denoise, denoise16, denoise_smooth, denoise_smooth16, detail, detail16, sharpen, sharpen16;
};

// Why a folder does not qualify (no runtime, or no depth model): `reason` is empty when it merely
// lacks the files, and says why when a model pack stands there that is no file to read ("model
// pack: Not a regular file" for a pipe or a device, "model pack: Is a directory" for a folder).
struct NoAiFiles {
  std::string reason;
};

// The inventory of one folder. Nothing is opened but regular files, so nothing waits.
std::expected<AiFiles, NoAiFiles> find_ai_files(const std::filesystem::path& folder);

enum class RestoreKind : std::uint8_t { denoise = 0, sharpen = 1, denoise_smooth = 2, detail = 3 };
inline constexpr std::array<RestoreKind, 4> kRestoreKinds{RestoreKind::denoise, RestoreKind::sharpen,
                                                          RestoreKind::denoise_smooth, RestoreKind::detail};
inline constexpr std::size_t index_of(RestoreKind kind) { return static_cast<std::size_t>(kind); }

// "denoise", "sharpen", "denoise-smooth", "detail": the kind's text and its short name in
// diagnostic lines.
std::string_view restore_kind_text(RestoreKind kind);
// "AI Denoise", "AI Sharpen", "AI Denoise", "AI Detail": the name users see.
std::string_view restore_kind_label(RestoreKind kind);
// The kind whose text equals `text` exactly.
std::optional<RestoreKind> parse_restore_kind(std::string_view text);

// The graphics-card settings of a restore run; none (an empty optional) means the processor.
struct RestoreSettings {
  bool fp16 = false;
  bool metacommands = true;
  std::uint8_t level = 3;
  bool operator==(const RestoreSettings&) const = default;
};
// "level {}, {}, metacommands {}".
std::string gpu_setting_labels(const RestoreSettings& settings);

}  // namespace lq::ai
