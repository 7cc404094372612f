#pragma once
// Everything the plug-in asks of the operating system besides plain file access: the temporary
// folder, private folders, deleting the job folder's files and the folder itself, the process
// identifier and tick count, starting the desktop program and watching it, waiting, the note
// window and its messages, message boxes and the interface language. One implementation per
// platform; tests substitute their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lq::psfilter {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The outcome of opening a job file with the desktop program.
struct OpenResult {
  bool ok = false;
  unsigned long error = 0;   // the system's error code when not ok
  std::int64_t process = 0;  // the started process, 0 when none is known
};

// The note window as the plug-in asks for it.
struct NoteWindowSpec {
  std::string class_name, title, text;
  ScreenRect frame;  // outer frame on the screen
  int font_height = 0, margin = 0;
  void* owner = nullptr;
};

enum class MessageKind { Information, Warning };

// The outcome of removing a folder: gone, still holding entries, or failed otherwise.
enum class FolderRemoval { Removed, NotEmpty, Failed };

class Platform {
 public:
  virtual ~Platform() = default;

  // The user's temporary folder (without a trailing separator), or none.
  virtual std::optional<std::string> temp_folder() = 0;
  // Creates `path` with access for the user alone. Without `exclusive` an existing folder is
  // accepted when it is a folder (not a link) owned by the user and private; with it the folder
  // must not exist before.
  virtual bool make_private_folder(const std::string& path, bool exclusive) = 0;
  // Deletes the entry `name` (not a folder) of the folder open as the descriptor `folder`, never
  // anything elsewhere; false when it could not.
  virtual bool delete_file(int folder, const std::string& name) = 0;
  // Removes the empty folder `path` (not a link).
  virtual FolderRemoval remove_folder(const std::string& path) = 0;
  virtual unsigned long process_id() = 0;
  // Milliseconds since the system started, 32-bit.
  virtual std::uint32_t tick_count() = 0;
  virtual LocalTime local_time() = 0;

  // Starts the desktop program with the job file; `hidden` for a silent job.
  virtual OpenResult open_job_file(const std::string& job_file, const std::string& working_folder, bool hidden) = 0;
  // The exit code when the process has ended (checked without waiting); none while it runs or
  // when it cannot be told.
  virtual std::optional<unsigned long> exit_code(std::int64_t process) = 0;
  virtual void close_process(std::int64_t process) = 0;
  virtual void sleep_ms(unsigned ms) = 0;

  // The note window: the pixels per inch of the owner (or the screen), the owner's frame and the
  // work area, the height of word-wrapped text, then creation, message handling and destruction.
  virtual void* root_owner(void* host_window) = 0;
  virtual int pixels_per_inch(void* owner) = 0;
  virtual std::optional<ScreenRect> window_frame(void* owner) = 0;
  virtual ScreenRect work_area() = 0;
  virtual int text_height(std::string_view text, int wrap_width, int font_height) = 0;
  // The outer frame for a client area of the given size (a captioned tool window).
  virtual ScreenRect frame_for_client(int width, int height) = 0;
  virtual bool create_note_window(const NoteWindowSpec& spec) = 0;
  virtual void pump_note_messages() = 0;
  virtual void destroy_note_window() = 0;

  virtual void message_box(std::string_view text, std::string_view caption, MessageKind kind) = 0;
  // Whether the user's interface language is Thai.
  virtual bool interface_language_is_thai() = 0;
};

// The platform in use: the system's own unless a test set another.
Platform& platform();
void set_platform(Platform* replacement);

}  // namespace lq::psfilter
