// Fuzz target: the decoders' entry point (format recognition, JPEG, PNG and TIFF decoding,
// the embedded profile, EXIF and turning upright) on bytes held in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../src/decoders.h"
#include "lq/app/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!f) return 0;
  auto photo = lq::app::detail::read_photo_stream(f, "");
  std::fclose(f);
  if (photo && photo->image.pixels.size() != photo->image.width * photo->image.height * 3) std::abort();
  return 0;
}
