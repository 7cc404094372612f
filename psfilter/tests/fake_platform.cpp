/*
 * Runs the filter's platform calls in-process: files and folders are really created and deleted on
 * disk, while the desktop program and the passing of time are played by callbacks. Constructing a
 * FakePlatform installs it for the whole process and destroying it brings the system platform
 * back, so only one should live at a time. Calls leave counts and records for the test to check,
 * and hooks let it step in between them.
 */
#include "fake_platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lq/psfilter/shared/private_folder.h"

namespace lq::psfilter::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lq-psfilter-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so the path compares equal to ones the system reports.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FakePlatform::FakePlatform(std::filesystem::path t) : temp(std::move(t)) { set_platform(this); }
FakePlatform::~FakePlatform() { set_platform(nullptr); }

std::optional<std::string> FakePlatform::temp_folder() {
  if (!has_temp) return std::nullopt;
  return temp.string();
}

bool FakePlatform::make_private_folder(const std::string& path, bool exclusive) {
  return ensure_private_folder(path, exclusive).has_value();
}

bool FakePlatform::delete_file(int folder, const std::string& name) {
  // A failed deletion is neither recorded nor counted, and its hook does not run.
  if (::unlinkat(folder, name.c_str(), 0) != 0) return false;
  deleted.push_back(name);
  if (on_delete) on_delete(name, static_cast<int>(deleted.size()));
  return true;
}

FolderRemoval FakePlatform::remove_folder(const std::string& path) {
  ++folder_removals;
  if (before_remove_folder) before_remove_folder(folder_removals);
  FolderRemoval r = FolderRemoval::Removed;
  if (::rmdir(path.c_str()) != 0)
    r = errno == ENOTEMPTY || errno == EEXIST ? FolderRemoval::NotEmpty : FolderRemoval::Failed;
  if (after_remove_folder) after_remove_folder(folder_removals);
  return r;
}

OpenResult FakePlatform::open_job_file(const std::string& job_file, const std::string& folder, bool hidden) {
  started_job = job_file;
  started_folder = folder;
  started_hidden = hidden;
  OpenResult r;
  // An unset program behaves like one that did not start.
  if (!program || !program(job_file)) {
    r.error = 2;
    return r;
  }
  r.ok = true;
  r.process = process;
  return r;
}

void FakePlatform::sleep_ms(unsigned) {
  ++sleeps;
  if (on_sleep) on_sleep(sleeps);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace lq::psfilter::test
