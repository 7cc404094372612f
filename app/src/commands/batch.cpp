// batch_list_folder, batch_open and batch_save.
#include "lq/app/commands/batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "lq/app/commands/analysis.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/host/job_file.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/startup.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/render/watermark.h"
#include "lq/core/files/write.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// The stem and extension of a file name as the batch names them: the extension is the text
// after the last "."; none for "..", a name without "." and a name whose only "." leads.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  // "a.tar.gz" gives "a.tar" and "gz", and "photo." gives an empty extension rather than none.
  // ".jpg" is all stem, so photo_extension turns it down.
  const std::size_t dot = name.find_last_of('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool photo_extension(const std::string& name) {
  auto [stem, ext] = split_name(name);
  if (!ext) return false;
  const std::string e = lowercase_full(*ext);
  return e == "jpg" || e == "jpeg" || e == "tif" || e == "tiff" || e == "png";
}

// Converting a double outside the target's range is undefined in C++, so the ends are cut off
// first. Writing the test as !(v > 0.0) also sends a value that is not a number to 0. The upper
// limit rounds to 2^64 as a double, so whatever lies below it fits.
std::uint64_t saturate(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// The out pair is width then height, as long_side_rule returns it.
std::string batch_info_json(std::uint64_t w, std::uint64_t h, std::pair<std::uint64_t, std::uint64_t> out,
                            bool portrait) {
  JsonWriter j;
  j.begin_object();
  j.key("width").unsigned_number(w).key("height").unsigned_number(h);
  j.key("outWidth").unsigned_number(out.first).key("outHeight").unsigned_number(out.second);
  j.key("portrait").boolean(portrait);
  j.end_object();
  return j.take();
}

}  // namespace

// Scales the size so that its longer side becomes L, and never enlarges: no L, an L below 16 or
// one not below the longer side returns the size as it is. 6000 by 4000 with L 3000 has a scale of
// 0.5 and gives 3000 by 2000. Each side is kept at 1 or more: 10000 by 10 with L 16 would round
// its height of 0.016 to 0. An empty picture returns early, so there is no division by zero.
std::pair<std::uint64_t, std::uint64_t> long_side_rule(std::uint64_t W, std::uint64_t H,
                                                       std::optional<std::uint64_t> L) {
  const std::uint64_t M = std::max(W, H);
  if (!L || *L < 16 || *L >= M) return {W, H};
  const double s = static_cast<double>(*L) / static_cast<double>(M);
  return {std::max<std::uint64_t>(1, saturate(lq::round_half_away(static_cast<double>(W) * s))),
          std::max<std::uint64_t>(1, saturate(lq::round_half_away(static_cast<double>(H) * s)))};
}

std::expected<std::vector<std::string>, std::string> batch_list_folder_task(const std::string& folder) {
  // c_str() ends at the first NUL, so without this check opendir would open a different, shorter
  // path than the one asked for.
  if (folder.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("{}: {}", folder, core::os_error_text(EINVAL)));
  // The smart pointer closes the folder on every way out of the function.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::unexpected(fmt::format("{}: {}", folder, core::os_error_text(errno)));
  std::vector<std::pair<std::string, std::string>> found;  // (lower-cased key, path text)
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !photo_extension(name)) continue;
    // A save's temporary (one still being written, or one a killed save left) is no photo.
    if (core::is_writing_temporary(name)) continue;
    const fs::path full = fs::path(folder) / name;
    struct stat st {};
    // stat follows symbolic links, so a link to a photo is listed. Folders, other special files
    // and entries that cannot be examined are skipped without failing the whole list.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string text = utf8_lossy(full.string());
    found.emplace_back(lowercase_full(text), std::move(text));
  }
  // Orders by the bytes of the lower-cased path, a shorter text coming before a longer one that
  // starts with it. Digits are not read as numbers, so "img10.jpg" comes before "img2.jpg". Names
  // that differ only in case compare equal and keep the order in which the folder gave them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const std::size_t n = std::min(a.first.size(), b.first.size());
    const int c = std::memcmp(a.first.data(), b.first.data(), n);
    return c != 0 ? c < 0 : a.first.size() < b.first.size();
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Tries the requested name, then its numbered forms, and returns the one that the temporary file
// took. Trying and taking are one call, take_free_name, rather than a test here followed by a
// separate rename.
std::expected<std::string, std::string> unique_output_path(const std::string& requested, const std::string& temporary) {
  // A numbered name fits the folder as the requested one does, its stem shortened when need be.
  const std::size_t name_max = core::folder_name_limit(fs::path(requested).parent_path().string());
  for (std::uint32_t n = 1; n <= kMaxOutputNumber; ++n) {
    const std::string candidate = n == 1 ? requested : core::numbered_name(requested, n, name_max);
    // There are three outcomes: an error ends the search, true means the name is now ours, and
    // false means it was taken and the next number is tried.
    auto taken = core::take_free_name(temporary, candidate);
    if (!taken) return std::unexpected(fmt::format("{}: {}", candidate, taken.error().message()));
    if (*taken) return candidate;
  }
  return std::unexpected(fmt::format("No free file name for {}: the numbered names up to ({}) are all taken", requested,
                                     kMaxOutputNumber));
}

