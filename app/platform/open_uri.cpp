/*
 * Opens addresses with a replaceable opener, or with the desktop's default program when none is
 * set, and turns folders into file addresses. GLib errors are copied into strings and freed here.
 */
#include "lq/app/platform/open_uri.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <system_error>

namespace lq::app {
namespace fs = std::filesystem;

namespace {

std::mutex opener_mutex;
UriOpener opener;

std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "The default program could not be started.";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace

void set_uri_opener(UriOpener replacement) {
  std::lock_guard g(opener_mutex);
  opener = std::move(replacement);
}

std::expected<void, std::string> open_uri(const std::string& uri) {
  // The C string handed to GLib would end at the NUL, so a shorter address than the given one
  // would be opened.
  if (uri.find('\0') != std::string::npos) return std::unexpected("The address holds a NUL character.");
  UriOpener current;
  {
    // The opener is copied under the lock and called outside it, so an opener may itself call
    // set_uri_opener without a deadlock.
    std::lock_guard g(opener_mutex);
    current = opener;
  }
  return current ? current(uri) : launch_default(uri);
}

std::expected<std::string, std::string> folder_uri(const fs::path& folder) {
  std::error_code ec;
  // Resolves links and gives the absolute path that g_filename_to_uri requires; a folder that does
  // not exist fails here.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(canonical.c_str(), nullptr, &error), g_free);
  if (!uri) {
    std::string text = error ? error->message : "The folder has no address.";
    if (error) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return std::string(uri.get());
}

}  // namespace lq::app
