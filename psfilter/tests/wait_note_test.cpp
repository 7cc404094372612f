// The wait note's layout, text and click target, and the filter log's lines.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "lq/psfilter/filter_log.h"
#include "lq/psfilter/run_state.h"
#include "lq/psfilter/wait_note.h"

namespace lq::psfilter {
namespace {

// Sizes scale by pixels per inch over 96: 540 * 144 / 96 = 810 and 24 becomes 36. The wrap width
// is the width less both margins, 810 - 72 = 738, and the client height is the text plus both
// margins, 100 + 72 = 172.
TEST(WaitNote, LayoutScalesWithPixelsPerInch) {
  const NoteLayout at96 = note_layout(96);
  EXPECT_EQ(at96.width, 540);
  EXPECT_EQ(at96.margin, 24);
  EXPECT_EQ(at96.font_height, 15);
  const NoteLayout at144 = note_layout(144);
  EXPECT_EQ(at144.width, 810);
  EXPECT_EQ(at144.margin, 36);
  EXPECT_EQ(at144.font_height, 23);  // 22.5 rounds up
  EXPECT_EQ(at144.wrap_width, 738);
  EXPECT_EQ(note_client_height(at144, 100), 172);
  // Halves round away from zero, so -22.5 gives -23, and a zero divisor gives 0 instead of a
  // division fault.
  EXPECT_EQ(mul_div(-15, 144, 96), -23);
  EXPECT_EQ(mul_div(1, 1, 0), 0);
  // The outer rectangle is 1000 by 800 starting at (100, 50): left is 100 + (1000 - 400) / 2 =
  // 400, top is 50 + (800 - 200) / 2 = 350.
  const ScreenRect c = centre_on({100, 50, 1100, 850}, 400, 200);
  EXPECT_EQ(c.left, 400);
  EXPECT_EQ(c.top, 350);
  EXPECT_EQ(c.right, 800);
  EXPECT_EQ(c.bottom, 550);
}

TEST(WaitNote, EstimatedTextHeightWraps) {
  // Font 15: characters 8 wide, lines 20 high; 492 pixels hold 61 characters.
  EXPECT_EQ(estimated_text_height("short", 492, 15), 20);
  // The blank line counts as a full line, so three lines of 20 make 60.
  EXPECT_EQ(estimated_text_height("a\n\nb", 492, 15), 60);
  EXPECT_EQ(estimated_text_height(std::string(130, 'x'), 492, 15), 60);  // broken word: 61 + 61 + 8
  EXPECT_EQ(estimated_text_height(note_text(false), 492, 15), 80);       // 2 + 1 + 1 lines
}

// The variables are tried in the order all, messages, lang, and the first one set decides: en_US
// in the first beats th_TH in the last. The code "th" must stand alone or be followed by a
// separator, so "thx" is not Thai.
TEST(WaitNote, LanguageAndTexts) {
  struct Case {
    const char *all, *messages, *lang;
    bool thai;
  } cases[] = {{nullptr, nullptr, "th_TH.UTF-8", true},  {"", "", "th", true},
               {"en_US.UTF-8", nullptr, "th_TH", false}, {nullptr, "th_TH@x", "en_GB", true},
               {nullptr, nullptr, "thx", false},         {nullptr, nullptr, nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(locale_is_thai(c.all, c.messages, c.lang), c.thai) << (c.lang ? c.lang : "-");
  EXPECT_EQ(note_text(false),
            "Lumaquill is open. Photoshop waits until you click \"Apply to layer\" or close the Lumaquill window.\n\n"
            "Click here to bring Lumaquill to the front.");
  EXPECT_TRUE(note_text(true).starts_with("Lumaquill เปิดอยู่"));
  EXPECT_NE(note_text(true).find("\"ใช้กับเลเยอร์\""), std::string::npos);
}

// With a known editor process id, the id decides and the title is ignored. With id 0, the title
// must end in the product name, so a trailing space fails, and windows of the host's own process,
// 1 here, are excluded.
TEST(WaitNote, ClickTarget) {
  struct Case {
    TopWindow w;
    std::int64_t editor;
    bool match;
  } cases[] = {
      {{true, false, 50, "anything"}, 50, true},
      {{true, false, 51, "Lumaquill"}, 50, false},
      {{false, false, 50, "x"}, 50, false},  // hidden
      {{true, true, 50, "x"}, 50, false},    // owned
      {{true, false, 9, "Photo - Lumaquill"}, 0, true},
      {{true, false, 9, "Lumaquill "}, 0, false},
      {{true, false, 1, "Photo - Lumaquill"}, 0, false},  // the host's own process
      {{true, false, 9, "Lumaquil"}, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_window_matches(c.w, c.editor, 1), c.match) << c.w.title;
  // The enumeration stops at the first match.
  const std::vector<TopWindow> windows = {{true, true, 9, "Owned Lumaquill"},
                                          {true, false, 9, "A - Lumaquill", true},
                                          {true, false, 10, "B - Lumaquill"}};
  // The result is the index in the list: the owned window at 0 is passed over although its title
  // fits. Asking for process 10 gives index 2, and an id without a window gives no value.
  EXPECT_EQ(bring_editor_forward(windows, 0, 1), 1u);
  EXPECT_EQ(bring_editor_forward(windows, 10, 1), 2u);
  EXPECT_EQ(bring_editor_forward(windows, 11, 1), std::nullopt);
}

TEST(WaitNote, ShownCentredOnTheHostWindowAndLogged) {
  test::TempDir dir;
  test::FakePlatform p(dir.path());
  p.dpi = 144;
  p.thai = true;
  WaitNote note;
  show_wait_note(note, 123);
  ASSERT_EQ(p.notes.size(), 1u);
  const auto& spec = p.notes[0];
  EXPECT_EQ(spec.class_name, "LumaquillFilterNote");
  EXPECT_EQ(spec.title, "Lumaquill");
  EXPECT_EQ(spec.text, note_text(true));
  // Client 810 × (72 + 60), frame 812 × 162, centred on the fake's owner frame without an owner:
  // the work area.
  EXPECT_EQ(spec.frame.width(), 812);
  EXPECT_EQ(spec.frame.height(), 162);
  // (1920 - 812) / 2 puts the left edge at 554.
  EXPECT_EQ(spec.frame.left, (1920 - 812) / 2);
  EXPECT_EQ(note.editor_pid, 123);
  // The run state holds the note's address, not a copy, so the note must outlive its display;
  // closing it resets the pointer to null.
  EXPECT_EQ(run_state().note, &note);
  close_wait_note(note);
  EXPECT_EQ(p.destroyed_notes, 1);
  EXPECT_EQ(run_state().note, nullptr);
  EXPECT_NE(test::read_text(dir.path() / "Lumaquill" / "filter.log").find("wait note shown\r\n"), std::string::npos);
}

TEST(FilterLog, LineFormatAndAppending) {
  // Fields are padded with zeros, milliseconds to three digits, so 8 becomes 008, and the line
  // ends in CR LF.
  EXPECT_EQ(log_line({2026, 3, 4, 5, 6, 7, 8}, "hello"), "2026-03-04 05:06:07.008 hello\r\n");
  test::TempDir dir;
  test::FakePlatform p(dir.path());
  filter_log("one %d", 1);
  filter_log("%s", "two");
  // Both lines carry the same time because the fake platform's clock stands still. Finding both
  // also shows that the second call appends and does not replace the file.
  EXPECT_EQ(test::read_text(dir.path() / "Lumaquill" / "filter.log"),
            "2026-03-04 05:06:07.089 one 1\r\n2026-03-04 05:06:07.089 two\r\n");
}

TEST(FilterLog, NeverWritesThroughALink) {
  test::TempDir dir;
  test::FakePlatform p(dir.path());
  std::filesystem::create_directory(dir.path() / "Lumaquill");
  // Sets owner-only access explicitly, since the mode a new directory gets otherwise depends on
  // the process umask.
  std::filesystem::permissions(dir.path() / "Lumaquill", std::filesystem::perms::owner_all);
  test::write_text(dir.path() / "elsewhere.txt", "x");
  std::filesystem::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "Lumaquill" / "filter.log");
  filter_log("secret");
  // Appending through the link would lengthen this text and truncating would remove it, so an
  // exact match rules out both.
  EXPECT_EQ(test::read_text(dir.path() / "elsewhere.txt"), "x");
}

}  // namespace
}  // namespace lq::psfilter
