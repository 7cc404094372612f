#pragma once
// A platform for in-process tests: a temporary folder of the test's own, fixed process
// identifier and tick count, and a desktop program played by a function.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lq/psfilter/platform.h"

namespace lq::psfilter::test {

// A private temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(std::filesystem::path temp);
  ~FakePlatform() override;

  std::filesystem::path temp;
  bool has_temp = true;
  unsigned long pid = 4242;
  std::uint32_t tick = 1000;
  // The desktop program: called with the job file; answers whether it started.
  std::function<bool(const std::string& job_file)> program;
  std::int64_t process = 77;               // the process handle handed back (0: none)
  std::optional<unsigned long> exited;     // the program's exit code once it ended
  std::function<void(int poll)> on_sleep;  // runs at every sleep of the wait
  std::vector<std::string> deleted;        // the files deleted, in order
  // Runs after each file deleted, with its name and how many were deleted so far.
  std::function<void(const std::string& name, int count)> on_delete;
  int folder_removals = 0;  // the tries to remove a folder
  // Run just before and just after each try to remove a folder, with how many were tried so far.
  std::function<void(int tries)> before_remove_folder, after_remove_folder;
  int sleeps = 0;
  bool thai = false;
  int dpi = 96;

  std::vector<std::string> messages;  // message boxes: caption then text
  std::vector<NoteWindowSpec> notes;
  int destroyed_notes = 0;
  int closed_processes = 0;
  std::string started_job, started_folder;
  bool started_hidden = false;

  std::optional<std::string> temp_folder() override;
  bool make_private_folder(const std::string& path, bool exclusive) override;
  bool delete_file(int folder, const std::string& name) override;
  FolderRemoval remove_folder(const std::string& path) override;
  unsigned long process_id() override { return pid; }
  std::uint32_t tick_count() override { return tick; }
  LocalTime local_time() override { return {2026, 3, 4, 5, 6, 7, 89}; }
  OpenResult open_job_file(const std::string& job_file, const std::string& folder, bool hidden) override;
  std::optional<unsigned long> exit_code(std::int64_t) override { return exited; }
  void close_process(std::int64_t) override { ++closed_processes; }
  void sleep_ms(unsigned) override;
  void* root_owner(void* w) override { return w; }
  int pixels_per_inch(void*) override { return dpi; }
  std::optional<ScreenRect> window_frame(void*) override { return ScreenRect{100, 100, 1100, 900}; }
  ScreenRect work_area() override { return {0, 0, 1920, 1080}; }
  int text_height(std::string_view, int, int) override { return 60; }
  ScreenRect frame_for_client(int w, int h) override { return {0, 0, w + 2, h + 30}; }
  bool create_note_window(const NoteWindowSpec& spec) override {
    notes.push_back(spec);
    return true;
  }
  void pump_note_messages() override {}
  void destroy_note_window() override { ++destroyed_notes; }
  void message_box(std::string_view text, std::string_view caption, MessageKind) override {
    messages.push_back(std::string(caption) + "|" + std::string(text));
  }
  bool interface_language_is_thai() override { return thai; }
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace lq::psfilter::test
