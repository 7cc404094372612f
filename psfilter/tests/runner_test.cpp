// The entry point, the selectors and the job runner, driven in-process by the simulated host with
// a desktop program played by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "fake_platform.h"
#include "lq/psfilter/entry.h"
#include "lq/psfilter/job_runner.h"
#include "lq/psfilter/job_text.h"
#include "lq/psfilter/job_tiff.h"
#include "lq/psfilter/shared/base64.h"
#include "sim_host.h"

namespace lq::psfilter {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// The encoder takes bytes, so the text is viewed as such without a copy. The tests use it to build
// the edits that travel in "editB64" and in the host's descriptor.
std::string b64(std::string_view s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The figures fit bands of at most 16 MiB (16,777,216 bytes) with three samples per pixel. A row
// of 1000 pixels at 8 bits takes 3000 bytes, so 5592 rows fit and 6000 rows need two bands. At
// 1,500,000 pixels and 16 bits a row takes 9,000,000 bytes, and one row makes a band.
TEST(Bands, GeometryAndConversions) {
  const BandGeometry one = band_geometry(1, 1, 8);
  EXPECT_EQ(one.rows_per_band, 5'592'405);
  EXPECT_EQ(one.bands, 1);
  const BandGeometry wide = band_geometry(1'500'000, 3, 16);
  EXPECT_EQ(wide.bytes_per_sample, 2);
  EXPECT_EQ(wide.rows_per_band, 1);
  EXPECT_EQ(wide.bands, 3);
  EXPECT_EQ(band_geometry(1000, 6000, 8).rows_per_band, 5592);
  EXPECT_EQ(band_geometry(1000, 6000, 8).bands, 2);

  EXPECT_EQ(from_host8(0), 0);
  // 8-bit values are multiplied by 257, so 255 lands exactly on 65535: 128 * 257 = 32896.
  EXPECT_EQ(from_host8(128), 32896);
  EXPECT_EQ(from_host8(255), 65535);
  EXPECT_EQ(from_host16(32768), 65535);
  // The host's 16-bit scale ends at 32768, not 65535. Half of it gives 16384 * 65535 / 32768 =
  // 32767.5, which is rounded up.
  EXPECT_EQ(from_host16(16384), 32768);
  EXPECT_EQ(from_host16(65535), 65535);  // above the host's full scale: clamped
  EXPECT_EQ(to_host16(65535), 32768);
  EXPECT_EQ(to_host8(65535), 255);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(to_host8(from_host8(static_cast<std::uint8_t>(v))), v);
  // Each host value must survive the way in and back, or a filter that changes nothing would still
  // alter the layer. ASSERT stops at the first mismatch instead of reporting up to 32769 of them.
  for (int v = 0; v <= 32768; ++v) ASSERT_EQ(to_host16(from_host16(static_cast<std::uint16_t>(v))), v) << v;
}

// A test run: temp folder, fake platform, simulated host with a small layer.
struct Fixture {
  // Must stay the first member: members are initialized in the order of declaration, and the
  // platform and the plug-in path below both take their path from it.
  test::TempDir dir;
  test::FakePlatform p{dir.path()};
  test::SimHost host{&plugin_main};
  // Only the path; the folder itself is left to the run, or to tests that need it to exist
  // beforehand with certain rights.
  fs::path plugin = dir.path() / "Lumaquill";

  // The samples spread over the host's full range: 0 to 255 at 8 bits, 0 to 32768 at 16 bits. At 8
  // bits sample 7 is 259 % 256 = 3.
  explicit Fixture(int depth = 8, int w = 4, int h = 3) {
    std::vector<std::uint16_t> layer(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < layer.size(); ++i)
      layer[i] = static_cast<std::uint16_t>((i * 37) % (depth == 16 ? 32769 : 256));
    host.set_layer(w, h, depth, layer);
  }
  // The folder name is the same in each run, so hooks can write into the job folder and tests can
  // occupy the name before the run starts.
  fs::path job() const { return plugin / "filter-4242-1000"; }
  std::string log() const { return read_text(plugin / "filter.log"); }
  // Number of entries left in the plug-in folder besides the log.
  int leftovers() const {
    int n = 0;
    // The iterator throws when the folder does not exist, so this may only be called after
    // something, such as a logged selector, has created it.
    for (const auto& e : fs::directory_iterator(plugin))
      if (e.path().filename() != "filter.log") ++n;
    return n;
  }
  // The desktop program answers at once with `done` and, when given, an output picture.
  void answer(const std::string& done, std::function<std::string(const fs::path&)> output = {}) {
    // Captures by value, because the function is called during a later run, when the arguments of
    // answer are gone.
    p.program = [=](const std::string& job_file) {
      const fs::path folder = fs::path(job_file).parent_path();
      // The output function runs while the job folder still exists, so it can read "input.tif" and
      // "edit.lqjob" from it. The output is written before the result file that announces it.
      if (output) write_text(folder / "output.tif", output(folder));
      write_text(folder / "done.json", done);
      return true;
    };
  }
};

// The input picture inverted, as a result file.
std::string inverted(const fs::path& folder) {
  const std::string in = read_text(folder / "input.tif");
  const auto* b = reinterpret_cast<const std::uint8_t*>(in.data());
  // Widens the top byte before the shift, so a set high bit does not run into the sign of an int.
  auto u32 = [b](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24; };
  // The fixed layout of the input has width and height as its first two entries. Their value
  // fields lie at 10 + 8 = 18 and 10 + 12 + 8 = 30.
  const std::uint32_t w = u32(18), h = u32(30);
  std::vector<std::uint16_t> px;
  // An input that cannot be read gives an empty output, which the run then has to refuse, so the
  // calling test fails visibly.
  if (!read_result_tiff({b, in.size()}, w, h, px)) return {};
  for (auto& v : px) v = static_cast<std::uint16_t>(65535 - v);
  std::string out;
  write_job_tiff(
      [&](const char* d, std::size_t n) {
        out.append(d, n);
        return true;
      },
      w, h, px, {});
  return out;
}

// The selectors are called one by one, without a whole run. The plug-in's data stays 0 through the
// about box and is created by the first other selector, even an unknown one, which still returns
// 0.
TEST(Selectors, AboutUnknownAndBadModes) {
  Fixture f;
  EXPECT_EQ(f.host.call(host::kSelectorAbout), 0);
  ASSERT_EQ(f.p.messages.size(), 1u);
  EXPECT_TRUE(f.p.messages[0].starts_with("About Lumaquill|Lumaquill filter 0.1.163\nPhoto editing by Quorvane.\n"));
  EXPECT_EQ(f.host.data, 0);  // the about box touches nothing else
  EXPECT_EQ(f.host.call(42), 0);
  EXPECT_NE(f.host.data, 0);
  EXPECT_EQ(f.host.call(-7), 0);

  // The first and last pairs vary the mode; the middle one keeps mode 3 and must be refused for
  // its depth of 32 bits.
  for (auto [mode, depth] : {std::pair{4, 8}, std::pair{3, 32}, std::pair{9, 8}}) {
    f.host.mode = static_cast<std::int16_t>(mode);
    f.host.depth = depth;
    EXPECT_EQ(f.host.call(host::kSelectorStart), host::kFilterBadMode) << mode << " " << depth;
  }
  // The log written by the calls above has created the plug-in folder, so it can be listed here. A
  // refused mode must be noticed before a job folder is made.
  EXPECT_EQ(f.leftovers(), 0);  // no job folder
  EXPECT_TRUE(f.p.started_job.empty());
  const std::string log = f.log();
  EXPECT_NE(log.find("selector 42 (filter 0.1.163)\r\n"), std::string::npos);
  EXPECT_NE(log.find("selector 3 result -30101\r\n"), std::string::npos);
  EXPECT_NE(log.find("start: mode 4 depth 8 planes 3 rect 0,0-4,3 case 0 haveMask 0 autoMask 0 floating 0 big 0 "
                     "errorString 1 descriptor 1 playInfo 0"),
            std::string::npos);
}

TEST(Selectors, ParametersPrepareContinue) {
  Fixture f;
  EXPECT_EQ(f.host.call(host::kSelectorParameters), 0);
  const int handles = f.host.live_handles();
  // A second call must reuse the parameters handle; allocating again would raise the number of
  // live handles with each call.
  EXPECT_EQ(f.host.call(host::kSelectorParameters), 0);  // the handle exists already
  EXPECT_EQ(f.host.live_handles(), handles);
  // The host keeps the plug-in's data as an integer, which is cast back to look inside.
  EXPECT_EQ(reinterpret_cast<FilterPluginData*>(f.host.data)->show_dialog, 1);
  EXPECT_EQ(f.host.call(host::kSelectorPrepare), 0);
  EXPECT_EQ(f.host.call(host::kSelectorContinue), 0);
}

// Two runs on one host. The first, from the menu, inverts the layer and leaves an edit behind; the
// second, not from the menu, has to play that edit silently. Its checks depend on the state the
// first run left in the host.
TEST(Run, InteractiveRunReplacesTheLayerAndRecordsTheEdit) {
  Fixture f;
  f.host.profile = {1, 2, 3, 4, 5};
  const std::string edit = R"({"effects":[],"id":"lumaquill-filter-edit"})";
  // Filled while the desktop program is being played, because the job folder is gone once the run
  // returns.
  std::string job_text;
  f.answer(R"({"status":"applied","timing":{"openMs":1,"renderMs":2,"writeMs":3},"editB64":")" + b64(edit) + "\"}",
           [&](const fs::path& folder) {
             job_text = read_text(folder / "edit.lqjob");
             // The document's profile travels byte for byte.
             EXPECT_EQ(read_text(folder / "input.tif").substr(152, 5), std::string("\1\2\3\4\5", 5));
             return inverted(folder);
           });
  const auto before = f.host.layer;
  EXPECT_EQ(f.host.run(true), 0);
  // Inversion is exact at 8 bits: 37 becomes 9509, inverted 56026, which is 218 * 257, so 218 =
  // 255 - 37 comes back.
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(f.host.layer[i], 255 - before[i]) << i;
  const std::string folder = f.job().string();
  EXPECT_EQ(job_text, R"({"version":1,"filter":true,"document":"Filter ▸ Lumaquill","input":")" + folder +
                          R"(/input.tif","output":")" + folder + R"(/output.tif","done":")" + folder +
                          R"(/done.json"})");
  EXPECT_EQ(f.p.started_folder, f.plugin.string());
  EXPECT_FALSE(f.p.started_hidden);
  // A waiting note was shown once, and the next two checks make sure that it and the process were
  // released again.
  EXPECT_EQ(f.p.notes.size(), 1u);
  EXPECT_EQ(f.p.destroyed_notes, 1);
  EXPECT_EQ(f.p.closed_processes, 1);
  EXPECT_TRUE(f.host.progress.empty());  // an interactive run reports none
  EXPECT_EQ(f.host.recorded_edit, b64(edit));
  EXPECT_EQ(f.host.record_info, host::kPlugInDialogOptional);
  EXPECT_EQ(f.leftovers(), 0);
  EXPECT_EQ(f.host.live_handles(), 1);  // only the parameters handle is left
  const std::string log = f.log();
  for (const char* line :
       {"opening the editor\r\n", "read 4x3, mean ", "opened the job: 1 (error 0, process 1)\r\n",
        "done: {\"status\":\"applied\"", "result mean ", "written back\r\n", "selector 5 result 0\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Repeating the filter plays the recorded edit silently, with the edit in the job.
  f.answer(R"({"status":"applied","editB64":")" + b64(edit) + "\"}", [&](const fs::path& folder) {
    job_text = read_text(folder / "edit.lqjob");
    return inverted(folder);
  });
  // The argument says whether the filter was chosen from the menu. With false and a valid recorded
  // edit the run becomes silent.
  EXPECT_EQ(f.host.run(false), 0);
  EXPECT_NE(job_text.find(R"("silent":true,)"), std::string::npos);
  EXPECT_TRUE(job_text.ends_with(R"("preset":)" + edit + "}"));
  EXPECT_TRUE(f.p.started_hidden);
  EXPECT_EQ(f.p.notes.size(), 1u);  // no note in a silent run
  // Inverting twice gives the original layer, which proves that the second run read the result of
  // the first.
  EXPECT_EQ(f.host.layer, before);
  // One band: read 1 of 3, write 3 of 3.
  EXPECT_EQ(f.host.progress.front(), std::make_pair(1, 3));
  EXPECT_EQ(f.host.progress.back(), std::make_pair(3, 3));
}

