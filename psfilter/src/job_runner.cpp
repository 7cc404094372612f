// The job runner: layer out, desktop program, result back.
#include "lq/psfilter/job_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "lq/psfilter/entry.h"
#include "lq/psfilter/filter_log.h"
#include "lq/psfilter/job_folder.h"
#include "lq/psfilter/job_text.h"
#include "lq/psfilter/job_tiff.h"
#include "lq/psfilter/run_state.h"
#include "lq/psfilter/shared/base64.h"
#include "lq/psfilter/wait_note.h"

namespace lq::psfilter {
namespace {

// Upper limit of 16 MiB for the packed samples of one band, unless a single row is already larger.
constexpr std::int64_t kBandBytes = 16'777'216;

// Rows of band i in the host's coordinates. The last band is cut at the bottom edge, so it may
// hold fewer rows than the others.
Rect band_rect(const Rect& f, const BandGeometry& g, std::int64_t i) {
  return {f.left, f.top + i * g.rows_per_band, f.right, std::min(f.top + (i + 1) * g.rows_per_band, f.bottom)};
}

// Turns one row of three-sample pixels from the host's range into the job's 16-bit range. The
// 16-bit samples go through memcpy because src is a plain byte pointer with no promise of
// alignment.
void read_row(const std::uint8_t* src, bool sixteen, std::int64_t w, std::uint16_t* dst) {
  if (sixteen) {
    for (std::int64_t i = 0; i < w * 3; ++i) {
      std::uint16_t v;
      std::memcpy(&v, src + 2 * i, 2);
      dst[i] = from_host16(v);
    }
  } else {
    for (std::int64_t i = 0; i < w * 3; ++i) dst[i] = from_host8(src[i]);
  }
}

// The way back of read_row, with the same three samples per pixel and the same care for alignment.
void write_row(const std::uint16_t* src, bool sixteen, std::int64_t w, std::uint8_t* dst) {
  if (sixteen) {
    for (std::int64_t i = 0; i < w * 3; ++i) {
      const std::uint16_t v = to_host16(src[i]);
      std::memcpy(dst + 2 * i, &v, 2);
    }
  } else {
    for (std::int64_t i = 0; i < w * 3; ++i) dst[i] = to_host8(src[i]);
  }
}

// What the run holds until it ends, released in the clean-up.
struct Run {
  // The destructor covers each way out of run_filter_job, including early returns and exceptions.
  // On the normal path the note has been closed before, so close_wait_note has to accept a second
  // call.
  WaitNote note;
  std::int64_t process = 0;
  ~Run() {
    close_wait_note(note);
    if (process != 0) platform().close_process(process);
  }
};

std::string stopped_message() {
  return "the Lumaquill app stopped before it returned the photo. Try again; if it keeps happening, send " +
         log_path_text() + " to " + kSupportAddress + ".";
}

enum class WaitEnd { Result, Cancelled, Stopped };

// Polls until the result file appears, the user cancels or the app ends with an error. There is no
// time limit. It leaves the job folder alone; the caller deletes it according to the outcome.
WaitEnd wait_for_result(HostAdapter& host, const JobFolder& job, Run& run, bool silent) {
  Platform& p = platform();
  while (true) {
    // Looked at first in each round, so a result that is already there wins over a cancel or an
    // exit seen in the same round.
    if (job.has_file("done.json")) return WaitEnd::Result;
    if (run.note.window) p.pump_note_messages();
    if (host.aborted()) return WaitEnd::Cancelled;
    if (run.process != 0) {
      // Only a non-zero code ends the wait. After an exit with code 0 the loop goes on looking for
      // the result.
      if (const auto code = p.exit_code(run.process); code && *code != 0) {
        // The app may have written its result just before it ended, so the folder gets a second
        // look after a short pause.
        p.sleep_ms(300);
        if (job.has_file("done.json")) return WaitEnd::Result;
        filter_log("the app ended with code 0x%lx and no result", *code);
        return WaitEnd::Stopped;
      }
    }
    if (silent) {
      if (const auto text = job.read_whole_file("done.progress")) {
        // The wait fills the middle third of the progress bar: a value of 0.5 gives 1500 of 3000.
        // Reading the bands fills the first third and writing them back the last. The range test
        // also turns away a NaN, which floor and the cast could not handle.
        if (const auto v = progress_value(*text); v && *v >= 0 && *v <= 1)
          host.progress(1000 + static_cast<std::int32_t>(std::floor(1000 * *v)), 3000);
      }
    }
    p.sleep_ms(silent ? 200 : 100);
  }
}

}  // namespace

// Splits the image into bands of whole rows. With 4000 pixels of width at depth 16 a row takes
// 24000 bytes, so 699 rows fit in a band. A height of 3000 then needs 5 bands, the last with 204
// rows. Both directions use this function and so cut the image alike.
BandGeometry band_geometry(std::int64_t width, std::int64_t height, int depth) {
  BandGeometry g;
  g.bytes_per_sample = depth == 16 ? 2 : 1;
  // A width below 1 counts as 1, which keeps the division below from dividing by zero.
  const std::int64_t row = g.bytes_per_sample * std::max<std::int64_t>(width, 1) * 3;
  // A row larger than the whole budget still gets a band of its own; zero rows would break the
  // band count.
  g.rows_per_band = std::max<std::int64_t>(1, kBandBytes / row);
  g.bands = height > 0 ? (height + g.rows_per_band - 1) / g.rows_per_band : 0;
  return g;
}

// Hands the pixels to the host band by band. They must hold w * h * 3 samples and match the host's
// filter rectangle. On false the result code is already set, so the caller has nothing left to
// report.
bool write_back_bands(std::int64_t w, std::int64_t h, std::span<const std::uint16_t> pixels) {
  HostAdapter& host = *run_state().host;
  const bool silent = run_state().silent;
  const Rect f = host.filter_rect();
  host.set_planes_rgb();
  const BandGeometry g = band_geometry(w, h, host.depth());
  const bool sixteen = g.bytes_per_sample == 2;
  for (std::int64_t i = 0; i < g.bands; ++i) {
    // The input and mask rectangles are emptied before each advance so that the host is asked for
    // the output buffer alone.
    host.set_in_rect({});
    host.set_mask_rect({});
    host.set_out_rect(band_rect(f, g, i));
    const std::int16_t code = host.advance_state();
    set_result(code);
    if (code != 0) {
      filter_log("advanceState (write band %d) returned %d", static_cast<int>(i), code);
      return false;
    }
    // The host's rows may be longer than the packed samples, never shorter. The copy below
    // therefore steps by out_row_bytes and not by the width.
    if (!host.out_data() || host.out_row_bytes() < g.bytes_per_sample * w * 3) {
      filter_log("write band %d: no data (rowBytes %d)", static_cast<int>(i), static_cast<int>(host.out_row_bytes()));
      report_filter_error("Photoshop did not take the result.");
      return false;
    }
    const Rect b = band_rect(f, g, i);
    for (std::int64_t k = 0; k < b.bottom - b.top; ++k)
      write_row(pixels.data() + (i * g.rows_per_band + k) * w * 3, sixteen, w,
                host.out_data() + k * host.out_row_bytes());
    // Continues at two thirds: with 5 bands the first one reports 11 of 15 and the last 15 of 15.
    if (silent) host.progress(static_cast<std::int32_t>(2 * g.bands + i + 1), static_cast<std::int32_t>(3 * g.bands));
  }
  host.set_all_rects_empty();
  return true;
}

// Runs one job from start to end: reads the layer in bands, writes it with a job file into a new
// folder, opens the app, waits, and writes the result back. Each failure sets a result code before
// it returns. Once the job folder exists, the failure branches delete it first, because the
// JobFolder destructor closes only the descriptor.
void run_filter_job(FilterPluginData& data, bool silent) {
  RunState& state = run_state();
  HostAdapter& host = *state.host;
  Platform& p = platform();
  state.silent = silent;
  Run run;

  const Rect f = host.filter_rect();
  const std::int64_t w = f.right - f.left, h = f.bottom - f.top;
  if (w < 1 || h < 1) return report_filter_error("there is nothing to filter.");

  // Sizes beyond memory end the call like any other failed allocation.
  if (static_cast<unsigned __int128>(w) * static_cast<unsigned __int128>(h) * 6 >
      static_cast<unsigned __int128>(PTRDIFF_MAX))
    throw std::bad_alloc();
  // The product cannot overflow here: the check above holds six bytes per pixel within
  // PTRDIFF_MAX.
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w * h * 3));
  const BandGeometry g = band_geometry(w, h, host.depth());
  const bool sixteen = g.bytes_per_sample == 2;
  host.set_planes_rgb();
  host.set_full_rates();
  for (std::int64_t i = 0; i < g.bands; ++i) {
    host.set_in_rect(band_rect(f, g, i));
    host.set_out_rect({});
    host.set_mask_rect({});
    const std::int16_t code = host.advance_state();
    // Stored before the test, so a host error or cancel becomes the result of the call without a
    // message of its own.
    set_result(code);
    if (code != 0) {
      filter_log("advanceState (read band %d) returned %d", static_cast<int>(i), code);
      return;
    }
    if (!host.in_data() || host.in_row_bytes() < g.bytes_per_sample * w * 3) {
      filter_log("read band %d: no data (rowBytes %d)", static_cast<int>(i), static_cast<int>(host.in_row_bytes()));
      return report_filter_error("Photoshop did not hand over the pixels.");
    }
    const Rect b = band_rect(f, g, i);
    for (std::int64_t k = 0; k < b.bottom - b.top; ++k)
      read_row(host.in_data() + k * host.in_row_bytes(), sixteen, w, pixels.data() + (i * g.rows_per_band + k) * w * 3);
    if (silent) host.progress(static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(3 * g.bands));
  }
  filter_log("read %lldx%lld, mean %s", static_cast<long long>(w), static_cast<long long>(h),
             rgb_mean_text(pixels).c_str());

  const auto folder = plugin_folder();
  if (!folder) return report_filter_error("there is no temporary folder.");
  // Process id and tick count keep the folders of different processes and of successive runs
  // apart.
  const std::string job_path = *folder + "/filter-" + std::to_string(p.process_id()) + "-" +
                               std::to_string(p.tick_count());
  // The plug-in folder must be ours and private before anything is made in it.
  std::optional<JobFolder> job;
  if (p.make_private_folder(*folder, false) && p.make_private_folder(job_path, true)) job = JobFolder::open(job_path);
  if (!job) return report_filter_error("Lumaquill could not make its temporary folder.");

  const std::vector<std::uint8_t> profile = host.icc_profile();
  const bool written = job->write_file("input.tif",
                                       [&](const auto& sink) { return write_job_tiff(sink, w, h, pixels, profile); });
  if (!written) {
    job->delete_job_folder();
    return report_filter_error(
        "Lumaquill could not write the photo for the app (disk full, or the image is too large).");
  }
  // Swapping with an empty vector gives the memory back, which clear() would not do. The app works
  // on the file meanwhile, and read_result_tiff allocates the pixels anew.
  std::vector<std::uint16_t>().swap(pixels);

  const std::string text = build_job_text(silent, job->file("input.tif"), job->file("output.tif"),
                                          job->file("done.json"), data.edit);
  // The job file comes after the photo, so the input it names is complete by the time the app
  // opens it.
  if (!job->write_whole_file(kJobFileName, text)) {
    job->delete_job_folder();
    return report_filter_error("Lumaquill could not write its job file.");
  }

  const OpenResult opened = p.open_job_file(job->file(kJobFileName), *folder, silent);
  run.process = opened.ok ? opened.process : 0;
  filter_log("opened the job%s: %d (error %lu, process %d)", silent ? " (silent)" : "", opened.ok ? 1 : 0,
             opened.ok ? 0ul : opened.error, run.process != 0 ? 1 : 0);
  if (!opened.ok) {
    job->delete_job_folder();
    return report_filter_error(std::string("the Lumaquill app did not open. Install or repair Lumaquill (") +
                               kMakerAddress + "), then try again.");
  }
  if (!silent) show_wait_note(run.note, run.process);

  switch (wait_for_result(host, *job, run, silent)) {
    case WaitEnd::Cancelled:
      set_result(host::kUserCanceledErr);
      job->delete_job_folder();
      return;
    case WaitEnd::Stopped: job->delete_job_folder(); return report_filter_error(stopped_message());
    case WaitEnd::Result: break;
  }

  close_wait_note(run.note);
  // has_file shows only that done.json exists, not that its text is complete. A text without a
  // status would count as a cancel below.
  p.sleep_ms(50);
  const std::string done = job->read_whole_file("done.json").value_or(std::string());
  filter_log("done: %.80s", done.c_str());
  const std::string status = json_string_field(done, "status");
  if (status == "failed") {
    job->delete_job_folder();
    std::string error = json_string_field(done, "error");
    if (error.empty()) error = "Lumaquill could not render the edit.";
    return report_filter_error(error);
  }
  // A missing or unknown status, including an unreadable done.json, ends as a cancel without a
  // message.
  if (status != "applied") {
    job->delete_job_folder();
    set_result(host::kUserCanceledErr);
    return;
  }
  // The stored edit is replaced only by a valid Base64 text; otherwise the former one stays.
  if (std::string edit = json_string_field(done, "editB64"); is_base64_text(edit)) data.edit = std::move(edit);
  const auto output = job->read_whole_file("output.tif");
  if (!output ||
      !read_result_tiff({reinterpret_cast<const std::uint8_t*>(output->data()), output->size()}, w, h, pixels)) {
    job->delete_job_folder();
    return report_filter_error("Lumaquill sent back a result Photoshop cannot use.");
  }
  filter_log("result mean %s", rgb_mean_text(pixels).c_str());
  // A file named keep in the plug-in folder leaves the job folder standing for inspection.
  // Deleting it before the write-back loses nothing, as the pixels are in memory by now.
  if (!file_exists(*folder + "/keep")) job->delete_job_folder();
  if (write_back_bands(w, h, pixels)) filter_log("written back");
}

}  // namespace lq::psfilter
