// open_image, export_image, full_pixels16 and save_rgba16.
#include "lq/app/commands/documents_and_renders.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lq/app/core/guards.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/lightroom.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/reply/progress.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/startup.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/render/watermark.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// Whole milliseconds, with the rest cut off: 1.9 ms gives 1.
std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Describes the opened document for the reply. The preset is passed in separately because it comes
// from the job file and is not stored in the document here.
std::string document_info_json(const Document& doc, std::uint64_t elapsed_ms, const std::optional<Json>& start_preset) {
  const auto* job = job_link(doc.return_link);
  JsonWriter w;
  w.begin_object();
  w.key("id").unsigned_number(doc.key);
  w.key("name").string(doc.name);
  w.key("path").string(utf8_lossy(doc.path.string()));
  w.key("width").unsigned_number(doc.source->width);
  w.key("height").unsigned_number(doc.source->height);
  w.key("bits").unsigned_number(doc.bits);
  write_elapsed_ms(w, elapsed_ms);
  w.key("colorProfile").string(doc.photo_info.colour.profile_name);
  w.key("colorNote").optional_string(doc.photo_info.colour.note);
  w.key("hasExif").boolean(doc.photo_info.exif.has_value());
  // job_link gives a pointer only for a Photoshop job, so any other link that is present is
  // reported as Lightroom, and no link as null.
  w.key("returnTo");
  if (job) w.string("photoshop");
  else if (doc.return_link) w.string("lightroom");
  else w.null();
  w.key("filter").boolean(job && job->filter);
  write_start_preset(w, start_preset);
  w.end_object();
  return w.take();
}

}  // namespace

void write_start_preset(JsonWriter& w, const std::optional<Json>& preset) {
  w.key("startPreset");
  // nlohmann keeps object members sorted by key and writes non-finite numbers as null.
  if (preset) w.raw(preset->dump(-1, ' ', false, Json::error_handler_t::replace));
  else w.null();
}

void write_elapsed_ms(JsonWriter& w, std::uint64_t elapsed_ms) { w.key("elapsedMs").unsigned_number(elapsed_ms); }

// The system calls take a path up to its first NUL, so a path holding one could pass the checks as
// one file and be opened as another.
std::expected<void, std::string> check_path_argument(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("The path holds a NUL character"));
  return {};
}

// Gives an empty text when the path names no file: "/", "photos/", "." and ".." all do.
// open_image_body logs "?" in that case.
std::string file_name_text(const std::string& path) {
  const fs::path p(path);
  if (!p.has_filename() || p.filename() == ".." || p.filename() == ".") return {};
  return utf8_lossy(p.filename().string());
}

// Opens a photo or a Photoshop job file, works out where the edit should return to, and installs
// the result as the current document. An error before install_document means that no new document
// has been installed, though a waiting filter job has been cancelled by then.
Outcome open_image_body(AppState& state, const std::string& path, bool from_command_line, Clock::time_point start) {
  if (auto ok = check_path_argument(path); !ok) return std::unexpected(ok.error());
  // A filter job still waiting is answered "cancelled" before anything else (an answer that cannot
  // be written is logged).
  if (auto open = require_document(state)) (void)cancel_job(**open);

  // For a job file the picture to decode is the job's input, so this replaces the given path from
  // here on, also as the document's path.
  std::string decode_path = path;
  std::optional<ReturnLink> link;
  std::optional<Json> start_preset;
  if (is_job_file(path)) {
    auto job = read_job_file(path);
    if (!job) return std::unexpected(std::move(job.error()));
    decode_path = job->input.string();
    link = ReturnLink{job->link};
    start_preset = std::move(job->preset);
  }
  auto opened = open_image_task(decode_path);
  // A failure on a job's picture goes through job_open_failure together with the job; for any
  // other photo the open error is returned unchanged.
  if (!opened && job_link(link))
    return std::unexpected(job_open_failure(job_link(link)->job, decode_path, std::move(opened.error())));
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<std::string> software;
  if (opened->photo.meta.exif) software = exif_software(*opened->photo.meta.exif);
  // The Lightroom test runs only when no job has set a link, so a Photoshop job keeps its own. It
  // weighs the path, the way the photo was opened and the software named in the EXIF data.
  if (!link && is_lightroom_edit_copy(decode_path, from_command_line, software)) link = ReturnLink{LightroomLink{}};

  const std::string file = file_name_text(decode_path);
  std::string note;
  if (job_link(link)) note = " — editing for Photoshop";
  else if (link) note = " — editing for Lightroom (Apply & Return writes over this copy)";
  else if (from_command_line)
    note = fmt::format(" — opened by another program, not recognised as a Lightroom edit copy (software: {}): Save As",
                       software.value_or("none"));
  log_line(fmt::format("[open] {}{}", file.empty() ? "?" : file, note));

  const std::uint64_t elapsed = ms_since(start);
  // Taken only after the photo has opened, so a failed open uses up no key.
  const std::uint32_t key = take_document_key(state);
  // Copied out of the link now, because the link is moved into the document by the next statement.
  std::string name = job_link(link) ? job_link(link)->document : file;
  auto doc = new_document(key, std::move(name), decode_path, opened->photo.bits, std::move(opened->photo.meta),
                          std::move(opened->photo.image), std::move(opened->proxy), std::move(link), elapsed);
  DocumentHandle handle = doc;
  if (auto ok = install_document(state, handle); !ok) return std::unexpected(ok.error());
  raise_main_window(job_link(handle->return_link) != nullptr);
  return JsonText{document_info_json(*handle, elapsed, start_preset)};
}