TEST(Run, SixteenBitsAnd32BitCoordinates) {
  Fixture f(16, 3, 2);
  f.host.offer_32bit = true;
  f.host.left = 5;
  f.host.top = 7;
  // A row of 3 pixels at 16 bits takes 18 bytes. With 6 bytes more per row, code that took the
  // rows as packed would be shifted from the second row on.
  f.host.extra_row_bytes = 6;
  f.answer(R"({"status":"applied"})", inverted);
  const auto before = f.host.layer;
  EXPECT_EQ(f.host.run(true), 0);
  for (std::size_t i = 0; i < before.size(); ++i)
    ASSERT_EQ(f.host.layer[i], to_host16(static_cast<std::uint16_t>(65535 - from_host16(before[i])))) << i;
  ASSERT_FALSE(f.host.in_requests.empty());
  // The layer's corner is at 5,7, so the request must be in document coordinates: the bottom is 7
  // + 2 rows = 9.
  EXPECT_EQ(f.host.in_requests[0].left, 5);
  EXPECT_EQ(f.host.in_requests[0].bottom, 9);
  EXPECT_EQ(f.host.recorded_edit, std::nullopt);  // no edit came back: nothing recorded
}

// A run is silent only when a valid edit was recorded, the filter was not called from the menu and
// the host does not ask for the dialog. A valid edit goes into the job as the preset in either
// kind of run. Line ends and NULs behind the text are dropped, while a space behind it or a
// foreign character before it makes the text invalid.
TEST(Run, RecordedEditAcceptance) {
  const std::string edit = b64(R"({"effects":[]})");
  struct Case {
    std::vector<std::string> texts;
    bool from_menu;
    std::int16_t play;
    bool silent, preset;
  } cases[] = {
      {{edit + "\n"}, false, 0, true, true},
      {{edit + "\r\n" + std::string(2, '\0')}, false, 0, true, true},
      {{edit + " "}, false, 0, false, false},
      {{"-" + edit}, false, 0, false, false},
      {{}, false, 0, false, false},
      {{edit}, true, 0, false, true},  // from the menu: interactive, the edit is the starting point
      {{edit}, false, host::kPlugInDialogDisplay, false, true},
      {{"bad text", edit}, false, 0, true, true},  // a later valid text wins
  };
  for (const auto& c : cases) {
    Fixture f;
    f.host.descriptor_edits = c.texts;
    f.host.play_info = c.play;
    std::string job_text;
    // Keeps the job text, then answers "cancelled": only the text matters here, and the run ends
    // without needing an output picture.
    f.p.program = [&](const std::string& job_file) {
      job_text = read_text(job_file);
      write_text(fs::path(job_file).parent_path() / "done.json", R"({"status":"cancelled"})");
      return true;
    };
    EXPECT_EQ(f.host.run(c.from_menu), host::kUserCanceledErr);
    EXPECT_EQ(job_text.find("\"silent\":true") != std::string::npos, c.silent) << job_text;
    EXPECT_EQ(job_text.find("\"preset\":{\"effects\":[]}") != std::string::npos, c.preset) << job_text;
  }
}

