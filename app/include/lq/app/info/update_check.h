#pragma once
// Whether a newer release of the editor is offered than the one running.
#include <cstdint>
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lq::app {

// The offered release, as the update service gave it.
struct UpdateInfo {
  std::string version;
  std::string notes;
  std::optional<std::string> date;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// "1.2.3", trimmed, leading "v"s dropped; each part digits with at most one leading "+".
std::optional<Version> parse_version(std::string_view text);

// The offered release when its version is newer than `running`; none otherwise or when either
// is not a version.
std::optional<UpdateInfo> newer_release(const UpdateInfo& offered, std::string_view running);

// The address of the update service: LQ_UPDATE_URL when set, else the maker's.
std::string update_service_url();

// Asks the update service for its latest release: https only (redirects too), certificates and
// host names verified, time-outs on connecting and on the whole request, answers over 1 MiB
// refused. LQ_UPDATE_CA_FILE, when set, names the certificates to trust instead of the system's.
std::expected<UpdateInfo, std::string> fetch_latest_release(const std::string& url);

// Reads the service's answer: {"version": text, "notes": text, "date": text or null}.
std::expected<UpdateInfo, std::string> parse_release(std::string_view body);

// The whole check: none for a store install, a failed request or no newer release.
std::optional<UpdateInfo> check_update();

// `UpdateInfo` as compact JSON (version, notes, date), or null.
std::string update_info_json(const std::optional<UpdateInfo>& info);

}  // namespace lq::app
