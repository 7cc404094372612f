/*
 * Runs one subcommand per process, picked by the first argument. main looks for an exact name
 * match in kCommands, passes the handler the arguments after the name and returns its result as
 * the exit code. usage prints from the same table, so a row added there is both callable and
 * listed.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "lq/core/allocator.h"

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(lqcore::Args);
};

const Command kCommands[] = {
    {"parse-steps", "parse-steps FILE.json", lqcore::cmd_parse_steps},
    {"convert", "convert IN OUT", lqcore::cmd_convert},
    {"render", "render --steps FILE.json --in IN --out OUT [--mask-view] [--full-size] [--gpu] [--ai-maps FILE]",
     lqcore::cmd_render},
    {"filter-defs", "filter-defs", lqcore::cmd_filter_defs},
    {"find-dust", "find-dust IN", lqcore::cmd_find_dust},
    {"find-waterline", "find-waterline IN", lqcore::cmd_find_waterline},
    {"auto-tone", "auto-tone IN", lqcore::cmd_auto_tone},
    {"beauty-plan", "beauty-plan --in IMAGE --ai-maps FILE [--strength S]", lqcore::cmd_beauty_plan},
    {"invoke", "invoke [SCRIPT] [--raw-dir DIR]", lqcore::cmd_invoke},
    {"pack-write", "pack-write OUT NAME=FILE...", lqcore::cmd_pack_write},
    {"ai-files", "ai-files FOLDER", lqcore::cmd_ai_files},
    {"restore", "restore KIND --models FOLDER --in IN --out OUT", lqcore::cmd_restore},
};

int usage() {
  std::fprintf(stderr, "usage: lqcore COMMAND ...\n");
  for (const auto& c : kCommands) std::fprintf(stderr, "  lqcore %s\n", c.usage);
  // Differs from the 1 that main returns for a caught exception.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lq::tune_allocator();
  if (argc < 2) return usage();
  const std::string name = argv[1];
  // For `lqcore convert a b` argc is 4 and args holds a and b; at argc 2 the range is empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : kCommands) {
    if (name != c.name) continue;
    try {
      return c.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return usage();
}
