#include "lq/app/host/job_result.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "lq/app/core/startup.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/reply/json_writer.h"
#include "lq/core/files/write.h"
#include "lq/core/json.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string describe_timing(const Timing& t) {
  return fmt::format("Timing {{ open_ms: {}, render_ms: {}, write_ms: {} }}", t.open_ms, t.render_ms, t.write_ms);
}

JobAnswerFiles job_answer_files(const fs::path& done) {
  JobAnswerFiles files{done, done, done, done};
  files.claim.replace_extension("claim");
  files.result_temporary.replace_extension("writing");
  files.progress.replace_extension("progress");
  files.progress_temporary.replace_extension("progress-writing");
  return files;
}

const PhotoshopJobLink* job_link(const std::optional<ReturnLink>& link) {
  return link ? std::get_if<PhotoshopJobLink>(&*link) : nullptr;
}

std::string job_result_json(const JobResult& r) {
  JsonWriter w;
  w.begin_object().key("status").string(r.status);
  if (r.timing) {
    w.key("timing").begin_object();
    w.key("openMs").unsigned_number(r.timing->open_ms);
    w.key("renderMs").unsigned_number(r.timing->render_ms);
    w.key("writeMs").unsigned_number(r.timing->write_ms);
    w.end_object();
  }
  if (r.layer) w.key("layer").string(*r.layer);
  if (r.edit_b64) w.key("editB64").string(*r.edit_b64);
  if (r.error) w.key("error").string(*r.error);
  w.end_object();
  return w.take();
}

namespace {

// True when the job's result file stands in its folder as a regular file.
bool job_result_exists(const PhotoshopJobLink& link) {
  std::error_code ec;
  return fs::is_regular_file(link.done, ec);
}

// What the claimer's own writers left once its answer stands (write_job_result).
void remove_job_leftovers(const PhotoshopJobLink& link) {
  const JobAnswerFiles files = job_answer_files(link.done);
  (void)::unlink(files.progress.c_str());
  core::remove_leftovers(link.output.string());
  core::remove_leftovers(link.done.string(), files.result_temporary.string());
  core::remove_leftovers(files.progress.string(), files.progress_temporary.string());
}

}  // namespace

std::expected<bool, std::string> claim_job_folder(const PhotoshopJobLink& link) {
  const std::string claim = job_answer_files(link.done).claim.string();
  if (claim.find('\0') != std::string::npos) return std::unexpected(core::os_error_text(EINVAL));
  // A result file with no claim beside it (written before claims were made) answers the job too.
  if (job_result_exists(link)) return false;
  const int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(core::os_error_text(errno));
  }
  ::close(fd);
  return true;
}

bool job_folder_claimed(const PhotoshopJobLink& link) {
  struct stat st {};
  return ::lstat(job_answer_files(link.done).claim.c_str(), &st) == 0 || job_result_exists(link);
}

std::expected<void, std::string> write_job_result(const PhotoshopJobLink* link, const JobResult& result) {
  if (!link) return {};
  const JobAnswerFiles files = job_answer_files(link->done);
  if (auto ok = core::write_bytes_safely(link->done.string(), job_result_json(result),
                                         core::LockFile{.name = files.result_temporary.string(), .durable = true});
      !ok)
    // The host is answered in the system's words alone; only the program's own sentence (another
    // save still holding the lock) names the file.
    return std::unexpected(ok.error().kind == core::FileError::Kind::Busy ? ok.error().message() : ok.error().text);
  remove_job_leftovers(*link);
  return {};
}

std::string job_answer_failure(const fs::path& path, const std::string& error) {
  const std::string name = path.string();
  const core::FileError failed{core::FileError::Kind::Write, name, error, error.find(name) == std::string::npos};
  log_line(fmt::format("[return] {}", failed.message()));
  return error;
}

std::string clean_job_error(std::string_view message) {
  std::string out;
  for (const char32_t c : to_code_points(message)) {
    if (out.size() == 240) break;
    if (c == 0x2013 || c == 0x2014) out += '-';
    else if (c == 0x2018 || c == 0x2019) out += '\'';
    else if (c == 0x201C || c == 0x201D) out += '"';
    else if (c < 32 || c == 127) out += ' ';
    else if (c < 128) out += static_cast<char>(c);
    else out += '?';
  }
  return out;
}

std::optional<std::string> clean_layer_name(std::string_view name) {
  std::u32string kept;
  for (const char32_t c : to_code_points(name)) {
    if (kept.size() == 120) break;
    if (c >= 32 && (c < 127 || c >= 160)) kept += c;
  }
  std::size_t b = 0, e = kept.size();
  while (b < e && unicode_space(kept[b])) ++b;
  while (e > b && unicode_space(kept[e - 1])) --e;
  if (b == e) return std::nullopt;
  return from_code_points(std::u32string_view(kept).substr(b, e - b));
}

std::expected<void, std::string> write_job_failure(const PhotoshopJobLink* link, std::string_view message) {
  JobResult r;
  r.status = "failed";
  r.error = clean_job_error(message);
  return write_job_result(link, r);
}

JobResult applied_job_result(const PhotoshopJobLink* link, const Timing& timing,
                             const std::optional<std::string>& layer, const std::optional<std::string>& edit) {
  JobResult r;
  r.status = "applied";
  r.timing = timing;
  if (layer) r.layer = clean_layer_name(*layer);
  if (edit && link && link->filter) {
    auto parsed = parse_json_strict(*edit);
    if (parsed && parsed->is_object())
      r.edit_b64 = encode_base64({reinterpret_cast<const std::uint8_t*>(edit->data()), edit->size()});
  }
  return r;
}

void write_job_progress(const PhotoshopJobLink* link, std::string_view stage, double value) {
  if (!link || job_result_exists(*link)) return;
  JsonWriter w;
  w.begin_object().key("stage").string(stage).key("value");
  if (std::isnan(value)) {
    w.null();
  } else {
    const double v = std::round(std::clamp(value, 0.0, 1.0) * 1000.0) / 1000.0;
    w.raw(shortest_double(v));
  }
  w.end_object();
  const JobAnswerFiles files = job_answer_files(link->done);
  // A hint: it never waits for another writer of the progress file.
  (void)core::write_bytes_safely(files.progress.string(), w.text(),
                                 core::LockFile{.name = files.progress_temporary.string(),
                                                .durable = false,
                                                .wait = false});
  // An answer written meanwhile may have removed the progress file before this one took its name.
  if (job_result_exists(*link)) (void)::unlink(files.progress.c_str());
}

}  // namespace lq::app