// Each case arranges one way to fail, and the loop below checks what all of them share: the result
// code, the error string, an unchanged layer and a tidy disk. No edit is recorded, so these runs
// are interactive.
TEST(Run, ErrorPathsGiveTheirResultCodes) {
  const std::string stopped_prefix = "the Lumaquill app stopped before it returned the photo.";
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::int16_t result;
    std::string error;  // the error string, or "" for none
    bool layer_kept = true;
  } cases[] = {
      {"failed with a message", [](Fixture& f) { f.answer(R"({"status":"failed","error":"it broke \u2014 sorry"})"); },
       host::kErrReportString, "it broke ? sorry"},
      {"failed without a message", [](Fixture& f) { f.answer(R"({"status":"failed"})"); }, host::kErrReportString,
       "Lumaquill could not render the edit."},
      {"cancelled", [](Fixture& f) { f.answer(R"({"status":"cancelled"})"); }, host::kUserCanceledErr, ""},
      {"unknown status", [](Fixture& f) { f.answer(R"({"status":"maybe"})"); }, host::kUserCanceledErr, ""},
      {"empty result file", [](Fixture& f) { f.answer(""); }, host::kUserCanceledErr, ""},
      {"applied, output missing", [](Fixture& f) { f.answer(R"({"status":"applied"})"); }, host::kErrReportString,
       "Lumaquill sent back a result Photoshop cannot use."},
      {"applied, output of another size",
       [](Fixture& f) {
         f.answer(R"({"status":"applied"})", [](const fs::path&) {
           std::string out;
           std::vector<std::uint16_t> px(5 * 5 * 3);
           // A well-formed 5x5 picture for a layer of 4x3, so it is the size alone that gets it
           // refused.
           write_job_tiff(
               [&](const char* d, std::size_t n) {
                 out.append(d, n);
                 return true;
               },
               5, 5, px, {});
           return out;
         });
       },
       host::kErrReportString, "Lumaquill sent back a result Photoshop cannot use."},
      {"program does not start", [](Fixture& f) { f.p.program = {}; }, host::kErrReportString,
       "the Lumaquill app did not open. Install or repair Lumaquill (https://lumaquill.app/), then try again."},
      {"program ends with a code and no result",
       [](Fixture& f) {
         f.p.program = [](const std::string&) { return true; };
         // A code other than 0 without a result ends the wait with an error. In the next case code
         // 0 does not: the plug-in goes on waiting until the host reports a cancel.
         f.p.exited = 3;
       },
       host::kErrReportString, stopped_prefix},
      {"program ends with 0 and no result: wait until cancelled",
       [](Fixture& f) {
         f.p.program = [](const std::string&) { return true; };
         f.p.exited = 0;
         f.host.abort_after_polls = 5;
       },
       host::kUserCanceledErr, ""},
      {"program ends with a code but the result came late",
       [](Fixture& f) {
         f.p.program = [](const std::string&) { return true; };
         f.p.exited = 1;
         // The process has already ended with code 1 when the result appears during a sleep. The
         // result must still win over the exit code.
         f.p.on_sleep = [&f](int) { write_text(f.job() / "done.json", R"({"status":"cancelled"})"); };
       },
       host::kUserCanceledErr, ""},
      {"result file is a folder",
       [](Fixture& f) {
         f.p.program = [](const std::string& job) {
           // A folder under the name of the result file never counts as a result, so the run waits
           // until the host cancels.
           fs::create_directory(fs::path(job).parent_path() / "done.json");
           return true;
         };
         f.host.abort_after_polls = 3;
       },
       host::kUserCanceledErr, ""},
      {"no temporary folder", [](Fixture& f) { f.p.has_temp = false; }, host::kErrReportString,
       "there is no temporary folder."},
      {"nothing to filter", [](Fixture& f) { f.host.set_layer(0, 0, 8, {}); }, host::kErrReportString,
       "there is nothing to filter."},
      {"reading fails in the host", [](Fixture& f) { f.host.fail_advance_at = 0; }, -108, ""},
      {"no input pixels", [](Fixture& f) { f.host.drop_data_at = 0; }, host::kErrReportString,
       "Photoshop did not hand over the pixels."},
      {"writing fails in the host",
       [](Fixture& f) {
         f.answer(R"({"status":"applied"})", inverted);
         // The layer fits one band, so request 0 reads it and request 1 is the first to write. The
         // same numbering holds for the dropped data below.
         f.host.fail_advance_at = 1;
       },
       -108, ""},
      {"no output pixels",
       [](Fixture& f) {
         f.answer(R"({"status":"applied"})", inverted);
         f.host.drop_data_at = 1;
       },
       host::kErrReportString, "Photoshop did not take the result."},
      {"host throws", [](Fixture& f) { f.host.throw_in_advance = true; }, -1, ""},
      {"plug-in folder is a link to someone else's folder",
       [](Fixture& f) {
         fs::create_directory(f.dir.path() / "other");
         fs::create_directory_symlink(f.dir.path() / "other", f.plugin);
       },
       host::kErrReportString, "Lumaquill could not make its temporary folder."},
      {"job folder name taken by a link",
       [](Fixture& f) {
         fs::create_directory(f.plugin);
         // The plug-in folder has to pass the check of its rights, or the run would fail there and
         // the link in place of the job folder would never be tried.
         fs::permissions(f.plugin, fs::perms::owner_all);
         fs::create_directory(f.dir.path() / "other");
         fs::create_directory_symlink(f.dir.path() / "other", f.job());
       },
       host::kErrReportString, "Lumaquill could not make its temporary folder."},
      {"plug-in folder open to others",
       [](Fixture& f) {
         fs::create_directory(f.plugin);
         // The opposite of the case above: an existing folder that others can enter or write to is
         // refused, not narrowed.
         fs::permissions(f.plugin, fs::perms::all);
       },
       host::kErrReportString, "Lumaquill could not make its temporary folder."},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    const auto before = f.host.layer;
    EXPECT_EQ(f.host.run(false), c.result) << c.name;
    // Every text starts with the empty string, so the second half is needed: a case that expects
    // no error must really have none. A prefix is enough, since the full text of a stopped program
    // holds the temporary path.
    EXPECT_TRUE(f.host.error_text().starts_with(c.error) && (c.error.empty() == f.host.error_text().empty()))
        << c.name << ": " << f.host.error_text();
    EXPECT_EQ(f.host.layer, before) << c.name;
    // The host offers an error string here, so the message must go there and not into a box as
    // well.
    EXPECT_TRUE(f.p.messages.empty()) << c.name;
    // No job folder is left behind (one holding a folder keeps only that), and nothing appeared
    // outside the plug-in folder.
    if (fs::is_directory(f.job() / "done.json")) {
      // The tidy deletes files but no folders, so the job folder stays with "done.json" as its
      // only entry; the job file and the input are gone.
      EXPECT_EQ(std::distance(fs::directory_iterator(f.job()), fs::directory_iterator()), 1) << c.name;
    } else {
      // fs::exists follows links. In the case where a link holds the job's name it would find the
      // link's target, so that case is taken out with is_symlink.
      EXPECT_FALSE(fs::exists(f.job()) && !fs::is_symlink(f.job())) << c.name;
    }
    if (fs::exists(f.dir.path() / "other")) {
      EXPECT_TRUE(fs::is_empty(f.dir.path() / "other")) << c.name;
    }
    // Only the throwing host gives -1. The exception must stop at the entry point, which logs the
    // selector, 3 for start, and returns a code.
    if (c.result == -1) {
      EXPECT_NE(f.log().find("selector 3: exception\r\n"), std::string::npos);
    }
  }
}