// Hands out a copy, so that a long export or save need not hold the lock while the stored
// watermark changes. If the lock cannot be had, the answer is the same as for no watermark.
std::optional<Watermark> copy_stored_watermark(AppState& state) {
  auto lock = state.watermark.lock();
  if (!lock) return std::nullopt;
  return *lock;
}

// Compares device and inode instead of path texts, so another spelling, a symbolic link or a hard
// link to the original is recognised. A target that does not exist yet passes, as there is nothing
// to overwrite.
std::expected<void, std::string> refuse_own_file(const Document& doc, const std::string& path) {
  struct stat target {
  }, own{};
  if (::stat(path.c_str(), &target) != 0 || ::stat(doc.path.c_str(), &own) != 0) return {};
  if (target.st_dev == own.st_dev && target.st_ino == own.st_ino)
    return std::unexpected(std::string("Lumaquill does not overwrite the original photo"));
  return {};
}

// For example "Saved a.jpg (6000×4000) in 1.2s": the file name alone, with the seconds to one
// decimal.
std::string saved_text(const std::string& path, std::uint64_t width, std::uint64_t height, double seconds) {
  return fmt::format("Saved {} ({}×{}) in {:.1f}s", file_name_text(path), width, height, seconds);
}

// Renders the steps at full size and writes the result to the path. With a watermark, the render,
// the stamping and the write run one after another. Without one, render_and_write drives the
// render and passes it a rows_done callback, through which the writer learns which rows are
// finished.
Outcome export_image_task(const Document& doc, AiState* ai, bool gpu_allowed, std::span<const lq::core::StepDto> steps,
                          const std::optional<Watermark>& watermark, const std::string& path,
                          std::shared_ptr<ProgressSender> progress) {
  const auto start = Clock::now();
  StageCallback report = progress ? report_export_progress(progress) : StageCallback();
  // report is empty when nobody listens for progress. This wrapper tests it on each call, so the
  // render can be given a callback either way.
  const StageProgressFn stage = [&](std::string_view name, std::size_t step, std::size_t n, std::string_view effect) {
    if (report) report(name, step, n, effect);
  };
  double render_s = 0.0;
  // Marks the end of rendering: it stores the time so far and announces the "encode" stage. The
  // log line counts the rest of the total as writing, so the watermark's time falls under
  // rendering.
  const auto rendered = [&] {
    render_s = seconds_since(start);
    if (progress) (void)send_stage_progress(*progress, StageProgress{"encode", 0, 0, ""});
  };
  const auto W = static_cast<std::uint32_t>(doc.source->width), H = static_cast<std::uint32_t>(doc.source->height);
  // Left unset: the tiles write every sample, in parallel, so the pages are first touched there.
  lq::Samples16 pixels(lq::checked_mul(doc.source->width, doc.source->height, 3));
  if (watermark) {
    // A watermark needs the whole picture first.
    if (auto ok = render_full_size_into(doc, steps, ai, gpu_allowed, stage, pixels, {}); !ok)
      return std::unexpected(std::move(ok.error()));
    if (auto ok = apply_watermark(pixels, W, H, *watermark); !ok) return std::unexpected(ok.error());
    rendered();
    if (auto ok = write_photo_in_place(path, W, H, pixels, doc.bits, doc.photo_info); !ok)
      return std::unexpected(ok.error());
  } else if (auto ok = render_and_write(
                 path, W, H, pixels, doc.bits, doc.photo_info,
                 [&](const RowsDoneFn& rows_done) {
                   return render_full_size_into(doc, steps, ai, gpu_allowed, stage, pixels, rows_done);
                 },
                 rendered);
             !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The result's block would otherwise stay in the buffer pool until the next render.
  lq::Samples16().swap(pixels);
  // Comes after the swap, because the block has to be handed back to the pool before it can be
  // released from there.
  lq::release_large_blocks();
  const double total = seconds_since(start);
  log_line(fmt::format("[export] {}x{}: render {:.2f}s, write {:.2f}s", W, H, render_s, total - render_s));
  return JsonText{json_string(saved_text(path, W, H, seconds_since(start)))};
}

// Replies with the source pixels, without any edit steps, widened from three to four 16-bit
// channels, so a pixel grows from 6 to 8 bytes. Samples are written low byte first whatever the
// machine's own order: 0x1234 becomes 0x34, 0x12. save_rgba16_task reads the same layout back.
Outcome full_pixels16_task(const Document& doc) {
  const auto& src = *doc.source;
  const std::size_t n = src.width * src.height;
  std::vector<std::uint8_t> bytes(lq::checked_mul(n, 8));
  // Each row writes only its own stretch of the buffer, so the rows can run in parallel without a
  // lock.
  lq::par::for_rows(src.height, [&](std::size_t y) {
    const std::uint16_t* s = src.pixels.data() + y * src.width * 3;
    std::uint8_t* d = bytes.data() + y * src.width * 8;
    for (std::size_t x = 0; x < src.width; ++x, s += 3, d += 8) {
      for (int c = 0; c < 3; ++c) {
        d[2 * c] = static_cast<std::uint8_t>(s[c]);
        d[2 * c + 1] = static_cast<std::uint8_t>(s[c] >> 8);
      }
      // Both alpha bytes are set to 0xFF, which is full opacity at 16 bits.
      d[6] = d[7] = 0xFF;
    }
  });
  return pack_pixels(static_cast<std::uint32_t>(src.width), static_cast<std::uint32_t>(src.height), bytes);
}

// Accepts decimal digits with at most one leading "+": "+12" gives 12, while "", "+", "-1" and "
// 12" give nothing.
std::optional<std::uint64_t> parse_unsigned_header(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses a number beyond 64 bits instead of letting it wrap. For 18446744073709551616 the
    // last multiplication still fits, and adding the final 6 overflows.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Checks the path, width and height headers in that order and reports the first one that fails.
// The names are looked up in lower case, so the map's keys must be lower case as well.
std::expected<Rgba16Request, std::string> read_rgba16_request(const std::map<std::string, std::string>& headers,
                                                              std::size_t body_size) {
  auto header = [&](const char* name) -> std::expected<std::string, std::string> {
    auto it = headers.find(name);
    const auto missing = std::unexpected(fmt::format("Missing header {}", name));
    if (it == headers.end()) return missing;
    // A value with anything but printable ASCII or a tab counts as missing. A path with other
    // characters has to arrive percent-encoded and is decoded at the end.
    for (char c : it->second)
      if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return missing;
    return it->second;
  };
  auto path = header("x-path");
  if (!path) return std::unexpected(path.error());
  auto wtext = header("x-width");
  if (!wtext) return std::unexpected(wtext.error());
  const auto w = parse_unsigned_header(*wtext);
  if (!w) return std::unexpected(std::string("Bad width"));
  auto htext = header("x-height");
  if (!htext) return std::unexpected(htext.error());
  const auto h = parse_unsigned_header(*htext);
  if (!h) return std::unexpected(std::string("Bad height"));
  std::uint64_t need = 0;
  // The body must hold exactly 8 bytes per pixel: 100 by 50 needs 40,000. The 32-bit limits are
  // tested on their own because a zero side makes the product 0, and an oversized other side would
  // then match an empty body and be cut by the casts below.
  if (__builtin_mul_overflow(*w, *h, &need) || __builtin_mul_overflow(need, 8, &need) || need != body_size ||
      *w > 0xFFFFFFFFull || *h > 0xFFFFFFFFull)
    return std::unexpected(std::string("Pixel data does not match the image size"));
  Rgba16Request req;
  req.path = percent_decode(*path);
  req.width = static_cast<std::uint32_t>(*w);
  req.height = static_cast<std::uint32_t>(*h);
  return req;
}

// Turns the little-endian RGBA bytes back into 16-bit RGB, dropping alpha, and writes them with
// the document's bit depth and photo information. The body must hold width × height × 8 bytes,
// which read_rgba16_request has checked; it is not tested again here.
Outcome save_rgba16_task(const Document& doc, const Rgba16Request& req, std::span<const std::uint8_t> body,
                         const std::optional<Watermark>& watermark) {
  const auto start = Clock::now();
  const std::size_t n = std::size_t{req.width} * req.height;
  std::vector<std::uint16_t> samples(lq::checked_mul(n, 3));
  // The chunks cover separate pixel ranges, so they fill the samples in parallel without sharing
  // any element.
  lq::par::for_chunks(n, 1 << 14, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (int c = 0; c < 3; ++c)
        samples[i * 3 + c] = static_cast<std::uint16_t>(body[i * 8 + 2 * c] | (body[i * 8 + 2 * c + 1] << 8));
  });
  if (watermark)
    if (auto ok = apply_watermark(samples, req.width, req.height, *watermark); !ok) return std::unexpected(ok.error());
  if (auto ok = write_photo(req.path, req.width, req.height, std::move(samples), doc.bits, doc.photo_info); !ok)
    return std::unexpected(ok.error());
  return JsonText{json_string(saved_text(req.path, req.width, req.height, seconds_since(start)))};
}

}  // namespace lq::app
