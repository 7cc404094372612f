// The commands answered in the dispatcher whose work is a handle swap or a fixed answer.
#include <fstream>
#include <iterator>
#include <system_error>

#include "lq/app/commands.h"
#include "lq/app/records.h"

namespace lq::app {
namespace fs = std::filesystem;

// Sends exactly one reply: the error text, the JSON text or the raw bytes, moved out of the
// outcome to spare a copy. The last line takes whatever is not JSON as bytes, so a further kind of
// outcome needs its own branch before it, or std::get throws.
void deliver(ReplyRoute& route, Outcome outcome) {
  if (!outcome) return route.reply_error(std::move(outcome.error()));
  if (auto* json = std::get_if<JsonText>(&*outcome)) return route.reply_json(std::move(json->text));
  route.reply_bytes(std::move(std::get<std::vector<std::uint8_t>>(*outcome)));
}

std::string not_available_text(std::string_view command) {
  return std::string(command) + " is not available in this build yet";
}

std::span<const std::string_view> native_effect_ids() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::string_view kIds[] = {
      "core.basic", "core.structure", "filter.exposure", "filter.white-balance", "filter.vibrance",
      "filter.tone-curve", "filter.dehaze", "filter.center-focus", "filter.corner-fix", "filter.graduated-nd",
      "filter.sunlight", "filter.reflector", "filter.vignette", "filter.midnight", "filter.light-zones",
      "filter.brilliance", "filter.polarizer", "filter.foliage", "filter.skylight", "filter.graduated-color",
      "filter.split-tone", "filter.color-accent", "filter.cast-remover", "filter.cross-process", "filter.lut",
      "filter.detail-boost", "filter.local-contrast", "filter.sharpen", "filter.noise-reduction", "filter.hdr",
      "filter.dark-contrasts", "filter.pro-contrast", "filter.tonal-contrast", "filter.bring-out-details",
      "filter.detail-extractor", "filter.skin-smoothing", "filter.even-skin", "filter.face-brighten",
      "filter.skin-tone", "filter.blemish-removal", "filter.background-blur", "filter.body-shape",
      "filter.face-shape", "filter.teeth-whitening", "filter.eye-whitening", "filter.dark-circles",
      "filter.lip-color", "filter.makeup", "filter.glow", "filter.soft-focus", "filter.skin-softener",
      "filter.haze", "filter.grain", "filter.matte", "filter.bleach", "filter.old-photo", "filter.pastel",
      "filter.bw", "filter.sepia", "filter.duotone", "filter.infrared", "filter.color-grading",
      "filter.green-harmony", "filter.sky-enhance", "filter.atmosphere", "filter.light-pollution",
      "filter.water-reflection", "filter.dust-removal", "filter.defringe"};
  return kIds;
}

// Returns the first argument that names a regular file, starting at 1 because argument 0 is the
// program. Options need no parsing: in {"app", "--x", "a.jpg"}, "--x" is passed over simply
// because no such file exists. Relative paths are resolved against the current directory.
std::optional<std::string> first_existing_file(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i].find('\0') != std::string::npos) continue;
    // An argument that cannot be looked up, for lack of permission for example, is passed over
    // instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(fs::path(args[i]), ec)) return args[i];
  }
  return std::nullopt;
}

// Splits the kernel's copy of the command line, where a NUL ends each argument. "app\0a b\0" is 8
// bytes: the ends found are 3 and 7, start moves to 4 and then 8, and the loop stops with {"app",
// "a b"}. Empty arguments in between are kept, and an unreadable file gives an empty list.
std::vector<std::string> program_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument without its NUL runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

// "/a/b.jpg" gives "/a"; a bare "b.jpg" gives an empty string.
std::string folder_text(const fs::path& path) { return path.has_parent_path() ? path.parent_path().string() : std::string(); }

}  // namespace lq::app
