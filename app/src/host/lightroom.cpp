/*
 * Registers the program as an external editor in Lightroom and recognises the copies that
 * Lightroom's Edit In command hands over. For the registration, the preset writer checks that
 * Lightroom's settings folder exists, picks the program path that suits the kind of install, has
 * the preset text built from it and replaces the file on disk only when the contents differ.
 * Failures there end in a log line or a silent return, so the caller learns nothing of them. The
 * recognition is independent of this: it judges a path by its origin, extension and name, then by
 * the software text passed along with it.
 */
#include "lq/app/host/lightroom.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "lq/app/platform/install_kind.h"
#include "lq/app/core/startup.h"
#include "lq/app/platform/unicode.h"
#include "lq/core/files/write.h"
#include "lq/core/files/read.h"
#include "lq/app/text.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// Entries must be lower case, because they are looked up in a lowercased name. The declared size
// must match the list: a missing entry would leave an empty view, which is found in any name.
constexpr std::array<std::string_view, 20> kEditCopySuffixes = {"-edit",     "-แก้ไข",    "-bearbeitet",    "-modifier",
                                                                "-modifié",  "-editar",  "-editado",       "-modifica",
                                                                "-bewerken", "-bewerkt", "-redigera",      "-rediger",
                                                                "-muokkaa",  "-edytuj",  "-редактировать", "-編集",
                                                                "-编辑",     "-編輯",    "-편집",          "-düzenle"};

}  // namespace

std::string build_preset_text(std::string_view program_path) {
  std::string path(program_path);
  // A backslash begins an escape inside the quoted preset string, while Windows accepts forward
  // slashes: C:\Apps\x.exe is written as C:/Apps/x.exe.
  for (auto& c : path)
    if (c == '\\') c = '/';
  std::string t;
  t += "s = {\r\n";
  t += "\tid = \"3f8a1c72-6d4e-5a19-8b07-c2e5f7b1d630\",\r\n";
  t += "\tinternalName = \"Lumaquill\",\r\n";
  t += "\ttitle = \"Lumaquill\",\r\n";
  t += "\ttype = \"ExternalEditor\",\r\n";
  t += "\tvalue = {\r\n";
  t += "\t\texternalEditingFormat = \"TIFF_None_16_ProPhotoRGB\",\r\n";
  t += "\t\texternalEditingFormat_dpi = 300,\r\n";
  t += "\t\texternalEditorFullPath = \"" + path + "\",\r\n";
  t += "\t},\r\n";
  t += "\tversion = 0,\r\n";
  t += "}\r\n";
  return t;
}

void write_lightroom_preset() {
  const char* appdata = std::getenv("APPDATA");
  if (!appdata || !*appdata) return;
  std::error_code ec;
  const fs::path lightroom = fs::path(appdata) / "Adobe" / "Lightroom";
  // Without Lightroom's own folder nothing is created, so machines that lack Lightroom get no
  // stray directories.
  if (!fs::is_directory(lightroom, ec)) return;
  std::string program;
  if (installed_from_store()) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || !*local) return;
    // A Store package is started through its alias in this per-user folder, whose path stays the
    // same when an update moves the package itself.
    program = (fs::path(local) / "Microsoft" / "WindowsApps" / "Lumaquill.exe").string();
  } else {
    auto exe = program_file();
    // A development build must not register itself, or Lightroom would point at a build folder.
    if (!exe || is_development_build(*exe)) return;
    program = exe->string();
  }
  const std::string text = build_preset_text(utf8_lossy(program));
  const fs::path folder = lightroom / "External Editor Presets";
  const fs::path file = folder / kLightroomPresetName;
  // A longer file differs: the cap is the text's own size.
  if (core::read_file(file.string(), text.size()) == text) return;
  fs::create_directories(folder, ec);
  if (ec) return log_line(fmt::format("[lightroom] Edit In preset: {}", ec.message()));
  // Through a temporary beside it: a write cut short leaves the earlier preset whole.
  if (auto ok = core::write_bytes_safely(file.string(), text,
                                         core::LockFile{.name = core::lock_name(file.string()), .durable = true});
      !ok)
    return log_line(fmt::format("[lightroom] Edit In preset: {}", ok.error().message()));
  log_line(fmt::format("[lightroom] Edit In preset written ({})", file.string()));
}

bool is_lightroom_edit_copy(const fs::path& path, bool from_command_line, const std::optional<std::string>& software) {
  if (!from_command_line) return false;
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place marks a hidden file without a stem, so ".tif" is refused just like a name
  // without an extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() > 15 || !is_valid_utf8(ext)) return false;
  const std::string e = ascii_lower(ext);
  if (e != "tif" && e != "tiff" && e != "jpg" && e != "jpeg" && e != "png") return false;
  std::string stem = name.substr(0, dot);
  // An undecodable stem only rules out the suffix match; the software text can still decide.
  if (!is_valid_utf8(stem)) stem.clear();
  // The suffix may stand anywhere in the stem, so a numbered copy such as "IMG_1-Edit-2.tif" is
  // recognised too.
  const std::string lower = lowercase_full(stem);
  for (std::string_view suffix : kEditCopySuffixes)
    if (lower.find(suffix) != std::string::npos) return true;
  return software && lowercase_full(*software).find("lightroom") != std::string::npos;
}

}  // namespace lq::app