TEST(Run, TheTidyDeletesTheJobFileFirstAndWhatAppearsMeanwhile) {
  // A session of the desktop program that still has the job open may write into the folder while
  // the plug-in tidies it: the job file goes first, so that such a session finds the job gone,
  // and files that appear meanwhile go too before the folder, on every ending of a run.
  struct Ending {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::int16_t result;
  };
  const Ending endings[] = {
      {"applied", [](Fixture& f) { f.answer(R"({"status":"applied"})", inverted); }, 0},
      {"failed", [](Fixture& f) { f.answer(R"({"status":"failed"})"); }, host::kErrReportString},
      {"cancelled in the host",
       [](Fixture& f) {
         f.p.program = [](const std::string&) { return true; };
         f.host.abort_after_polls = 2;
       },
       host::kUserCanceledErr},
      {"program stopped",
       [](Fixture& f) {
         f.p.program = [](const std::string&) { return true; };
         f.p.exited = 3;
       },
       host::kErrReportString},
  };
  // A late session's files: one after the first deletion, or one after each of the first eight
  // (the last of them after the folder's files as first seen are gone).
  for (const int late_files : {1, 8}) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(ending.name) + ", late files: " + std::to_string(late_files));
      Fixture f;
      ending.setup(f);
      // The hook gets the running number of the deletion: after deletion 1, of the job file,
      // "late-1.json" appears. With eight late files the folder still fills after the job file,
      // input, output and result are gone, so one listing of the folder is not enough for the
      // tidy.
      f.p.on_delete = [&f, late_files](const std::string&, int count) {
        if (count <= late_files) write_text(f.job() / ("late-" + std::to_string(count) + ".json"), "{}");
      };
      EXPECT_EQ(f.host.run(false), ending.result);
      ASSERT_FALSE(f.p.deleted.empty());
      EXPECT_EQ(f.p.deleted.front(), "edit.lqjob");
      EXPECT_FALSE(fs::exists(f.job()));
      // Exactly once each: a late file is neither overlooked nor tried again after it is gone.
      for (int n = 1; n <= late_files; ++n)
        EXPECT_EQ(std::count(f.p.deleted.begin(), f.p.deleted.end(), "late-" + std::to_string(n) + ".json"), 1) << n;
    }
  }
  // A session that never stops writing does not hold the run: the plug-in gives the folder up.
  Fixture f;
  f.answer(R"({"status":"applied"})", inverted);
  // Each deletion creates another file, so the folder can never be emptied. What is checked is
  // that the run returns with its normal result; whether the folder is left is not.
  f.p.on_delete = [&f](const std::string&, int count) {
    write_text(f.job() / ("late-" + std::to_string(count) + ".json"), "{}");
  };
  EXPECT_EQ(f.host.run(false), 0);
  EXPECT_EQ(f.p.deleted.front(), "edit.lqjob");
}

