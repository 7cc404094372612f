// Feeds job files of any shape to the job reader. A job it accepts names only the job folder's own
// files (no link, no "." or ".."), asks for a TIFF result, and is silent only as a filter job.
//
// Input: the job file's bytes; every "@DIR@" in them becomes the job folder's path first, so that
// mutated inputs reach the checks past the parser.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lq/app/host/job_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path& job_folder() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "lq-fuzz-job-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const fs::path dir = fs::canonical(tmpl);
    fs::create_directory(dir / "sub");
    fs::create_symlink("/etc/hostname", dir / "link.tif");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(job_folder(), ec);
    });
    return dir;
  }();
  return folder;
}

void check(bool ok) {
  if (!ok) std::abort();
}

bool own_file(const fs::path& p) {
  std::error_code ec;
  const fs::path name = p.filename();
  return p.is_absolute() && name != "." && name != ".." && !name.empty() &&
         fs::canonical(p.parent_path(), ec) == job_folder() && !fs::is_symlink(fs::symlink_status(p, ec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = job_folder();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at + dir.native().size()))
    text.replace(at, 5, dir.native());
  // A new file each time: truncating one in place makes some file systems flush it to disk.
  const fs::path job = dir / "edit.lqjob";
  std::error_code ec;
  fs::remove(job, ec);
  std::ofstream(job, std::ios::binary) << text;
  auto accepted = lq::app::read_job_file(job);
  if (!accepted) {
    check(!accepted.error().empty());
    return 0;
  }
  check(own_file(accepted->input) && own_file(accepted->link.output) && own_file(accepted->link.done));
  check(lq::app::is_tiff_path(accepted->link.output));
  check(!accepted->silent || accepted->link.filter);
  check(!accepted->link.document.empty());
  return 0;
}
