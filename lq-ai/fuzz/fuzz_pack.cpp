// Arbitrary bytes as a model pack: the index, the listing and every entry read back. A read
// either fails with a text or returns exactly the entry's length, never more than the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "lq/ai/pack.h"

namespace {

// One file rewritten for every input, in memory-backed storage when the system has it.
const std::filesystem::path& scratch() {
  static const std::filesystem::path* path = [] {
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path();
    std::string t = (base / "lq-fuzz-pack-XXXXXX").string();
    const char* dir = ::mkdtemp(t.data());
    if (!dir) __builtin_trap();
    auto* p = new std::filesystem::path(std::filesystem::path(dir) / "lumaquill.pak");
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(scratch().parent_path(), e);
    });
    return p;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratch().c_str(), "wb");
  if (!f) __builtin_trap();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const auto names = lq::ai::list_pack_entries(scratch());
  if (!names) return 0;
  if (names->size() > size) __builtin_trap();  // every record takes at least 25 bytes
  for (const auto& name : *names) {
    if (auto bytes = lq::ai::read_pack_entry(scratch(), name)) {
      if (bytes->size() > size) __builtin_trap();
    } else if (bytes.error().empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
