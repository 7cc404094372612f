// Fuzz target: the EXIF reader, then rebuilding and encoding what it read; the encoded block
// must read back with the same Exif and GPS directories.
#include <cstdint>
#include <cstdlib>

#include "lq/app/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto block = lq::app::parse_exif({data, size});
  if (!block) return 0;
  (void)lq::app::exif_software(*block);
  const auto rebuilt = lq::app::rebuild_exif(*block, 640, 480, "Lumaquill");
  const auto bytes = lq::app::encode_exif(rebuilt);
  auto again = lq::app::parse_exif(bytes);
  if (!again || again->exif != rebuilt.exif || again->gps != rebuilt.gps) std::abort();
  return 0;
}
