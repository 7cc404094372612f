#pragma once
// The note shown over the host while the editor is open: its text by language, its layout (pure
// arithmetic, so it is the same on every platform) and which window a click brings forward.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lq/psfilter/platform.h"

namespace lq::psfilter {

inline constexpr const char* kNoteClassName = "LumaquillFilterNote";

struct WaitNote {
  bool window = false;          // the note window exists
  int font_height = 0;          // its font (0 without one)
  std::int64_t editor_pid = 0;  // the editor's process, 0 when unknown
  std::string text;
};

// x × numerator ÷ denominator, rounded half away from zero (0 for a zero denominator).
int mul_div(int x, int numerator, int denominator);

struct NoteLayout {
  int font_height = 0;  // character height in pixels
  int width = 0;        // client width W
  int margin = 0;       // margin M on every side
  int wrap_width = 0;   // W − 2M
};
// The layout at `dpi` pixels per inch: font 15, width 540 and margin 24 at 96.
NoteLayout note_layout(int dpi);
// The client height for a measured text height: 2M + T.
inline int note_client_height(const NoteLayout& l, int text_height) { return 2 * l.margin + text_height; }
// `size` centred on `area`.
ScreenRect centre_on(const ScreenRect& area, int width, int height);
// The height of word-wrapped text where nothing can measure it: characters half the font height
// wide, lines 4/3 of it high, every line feed starting a new line.
int estimated_text_height(std::string_view text, int wrap_width, int font_height);

// The three-line note text in the user's language.
std::string note_text(bool thai);
// Whether the locale variables (the first set of LC_ALL, LC_MESSAGES, LANG) name Thai.
bool locale_is_thai(const char* lc_all, const char* lc_messages, const char* lang);

// A top-level window as the click's enumeration sees it.
struct TopWindow {
  bool visible = false;
  bool owned = false;
  std::int64_t pid = 0;
  std::string title;
  bool minimised = false;
};
// Whether a click on the note brings `w` forward: the editor's window when its process is known,
// else a window of another process whose title ends with "Lumaquill".
bool editor_window_matches(const TopWindow& w, std::int64_t editor_pid, std::int64_t own_pid);
// A click on the note: the first matching window in enumeration order, which the platform
// restores when minimised and brings to the foreground; none when no window matches.
std::optional<std::size_t> bring_editor_forward(std::span<const TopWindow> windows, std::int64_t editor_pid,
                                                std::int64_t own_pid);

// Creates and shows the note for the editor process (0 when unknown) and remembers it as the
// current one; logs "wait note shown" or "not shown".
void show_wait_note(WaitNote& note, std::int64_t editor_pid);
// Destroys the window when it exists and forgets the note.
void close_wait_note(WaitNote& note);

}  // namespace lq::psfilter
