/*
 * Picks the temporary folder and makes private folders by trying mkdir first and then checking
 * what the path really names. TMP and TEMP are returned as they are set; only the per-user
 * fallback goes through that check.
 */
#include "lq/psfilter/shared/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lq::psfilter {
namespace fs = std::filesystem;
namespace {

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fs::path();
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const fs::path& dir, bool exclusive) {
  if (dir.empty() || dir.native().find('\0') != std::string::npos)
    return std::unexpected(std::string(std::strerror(EINVAL)));
  // Without `exclusive` an existing entry gets past this line, and the checks below decide whether
  // it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && (exclusive || errno != EEXIST))
    return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // Mode 0750 leaves 050 under the mask and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected("The temporary folder " + dir.string() + " is not private");
  return {};
}

std::expected<fs::path, std::string> user_temp_folder() {
  if (fs::path p = env_path("TMP"); !p.empty()) return p;
  if (fs::path p = env_path("TEMP"); !p.empty()) return p;
  fs::path shared = env_path("TMPDIR");
  if (shared.empty()) shared = "/tmp";
  const fs::path dir = shared / ("lumaquill-" + std::to_string(static_cast<unsigned long>(::geteuid())));
  if (auto ok = ensure_private_folder(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace lq::psfilter
