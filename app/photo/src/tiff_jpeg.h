#pragma once
// JPEG-compressed TIFF strips and tiles read through once more with every libjpeg warning seen.
#include <tiffio.h>

#include <optional>
#include <string>

namespace lq::app::detail {

// libjpeg's words when a JPEG-compressed strip or tile of `tif` ends before its picture does
// ("Premature end of JPEG file", or for old-style JPEG "Corrupt JPEG data: premature end of data
// segment"), or its error when one cannot be read; none when each is whole. libjpeg passes on
// only the first warning of each image to libtiff's handler, so a strip that drew another warning
// first may have ended early unseen: this reads the strips' compressed data again, through libjpeg
// with a handler of its own, at an eighth of their size, and as libtiff only the rows the picture
// uses (a last strip may declare more than it holds). Old-style JPEG whose header libtiff builds
// from tags, or in separate planes, is not read again (none).
std::optional<std::string> jpeg_strip_cut_short(TIFF* tif);

}  // namespace lq::app::detail