// Opens a photo into the batch slot, which is separate from the document that open_image_body
// installs, and replies with its size, its planned output size and the portrait flag.
// batch_save_checks later takes the photo out of that slot.
Outcome batch_open_body(AppState& state, const std::string& path, std::optional<std::uint64_t> long_side,
                        bool detect_faces, Clock::time_point start) {
  if (auto ok = check_path_argument(path); !ok) return std::unexpected(ok.error());
  if (is_job_file(path)) return std::unexpected(std::string("Not a photo"));
  auto opened = open_image_task(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Read before the image is moved into the document below.
  const std::uint64_t W = opened->photo.image.width, H = opened->photo.image.height;
  const auto open_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  DocumentHandle doc = new_document(take_document_key(state), file_name_text(path), path, opened->photo.bits,
                                    std::move(opened->photo.meta), std::move(opened->photo.image),
                                    std::move(opened->proxy), std::nullopt, open_ms);
  {
    // Declared before the lock so that it is destroyed after it: the previous batch photo is then
    // let go once the lock is released, not while others wait for it.
    std::optional<DocumentHandle> old;
    auto lock = state.batch_photo.lock();
    if (!lock) return std::unexpected(std::string(kInternalStateError));
    old = std::exchange(*lock, std::optional<DocumentHandle>(doc));
  }
  // A failed face search leaves this false and the photo still opens, since the flag is only extra
  // information.
  bool portrait = false;
  if (detect_faces) {
    auto found = batch_open_task(state.ai.get(), *doc, gpu_allowed(state.gpu.get()));
    portrait = found && *found;
  }
  return JsonText{batch_info_json(W, H, long_side_rule(W, H, long_side), portrait)};
}

// Takes the photo out of the batch slot and fills in what batch_save_task needs from the shared
// state. One open serves one save: even when a later check refuses the job, the photo is gone from
// the slot and batch_open_body must run again.
std::expected<BatchSaveJob, std::string> batch_save_checks(AppState& state, BatchSaveJob job) {
  {
    auto lock = state.batch_photo.lock();
    if (!lock) return std::unexpected(std::string(kInternalStateError));
    if (!lock->has_value()) return std::unexpected(std::string("Batch: no photo"));
    job.photo = std::move(**lock);
    // Moving the handle out leaves the optional still holding a value, so without the reset the
    // next save would pass the has_value test with an emptied handle.
    lock->reset();
  }
  job.ai = state.ai;
  job.gpu_allowed = gpu_allowed(state.gpu.get());
  if (!lq::core::all_steps_supported(job.steps))
    return std::unexpected(std::string("This preset uses a filter the desktop engine does not have yet"));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  // Compares the path texts lower-cased, so an output that differs from the original only in case
  // is refused too.
  if (lowercase_full(job.output) == lowercase_full(job.photo->path.string()))
    return std::unexpected(std::string("Lumaquill does not overwrite the original photo"));
  if (auto ok = check_path_argument(job.output); !ok) return std::unexpected(ok.error());
  return job;
}

// Renders at full size, shrinks to the long side, adds the watermark and writes the file, in that
// order. It works only from the job, which owns its photo, so a new batch photo may be opened
// meanwhile.
Outcome batch_save_task(BatchSaveJob job) {
  const auto start = Clock::now();
  const Document& doc = *job.photo;
  // The photo's own automatic tone renders before every step of the edit.
  if (job.auto_tone) job.steps.insert(job.steps.begin(), auto_tone_step(job.ai.get(), doc, job.gpu_allowed));
  // The batch shows no progress per step, so the stage callback does nothing.
  auto pixels = render_full_size(doc, job.steps, job.ai.get(), job.gpu_allowed,
                                 [](std::string_view, std::size_t, std::size_t, std::string_view) {});
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  const std::uint64_t W = doc.source->width, H = doc.source->height;
  const auto [ow, oh] = long_side_rule(W, H, job.long_side);
  const auto outW = static_cast<std::uint32_t>(ow), outH = static_cast<std::uint32_t>(oh);
  // A view of whichever buffer is current: the render's, or resized_samples after a resize. Both
  // buffers must live until the write is done.
  std::span<std::uint16_t> samples(*pixels);
  std::vector<std::uint16_t> resized_samples;
  if (ow != W || oh != H) {
    auto resized = resize_rgb16(*pixels, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), outW, outH);
    if (!resized) return std::unexpected(std::move(resized.error()));
    resized_samples = std::move(*resized);
    samples = resized_samples;
  }
  // Added after the resize, so the watermark is drawn for the output size and is not scaled down
  // with the picture.
  if (job.watermark)
    if (auto ok = apply_watermark(samples, outW, outH, *job.watermark); !ok) return std::unexpected(ok.error());
  const fs::path out(job.output);
  // A bare file name has no parent path, and there is then no folder to create.
  if (out.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", out.parent_path().string(), ec.message()));
  }
  // The finished file takes the first free name only once it is whole: an interrupted save leaves
  // nothing under a name of the batch.
  std::string chosen;
  core::WritePlacement placement;
  placement.place = [&](const std::string& temporary) -> std::expected<void, std::string> {
    auto name = unique_output_path(job.output, temporary);
    if (!name) return std::unexpected(std::move(name.error()));
    // Keeps the name really used, which may be a numbered one; the log and the reply report it
    // instead of job.output.
    chosen = std::move(*name);
    return {};
  };
  if (auto ok = write_photo_in_place(job.output, outW, outH, samples, doc.bits, doc.photo_info, placement); !ok)
    return std::unexpected(ok.error());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  log_line(fmt::format("[batch] {} → {} ({}x{}) {:.1f}s", doc.name, file_name_text(chosen), outW, outH, seconds));
  return JsonText{json_string(utf8_lossy(chosen))};
}

}  // namespace lq::app