TEST(Run, TheTidyRemovesTheFolderDespiteALateSessionsFileAroundItsRemoval) {
  // A late session's file made just before the folder's removal, withdrawn by the session or left
  // standing, does not keep the folder: the tidy tries again. A real folder inside stays, and so
  // does the job folder; a session that claims and withdraws at every try does not hold the run.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    bool folder_gone;
    int removals;  // the tries at the folder
  };
  const Case cases[] = {
      {"a claim made and withdrawn around the first removal",
       [](Fixture& f) {
         // Runs just before a try to remove the folder. The new file makes that try fail, as a
         // folder must be empty to be removed, and the second hook takes it away, so the second
         // try succeeds.
         f.p.before_remove_folder = [&f](int tries) {
           if (tries == 1) write_text(f.job() / "done.claim", "");
         };
         f.p.after_remove_folder = [&f](int tries) {
           if (tries == 1) fs::remove(f.job() / "done.claim");
         };
       },
       true, 2},
      {"a file made just before the first removal that stays",
       [](Fixture& f) {
         // Nobody withdraws the file here, so the tidy itself has to delete it between the first
         // and the second try.
         f.p.before_remove_folder = [&f](int tries) {
           if (tries == 1) write_text(f.job() / "done.claim", "");
         };
       },
       true, 2},
      {"a claim made and withdrawn around every removal",
       [](Fixture& f) {
         // The file is back at each try, so the removal fails until the tidy stops after the
         // fifth.
         f.p.before_remove_folder = [&f](int) { write_text(f.job() / "done.claim", ""); };
         f.p.after_remove_folder = [&f](int) { fs::remove(f.job() / "done.claim"); };
       },
       false, 5},
      {"a folder inside the job folder",
       [](Fixture& f) {
         f.p.before_remove_folder = [&f](int tries) {
           if (tries == 1) fs::create_directory(f.job() / "sub");
         };
       },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.answer(R"({"status":"applied"})", inverted);
    c.setup(f);
    // A folder that could not be removed is no reason to fail: the picture is already written
    // back, so the result stays 0.
    EXPECT_EQ(f.host.run(false), 0);
    EXPECT_EQ(!fs::exists(f.job()), c.folder_gone);
    EXPECT_FALSE(fs::exists(f.job() / "done.claim"));
    // The tries are bounded; a folder inside never goes, so the tidy does not wait for it.
    EXPECT_EQ(f.p.folder_removals, c.removals);
    if (fs::exists(f.job() / "sub"))
      EXPECT_EQ(std::distance(fs::directory_iterator(f.job()), fs::directory_iterator()), 1);
  }
}

