#pragma once
// The job folder: made exclusively and privately, then reached only through a descriptor of the
// folder itself, so every file the plug-in reads, writes or deletes is in that folder even when
// its path is swapped for a link. Files open without following links.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq::psfilter {

inline constexpr std::uint64_t kMaxReadBytes = 8ull << 30;  // 8 GiB
inline constexpr std::uint64_t kPieceBytes = 1ull << 30;    // 1 GiB
// The job file, which the desktop program opens; it stands for as long as the job is waited for.
inline constexpr std::string_view kJobFileName = "edit.lqjob";

// Whether `path` names a regular file (not a folder, not a link).
bool file_exists(const std::string& path);

class JobFolder {
 public:
  // Opens a folder that was just made; none when it cannot be opened or is a link.
  static std::optional<JobFolder> open(const std::string& path);
  JobFolder(JobFolder&& other) noexcept;
  JobFolder& operator=(JobFolder&& other) noexcept;
  ~JobFolder();

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // A regular file of that name in the folder.
  bool has_file(std::string_view name) const;
  // The whole file (refused above 8 GiB or when not a regular file), read in pieces of 1 GiB.
  std::optional<std::string> read_whole_file(std::string_view name) const;
  // Creates or replaces the file; `produce` hands its bytes to the sink given to it.
  bool write_file(std::string_view name,
                  const std::function<bool(const std::function<bool(const char*, std::size_t)>&)>& produce) const;
  bool write_whole_file(std::string_view name, std::string_view bytes) const;
  // Deletes the job file, then every other entry that is not a folder, then the folder itself
  // when its path still names this folder; when the folder is not empty by then (files that
  // appeared meanwhile, or one made and withdrawn again), a few more passes with short pauses
  // delete what is there and try again. A folder inside keeps it. Failures are ignored.
  // Afterwards the object is spent.
  void delete_job_folder();

 private:
  JobFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The folder's entries: the names of those that are not folders, and whether a folder is among
  // them.
  struct Entries {
    std::vector<std::string> files;
    bool has_folder = false;
  };
  Entries entries() const;
  // Whether the folder's path still names this folder (not one put in its place).
  bool named_by_path() const;
  std::string path_;
  int fd_ = -1;
};

}  // namespace lq::psfilter
