// The page the window starts with: on a photo named on the command line, one that says from its
// first paint that the photo is being read. Whether there is such a photo is read from the
// arguments alone; the photo itself is looked for by the page's start (off the window's thread).
#include <string>
#include <vector>

#include "lq/app/dispatch/commands.h"
#include "protocol.h"
#include "shell.h"

namespace lq::shell {

std::string start_page_for(std::span<char* const> args) {
  std::vector<std::string> given;
  for (char* arg : args) given.emplace_back(arg != nullptr ? arg : "");
  return app::may_name_start_file(given) ? protocol::kStartPageOnPhoto : protocol::kStartPage;
}

}  // namespace lq::shell
