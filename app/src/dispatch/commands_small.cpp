// The commands answered in the dispatcher whose work is a handle swap or a fixed answer.
#include <system_error>

#include "lq/app/dispatch/commands.h"
#include "lq/core/files/read.h"
#include "lq/core/pipeline.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// More than the system lets a program's arguments take.
constexpr std::uint64_t kCommandLineLimit = 64u << 20;

// An argument that may be a path.
bool path_argument(const std::string& arg) { return !arg.empty() && arg.find('\0') == std::string::npos; }

}  // namespace

// Sends exactly one reply, an error, JSON or bytes, and moves the content out of the outcome.
void deliver(ReplyRoute& route, Outcome outcome) {
  if (!outcome) return route.reply_error(std::move(outcome.error()));
  if (auto* json = std::get_if<JsonText>(&*outcome)) return route.reply_json(std::move(json->text));
  route.reply_bytes(std::move(std::get<lq::Bytes>(*outcome)));
}

std::span<const std::string_view> native_effect_ids() { return core::native_effect_ids(); }

std::optional<std::string> first_existing_file(std::span<const std::string> args) {
  // Starts at 1 because the first argument is the program's own name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!path_argument(args[i])) continue;
    std::error_code ec;
    // With an error code given, a path that cannot be examined counts as no file instead of
    // throwing, and the search goes on.
    if (fs::is_regular_file(fs::path(args[i]), ec)) return args[i];
  }
  return std::nullopt;
}

// Looks at the text only and never at the disk, so true does not mean that a file exists.
bool may_name_start_file(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (path_argument(args[i]) && !args[i].starts_with("--")) return true;
  return false;
}

// Splits at the zero byte that ends each argument: "lq\0a.jpg\0" gives "lq" and "a.jpg". Empty
// arguments stay as empty strings, so positions hold. If the read fails, the list is empty.
std::vector<std::string> program_arguments() {
  const std::string all = core::read_file("/proc/self/cmdline", kCommandLineLimit).value_or(std::string());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

std::string folder_text(const fs::path& path) {
  // "/a/b.jpg" gives "/a"; a bare "b.jpg" gives an empty text.
  return path.has_parent_path() ? path.parent_path().string() : std::string();
}

}  // namespace lq::app
