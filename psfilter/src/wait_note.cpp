// The wait note: text, layout and showing it.
#include "lq/psfilter/wait_note.h"

#include <cstdint>

#include "lq/psfilter/filter_log.h"
#include "lq/psfilter/run_state.h"

namespace lq::psfilter {
namespace {

// The number of UTF-8 code points.
std::size_t code_points(std::string_view s) {
  // Counts the bytes that are not of the continuation form 10xxxxxx, so a three-byte Thai letter
  // counts once.
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `n` code points.
std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of the next code point, so no character is split.
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// The language code must end after "th" or be followed by a separator: "th_TH.UTF-8" matches,
// "tha" does not.
bool names_thai(const char* value) {
  const std::string_view v(value);
  return v.size() >= 2 && v.substr(0, 2) == "th" && (v.size() == 2 || v[2] == '_' || v[2] == '.' || v[2] == '@');
}

}  // namespace

// Computes x * numerator / denominator in 64 bits, rounding halves away from zero; a zero
// denominator gives 0. For 15 * 144 / 96 = 22.5 it works out (2 * 2160 + 96) / 192 = 23.
int mul_div(int x, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const std::int64_t p = std::int64_t{x} * numerator;
  const std::int64_t d = denominator;
  const bool negative = (p < 0) != (d < 0);
  const std::int64_t ap = p < 0 ? -p : p, ad = d < 0 ? -d : d;
  const std::int64_t q = (2 * ap + ad) / (2 * ad);
  return static_cast<int>(negative ? -q : q);
}

// Scales the sizes set for 96 dpi. At 96 the text wraps at 540 - 2 * 24 = 492 pixels, at 192 dpi
// at 984.
NoteLayout note_layout(int dpi) {
  NoteLayout l;
  l.font_height = mul_div(15, dpi, 96);
  l.width = mul_div(540, dpi, 96);
  l.margin = mul_div(24, dpi, 96);
  l.wrap_width = l.width - 2 * l.margin;
  return l;
}

// A frame larger than the area gets a negative offset and overhangs on both sides.
ScreenRect centre_on(const ScreenRect& area, int width, int height) {
  const int left = area.left + (area.width() - width) / 2;
  const int top = area.top + (area.height() - height) / 2;
  return {left, top, left + width, top + height};
}

// Takes a character as half the font height wide and a line as 4/3 of it high. Font height 15 and
// wrap width 492 give 8-pixel characters, 61 to a line, and 20 pixels for each line.
int estimated_text_height(std::string_view text, int wrap_width, int font_height) {
  const int char_width = font_height > 1 ? (font_height + 1) / 2 : 1;
  const std::size_t per_line = wrap_width > char_width ? static_cast<std::size_t>(wrap_width / char_width) : 1;
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view para = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // Greedy word wrap by code points; a word longer than a line is broken.
    std::size_t used = 0;
    // Starting at one makes an empty paragraph count as a blank line.
    int para_lines = 1;
    std::size_t at = 0;
    while (at < para.size()) {
      const std::size_t space = para.find(' ', at);
      const std::string_view word = para.substr(at, space == std::string_view::npos ? para.npos : space - at);
      std::size_t len = code_points(word);
      const std::size_t need = used == 0 ? len : used + 1 + len;
      if (need <= per_line) {
        used = need;
      } else {
        if (used != 0) ++para_lines;
        // With 61 per line, a word of 130 at the start of a line goes 130, 69, 8: two more lines,
        // and the next word continues after column 8.
        while (len > per_line) {
          ++para_lines;
          len -= per_line;
        }
        used = len;
      }
      if (space == std::string_view::npos) break;
      at = space + 1;
    }
    lines += para_lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines * mul_div(font_height, 4, 3);
}

std::string note_text(bool thai) {
  if (thai)
    return "Lumaquill เปิดอยู่ Photoshop จะรอจนกว่าคุณจะกด \"ใช้กับเลเยอร์\" หรือปิดหน้าต่าง Lumaquill\n\n"
           "คลิกที่นี่เพื่อสลับไปหน้าต่าง Lumaquill";
  return "Lumaquill is open. Photoshop waits until you click \"Apply to layer\" or close the Lumaquill window.\n\n"
         "Click here to bring Lumaquill to the front.";
}

// The first variable that is set and not empty decides alone, so LC_ALL=en_US wins over
// LANG=th_TH.
bool locale_is_thai(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* v : {lc_all, lc_messages, lang})
    if (v && *v) return names_thai(v);
  return false;
}

// A known editor pid decides by itself and the title is ignored. With pid 0 the title must end in
// "Lumaquill" within its first 255 code points, and windows of the own process are passed over.
bool editor_window_matches(const TopWindow& w, std::int64_t editor_pid, std::int64_t own_pid) {
  if (!w.visible || w.owned) return false;
  if (editor_pid != 0) return w.pid == editor_pid;
  const std::string_view title = first_code_points(w.title, 255);
  if (w.pid == own_pid || code_points(title) < 9) return false;
  return title.ends_with("Lumaquill");
}

// Answers the index of the first match in the order given, or nullopt; acting on that window is
// left to the caller.
std::optional<std::size_t> bring_editor_forward(std::span<const TopWindow> windows, std::int64_t editor_pid,
                                                std::int64_t own_pid) {
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (editor_window_matches(windows[i], editor_pid, own_pid)) return i;
  return std::nullopt;
}

void show_wait_note(WaitNote& note, std::int64_t editor_pid) {
  Platform& p = platform();
  note.editor_pid = editor_pid;
  note.text = note_text(p.interface_language_is_thai());
  HostAdapter* host = run_state().host;
  void* owner = p.root_owner(host ? host->host_window() : nullptr);
  const NoteLayout layout = note_layout(p.pixels_per_inch(owner));
  note.font_height = layout.font_height;
  const int text_h = p.text_height(note.text, layout.wrap_width, layout.font_height);
  const ScreenRect frame = p.frame_for_client(layout.width, note_client_height(layout, text_h));
  // Centred on the owner's frame when there is one, otherwise on the work area.
  const auto owner_frame = owner ? p.window_frame(owner) : std::nullopt;
  const ScreenRect area = owner_frame ? *owner_frame : p.work_area();
  // Registered before the window is created, and left registered if creation fails;
  // close_wait_note takes it back.
  run_state().note = &note;
  NoteWindowSpec spec;
  spec.class_name = kNoteClassName;
  spec.title = "Lumaquill";
  spec.text = note.text;
  spec.frame = centre_on(area, frame.width(), frame.height());
  spec.font_height = layout.font_height;
  spec.margin = layout.margin;
  spec.owner = owner;
  note.window = p.create_note_window(spec);
  filter_log("wait note %s", note.window ? "shown" : "not shown");
}

// Can be called for a note whose window was not created, or twice: the window is destroyed only if
// the flag is set, and another note's registration is left alone.
void close_wait_note(WaitNote& note) {
  if (note.window) platform().destroy_note_window();
  note.window = false;
  note.font_height = 0;
  note.text.clear();
  if (run_state().note == &note) run_state().note = nullptr;
}

}  // namespace lq::psfilter
