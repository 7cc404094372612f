// Result pictures of any shape: never a read outside the file, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lq/psfilter/job_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the expected size (1 to 16 each way); the rest is the file.
  const std::int64_t w = 1 + (data[0] & 15), h = 1 + (data[1] & 15);
  std::vector<std::uint16_t> out;
  if (lq::psfilter::read_result_tiff({data + 2, size - 2}, w, h, out) &&
      out.size() != static_cast<std::size_t>(w * h * 3))
    __builtin_trap();
  return 0;
}