TEST(Run, StoppedMessageNamesTheLogAndTheCodeIsLogged) {
  Fixture f;
  f.p.program = [](const std::string&) { return true; };
  // A code with its top bit set must be logged as an unsigned hexadecimal number, not as a
  // negative one.
  f.p.exited = 0xC0000005ul;
  EXPECT_EQ(f.host.run(false), host::kErrReportString);
  EXPECT_NE(f.log().find("the app ended with code 0xc0000005 and no result\r\n"), std::string::npos);
  // The host's error string holds 254 bytes at most; the log has the whole message.
  const std::string whole =
      "the Lumaquill app stopped before it returned the photo. Try again; if it keeps happening, send " +
      (f.plugin / "filter.log").string() + " to support@lumaquill.app.";
  // When the text is shorter than 254 bytes, substr gives all of it, so the check holds for a
  // temporary path of any length.
  EXPECT_EQ(f.host.error_text(), whole.substr(0, 254));
  EXPECT_NE(f.log().find("error: " + whole + "\r\n"), std::string::npos);
}

TEST(Run, WithoutErrorStringAMessageBoxIsShown) {
  Fixture f;
  f.host.offer_error_string = false;
  f.answer(R"({"status":"failed","error":"boom"})");
  // Without an error string the result is the code for a cancel, not the one that announces a
  // string, and the text is shown in the plug-in's own box instead.
  EXPECT_EQ(f.host.run(false), host::kUserCanceledErr);
  ASSERT_EQ(f.p.messages.size(), 1u);
  EXPECT_EQ(f.p.messages[0], "Lumaquill|Lumaquill: boom");
}

