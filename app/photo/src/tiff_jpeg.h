#pragma once
// JPEG-compressed TIFF strips and tiles read through once more with every libjpeg warning seen,
// and the strips' frame heights as libjpeg is to read them.
#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lq::app::detail {

// A JPEG-compressed strip read with its frame height set to the rows the picture uses of it:
// the strip as libtiff reads it (`strip_size` bytes at file offset `strip_offset`), and `rows` at
// file offset `offset` (two bytes, most significant first).
struct FrameHeight {
  std::uint64_t strip_offset = 0, strip_size = 0;
  std::uint64_t offset = 0;
  std::uint16_t rows = 0;
};

// The frame heights of `tif`'s JPEG-compressed strips that are to be read otherwise than stored. A
// plane's last strip may declare the strip's full height while the picture uses fewer of its rows.
// One that holds only the rows used (its data ends with their row of blocks, before the one its
// declared height ends in, and then its end marker), or of which libtiff would run out of data
// before it has them (libjpeg's smooth upsampling of chroma halved downwards reads the row of
// blocks below), is read as the strip of the rows used. A strip of several scans (progressive, or
// a scan for each component), whose scans libjpeg reads whole before its first row, is judged by
// the second alone. Any other is read as it stands, as libtiff reads it: one whose encoder coded
// the whole height, its padding rows feeding the chroma of the last rows used, also with its end
// marker missing or its padding cut short. Other strips, tiles and old-style JPEG are read as
// they are; so is a strip whose reads cannot be told apart from those of another strip at the
// same place that is read as it stands.
std::vector<FrameHeight> jpeg_frame_heights(TIFF* tif);

// Writes the frame heights into `bytes`, `size` bytes read from file offset `at`, where that read
// is libtiff's read of a strip that has one: never into a read of another strip sharing its bytes.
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
