/*
 * Asks a release service whether a newer version exists and turns the outcome into JSON.
 * check_update drives the path: fetch_latest_release downloads the answer with libcurl into a
 * bounded buffer, parse_release checks its fields, and newer_release compares its version with the
 * running one. Errors travel as text up to check_update, which drops them, so its caller sees a
 * failed check and an up-to-date program alike as an empty optional.
 */
#include "lq/app/info/update_check.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "lq/app/platform/folders.h"
#include "lq/app/platform/install_kind.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/text.h"
#include "lq/core/json.h"

namespace lq::app {
namespace {

constexpr const char* kUpdateServiceUrl = "https://lumaquill.app/api/releases/latest";
constexpr std::size_t kAnswerLimit = 1 << 20;
constexpr long kConnectSeconds = 10;
constexpr long kTotalSeconds = 30;

// Reads one number of a version, with one leading '+' allowed. The digit test comes first, so what
// from_chars can still refuse is a value too large: 4294967295 passes and 4294967296 gives
// nullopt.
std::optional<std::uint32_t> version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

struct Answer {
  std::string body;
  bool too_long = false;
};

// libcurl's write callback, which may run many times for one answer. Returning fewer bytes than
// were offered makes libcurl abort with a write error, and too_long records that the limit was the
// cause. A body of exactly kAnswerLimit bytes is still accepted.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  if (answer->body.size() + n > kAnswerLimit) {
    answer->too_long = true;
    return 0;  // ends the transfer
  }
  answer->body.append(data, n);
  return n;
}

// Global set-up must be done before the first handle is made; call_once keeps that to a single run
// when several threads check at once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t dot = text.find('.');
    const bool last = k == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = version_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[k] = *part;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::optional<UpdateInfo> newer_release(const UpdateInfo& offered, std::string_view running) {
  const auto theirs = parse_version(offered.version);
  const auto ours = parse_version(running);
  // A version that cannot be parsed on either side counts as no update, and so does an equal one.
  if (!theirs || !ours || !(*theirs > *ours)) return std::nullopt;
  return offered;
}

std::string update_service_url() {
  const char* url = std::getenv("LQ_UPDATE_URL");
  // An environment variable that is set but empty counts as unset.
  return url && *url ? std::string(url) : std::string(kUpdateServiceUrl);
}

std::expected<UpdateInfo, std::string> parse_release(std::string_view body) {
  auto json = parse_json_strict(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected("the answer is not an object");
  const auto version = json->find("version");
  const auto notes = json->find("notes");
  if (version == json->end() || !version->is_string() || notes == json->end() || !notes->is_string())
    return std::unexpected("the answer has no version or notes");
  UpdateInfo info{version->get<std::string>(), notes->get<std::string>(), std::nullopt};
  // The date may be missing or null, and info.date then stays empty; a date of another type
  // rejects the whole answer.
  if (const auto date = json->find("date"); date != json->end() && !date->is_null()) {
    if (!date->is_string()) return std::unexpected("the answer's date is not text");
    info.date = date->get<std::string>();
  }
  return info;
}

std::expected<UpdateInfo, std::string> fetch_latest_release(const std::string& url) {
  // c_str() below would end the address at an embedded null character, so such a string is refused
  // whole.
  if (url.find('\0') != std::string::npos) return std::unexpected("bad address");
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("no transfer handle");
  Answer answer;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so the protocol limit has to be set for them as well as for the first
  // address.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("LQ_UPDATE_CA_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalSeconds);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Makes HTTP statuses of 400 and above a transfer error, so that an error page does not reach
  // parse_release.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kAnswerLimit));
  curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("Lumaquill/") + kProductVersion).c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(h);
  // Tested before rc, because stopping in collect also makes rc an error, with a less telling
  // text.
  if (answer.too_long) return std::unexpected("the answer is too long");
  if (rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
  return parse_release(answer.body);
}

std::optional<UpdateInfo> check_update() {
  // A store installation returns before any request is made.
  if (installed_from_store()) return std::nullopt;
  auto offered = fetch_latest_release(update_service_url());
  if (!offered) return std::nullopt;
  return newer_release(*offered, kProductVersion);
}

std::string update_info_json(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  JsonWriter w;
  w.begin_object().key("version").string(info->version).key("notes").string(info->notes).key("date");
  w.optional_string(info->date).end_object();
  return w.take();
}

}  // namespace lq::app
