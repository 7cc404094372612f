#pragma once
// Opening a photo: decoding it and making its working proxy.
#include <expected>
#include <string>

#include "lq/app/photo.h"
#include "lq/core/image.h"

namespace lq::app {

// A decoded photo with its preview proxy.
struct OpenedPhoto {
  DecodedPhoto photo;
  lq::core::RgbaImage proxy;
};

// The working proxy: the whole source when its long side is below 2049, else the source scaled
// to a long side of 2048.
lq::core::RgbaImage make_proxy(const lq::core::Rgb16Image& source);
// Decodes the photo and makes its proxy; the error is the decoder's text.
std::expected<OpenedPhoto, std::string> open_image_task(const std::string& path);

}  // namespace lq::app