// The two runs belong together. The first fails for want of a picture but leaves its edit in the
// plug-in's data; the second succeeds with an edit that is not base64, so the edit recorded at its
// end must still be the one from the first.
TEST(Run, EditOfAnUnusableResultIsKeptAndABadEditIsIgnored) {
  Fixture f;
  const std::string edit = b64(R"({"effects":[]})");
  f.answer(R"({"status":"applied","editB64":")" + edit + "\"}");  // no output.tif
  EXPECT_EQ(f.host.run(false), host::kErrReportString);
  EXPECT_EQ(reinterpret_cast<FilterPluginData*>(f.host.data)->edit, edit);
  f.answer(R"({"status":"applied","editB64":"has space"})", inverted);
  EXPECT_EQ(f.host.run(false), 0);
  EXPECT_EQ(f.host.recorded_edit, edit);
}

TEST(Run, KeepMarkerKeepsTheFolderOnlyWhenItIsAFile) {
  for (const bool as_file : {true, false}) {
    Fixture f;
    fs::create_directory(f.plugin);
    // The folder is made before the run to hold the marker, so it needs the private rights that
    // the plug-in demands of an existing folder.
    fs::permissions(f.plugin, fs::perms::owner_all);
    if (as_file) write_text(f.plugin / "keep", "");
    else fs::create_directory(f.plugin / "keep");
    f.answer(R"({"status":"applied"})", inverted);
    EXPECT_EQ(f.host.run(false), 0);
    EXPECT_EQ(fs::exists(f.job() / "output.tif"), as_file);
    // A kept folder is private to the user.
    if (as_file) {
      // The mask leaves only the read, write and execute bits, which must be exactly those of the
      // owner.
      EXPECT_EQ(fs::status(f.job()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
}

TEST(Run, SilentRunMirrorsTheProgressFile) {
  Fixture f;
  // A valid recorded edit makes the run silent, and only a silent run reports progress to the
  // host.
  f.host.descriptor_edits = {b64(R"({"effects":[]})")};
  f.p.program = [](const std::string&) { return true; };
  // The program changes its files from one poll to the next. The null value at poll 2 counts as 0,
  // and the 1.5 at poll 3 lies outside the range and is dropped.
  f.p.on_sleep = [&f](int poll) {
    if (poll == 1) write_text(f.job() / "done.progress", R"({"stage":"render","value":0.475})");
    if (poll == 2) write_text(f.job() / "done.progress", R"({"stage":"prepare","value":null})");
    if (poll == 3) write_text(f.job() / "done.progress", R"({"stage":"render","value":1.5})");
    if (poll == 4) {
      write_text(f.job() / "output.tif", inverted(f.job()));
      write_text(f.job() / "done.json", R"({"status":"applied"})");
    }
  };
  EXPECT_EQ(f.host.run(false), 0);
  // One band makes three parts: reading, rendering, writing. During the wait each part counts as
  // 1000, so 0.475 becomes 1000 + 475 of 3000 and the null gives 1000, a step back that is passed
  // on as it is. Nothing stands for the 1.5.
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{1, 3}, {1475, 3000}, {1000, 3000}, {3, 3}};
  EXPECT_EQ(f.host.progress, expected);
}

// A 16-bit layer this wide gets one row per band: two bands for two rows, read and written with
// progress in a silent run.
TEST(Run, WideLayerTravelsInBands) {
  // Two rows would take 2 * 1,398,102 * 6 = 16,777,224 bytes, 8 more than 16 MiB, so this is the
  // narrowest 16-bit layer with one row per band.
  Fixture f(16, 1'398'102, 2);
  // The width does not fit the 16-bit coordinates, whose limit is 32767, so the host has to offer
  // the 32-bit ones.
  f.host.offer_32bit = true;
  f.host.descriptor_edits = {b64(R"({"effects":[]})")};
  f.answer(R"({"status":"applied"})", inverted);
  const auto before = f.host.layer;
  EXPECT_EQ(f.host.run(false), 0);
  ASSERT_EQ(f.host.in_requests.size(), 4u);  // two reads, then two writes
  EXPECT_EQ(f.host.in_requests[0].top, 0);
  EXPECT_EQ(f.host.in_requests[0].bottom, 1);
  EXPECT_EQ(f.host.in_requests[1].top, 1);
  EXPECT_EQ(f.host.in_requests[1].bottom, 2);
  // The host logs an input and an output rectangle for each request, so the two writes have the
  // indexes 2 and 3, behind the reads.
  EXPECT_EQ(f.host.out_requests[2].top, 0);
  EXPECT_EQ(f.host.out_requests[3].bottom, 2);
  // Two bands make six steps: the reads are 1 and 2, the writes 5 and 6. Steps 3 and 4 belong to
  // the rendering, for which no progress file was written here.
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{1, 6}, {2, 6}, {5, 6}, {6, 6}};
  EXPECT_EQ(f.host.progress, expected);
  // Mismatches are counted and checked once, since the layer has 8,388,612 samples and a failure
  // for each would flood the report.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    wrong += f.host.layer[i] != to_host16(static_cast<std::uint16_t>(65535 - from_host16(before[i])));
  EXPECT_EQ(wrong, 0u);
}

TEST(Run, JobFolderSwappedForALinkDuringTheWait) {
  Fixture f;
  fs::create_directory(f.dir.path() / "other");
  f.p.program = [](const std::string&) { return true; };
  f.host.abort_after_polls = 3;
  f.p.on_sleep = [&f](int poll) {
    if (poll != 1) return;
    // From here on the path of the job folder leads to "other", where a result with "applied" is
    // waiting. A plug-in that looked it up by path would take that result and not end with the
    // cancel expected below.
    fs::rename(f.job(), f.dir.path() / "moved");
    fs::create_directory_symlink(f.dir.path() / "other", f.job());
    write_text(f.dir.path() / "other" / "done.json", R"({"status":"applied"})");
  };
  EXPECT_EQ(f.host.run(false), host::kUserCanceledErr);
  // Our own folder was emptied where it went; the link and its target are untouched.
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "moved"));
  EXPECT_TRUE(fs::is_symlink(f.job()));
  EXPECT_TRUE(fs::exists(f.dir.path() / "other" / "done.json"));
}

}  // namespace
}  // namespace lq::psfilter
