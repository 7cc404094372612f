/*
 * Writes the answer to a job that came from Photoshop, here the one for a cancelled job. The JSON
 * goes to a neighbouring file first and is then renamed to job.done, so a reader waiting for that
 * name does not meet a partly written result.
 */
#include "lq/app/job_result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// Takes the path by value, so job.done keeps its own name: "a/job.json" yields "a/job.writing".
fs::path with_extension(fs::path p, const char* ext) { return p.replace_extension(ext); }

std::expected<void, std::string> write_result_text(const PhotoshopJobLink& job, const std::string& json) {
  const fs::path writing = with_extension(job.done, "writing");
  std::error_code ec;
  // A result that could not be written whole leaves no half-written file behind.
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    fs::remove(writing, ec);
    return std::unexpected(std::move(why));
  };
  {
    std::ofstream out(writing, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::strerror(errno));
    out << json;
    out.flush();
    if (!out) return fail(std::strerror(errno));
  }
  fs::rename(writing, job.done, ec);
  if (ec) return fail(ec.message());
  // Removed only once the result is in place; an error here is ignored, as the answer has already
  // been delivered.
  fs::remove(with_extension(job.done, "progress"), ec);
  return {};
}

}  // namespace

std::expected<void, std::string> write_job_cancelled(const std::optional<ReturnLink>& link) {
  if (!link) return {};
  const auto* job = std::get_if<PhotoshopJobLink>(&*link);
  // No link, or a link of another kind, counts as success with nothing written.
  if (!job) return {};
  return write_result_text(*job, R"({"status":"cancelled"})");
}

bool answer_job_cancelled(const Document& doc) {
  // The link is tested first, so a document without one makes no claim.
  if (!doc.return_link || !claim_answer(doc)) return false;
  (void)write_job_cancelled(doc.return_link);
  return true;
}

}  // namespace lq::app
