#pragma once
// JPEG-compressed TIFF strips and tiles read through once more with every libjpeg warning seen,
// and the strips' frame heights as libjpeg is to read them.
#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lq::app::detail {

// A JPEG-compressed strip's frame height as it is to be read: `rows` at file offset `offset` (two
// bytes, most significant first).
struct FrameHeight {
  std::uint64_t offset = 0;
  std::uint16_t rows = 0;
};

// The frame heights of `tif`'s JPEG-compressed strips that declare more rows than the picture
// uses of them (a last strip may declare the strip's full height, holding only those rows or the
// encoder's padding below them), set to those rows. libjpeg decodes a strip as the strip of the
// rows the picture uses only when its frame says so: smooth upsampling of chroma halved downwards
// looks at the blocks below the last row it outputs. Tiles, whose rows the picture uses all, and
// old-style JPEG are read as they are.
std::vector<FrameHeight> jpeg_frame_heights(TIFF* tif);

// Writes into `bytes`, `size` bytes read from file offset `at`, the frame heights that lie there.
void set_frame_heights(const std::vector<FrameHeight>& heights, std::uint64_t at, std::uint8_t* bytes,
                       std::size_t size);

// libjpeg's words when a JPEG-compressed strip or tile of `tif` ends before its picture does
// ("Premature end of JPEG file", or for old-style JPEG "Corrupt JPEG data: premature end of data
// segment"), or its error when one cannot be read; none when each is whole. libjpeg passes on
// only the first warning of each image to libtiff's handler, so a strip that drew another warning
// first may have ended early unseen: this reads the strips' compressed data again, through libjpeg
// with a handler of its own, at an eighth of their size, through the file as libtiff reads it
// (with the frame heights above set), and of an old-style stream as libtiff only the rows the
// picture has. Old-style JPEG whose header libtiff builds from tags, or in separate planes, is not
// read again (none).
std::optional<std::string> jpeg_strip_cut_short(TIFF* tif);

}  // namespace lq::app::detail
