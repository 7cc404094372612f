// Writes small TIFFs of every layout and coding libtiff writes here, whole and damaged as a user's
// files are: strips or tiles cut short, byte counts wrong either way, strips or tiles at another
// one's bytes, pictures declared taller than their data, data holding more than a strip (deflate;
// also a first plane's strip or tile alone), WebP pictures narrower than their strip or tile, fax
// data coding fewer rows, bytes flipped, the file cut. Good files come in five pictures: detail in
// every pixel, a white right border (the zero samples' colour where CMYK, min-is-white and palette
// have one), a flat right border of a middle colour, a scan on a paper margin, and a grey value of
// 167 in the last column of every strip and tile. WebP in separate planes is written as libtiff's
// codec lays it out: each plane's strip or tile an interleaved picture of the strip's or tile's
// size whose first bytes are the plane's samples.
//
// Usage: make_damaged_tiffs FOLDER writes FOLDER/*.tif and FOLDER/manifest.tsv (file, layout,
// coding, cut, picture, damage, the whole file it was made from); make_damaged_tiffs --good FOLDER
// WIDTH HEIGHT writes the good files the cost table decodes, WIDTH × HEIGHT, strips of libtiff's
// default size or 256 × 256 tiles, and FOLDER/good.tsv (file, what it is). Built and run by
// compare.py and cost.py.
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Layout {
  std::string name;
  std::uint16_t spp, bits, photometric, format = SAMPLEFORMAT_UINT;
  bool planes = false;
};

const Layout kLayouts[] = {
    {"grey8", 1, 8, PHOTOMETRIC_MINISBLACK},
    {"grey16", 1, 16, PHOTOMETRIC_MINISBLACK},
    {"rgb8", 3, 8, PHOTOMETRIC_RGB},
    {"rgb16", 3, 16, PHOTOMETRIC_RGB},
    {"rgba8", 4, 8, PHOTOMETRIC_RGB},
    {"planes8", 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, true},
    {"planes16", 3, 16, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, true},
    {"rgbaplanes8", 4, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, true},
    {"cmykplanes8", 4, 8, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT, true},
    {"float", 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
    {"palette8", 1, 8, PHOTOMETRIC_PALETTE},
    {"palette4", 1, 4, PHOTOMETRIC_PALETTE},
    {"cmyk8", 4, 8, PHOTOMETRIC_SEPARATED},
    {"miniswhite8", 1, 8, PHOTOMETRIC_MINISWHITE},
    {"bits1", 1, 1, PHOTOMETRIC_MINISBLACK},
    {"fax1", 1, 1, PHOTOMETRIC_MINISWHITE},
    {"ycbcr8", 3, 8, PHOTOMETRIC_YCBCR},
};

struct Coding {
  std::string name;
  std::uint16_t compression, predictor = PREDICTOR_NONE;
};

const Coding kCodings[] = {
    {"none", COMPRESSION_NONE},
    {"lzw", COMPRESSION_LZW},
    {"lzw-pred", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    {"deflate", COMPRESSION_ADOBE_DEFLATE},
    {"deflate-pred", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
    {"deflate-fp", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
    {"deflate32946", COMPRESSION_DEFLATE},
    {"deflate32946-pred", COMPRESSION_DEFLATE, PREDICTOR_HORIZONTAL},
    {"packbits", COMPRESSION_PACKBITS},
    {"jpeg", COMPRESSION_JPEG},
    {"webp", COMPRESSION_WEBP},
    {"g3", COMPRESSION_CCITTFAX3},
    {"g4", COMPRESSION_CCITTFAX4},
    {"lzma", COMPRESSION_LZMA},
    {"zstd", COMPRESSION_ZSTD},
};

bool fits(const Layout& l, const Coding& c) {
  if (!TIFFIsCODECConfigured(c.compression)) return false;
  const bool fax = c.compression == COMPRESSION_CCITTFAX3 || c.compression == COMPRESSION_CCITTFAX4;
  if (fax) return l.bits == 1;
  if (l.name == "fax1") return false;  // fax pictures only in fax codings
  if (c.predictor == PREDICTOR_FLOATINGPOINT) return l.format == SAMPLEFORMAT_IEEEFP;
  if (c.predictor == PREDICTOR_HORIZONTAL && l.bits < 8) return false;
  if (l.name == "ycbcr8") return c.compression == COMPRESSION_JPEG;
  if (c.compression == COMPRESSION_JPEG)
    return l.bits == 8 &&
           (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB ||
            l.photometric == PHOTOMETRIC_YCBCR) &&
           l.spp != 4;
  if (c.compression == COMPRESSION_WEBP) return l.bits == 8 && (l.spp == 3 || l.spp == 4);
  return true;
}

bool webp_in_planes(const Layout& l, const Coding& c) { return l.planes && c.compression == COMPRESSION_WEBP; }

struct Cut {
  bool tiles;
  std::uint32_t rows;  // a strip's (0: libtiff's default), or a tile's side
};

constexpr std::uint32_t kWidth = 40, kHeight = 37;
// WebP in separate planes: a height whose strips of 8, 12 and 16 rows all end in whole rows of
// interleaved RGBA, those of 12 in whole rows of RGB (the codec reads nothing else).
constexpr std::uint32_t kWebpPlanesHeight = 36;

enum class Picture { texture, white_border, flat_border, paper_margin, last167 };

const std::pair<Picture, const char*> kPictures[] = {{Picture::texture, "texture"},
                                                     {Picture::white_border, "white-border"},
                                                     {Picture::flat_border, "flat-border"},
                                                     {Picture::paper_margin, "paper-margin"},
                                                     {Picture::last167, "last167"}};

// What is drawn, on a picture of what size.
struct Scene {
  Picture picture = Picture::texture;
  std::uint32_t width = kWidth, height = kHeight;
};

// Where the zero sample is white: white is that, elsewhere the largest value.
bool zero_is_white(const Layout& l) {
  return l.photometric == PHOTOMETRIC_SEPARATED || l.photometric == PHOTOMETRIC_MINISWHITE ||
         l.photometric == PHOTOMETRIC_PALETTE;
}

// Value `v` of 0..255 at the layout's depth (float: v / 255).
std::uint32_t at_depth(const Layout& l, std::uint32_t v) {
  if (l.bits == 16) return v * 257;
  if (l.bits == 32) return v;
  return v >> (8 - l.bits);
}

// The sample of a border or margin pixel, or nothing inside the picture.
std::optional<std::uint32_t> border_sample(const Layout& l, const Scene& sc, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t s) {
  const bool alpha = l.photometric == PHOTOMETRIC_RGB && s == 3;
  const std::uint32_t border = std::max(2u, sc.width / 8), margin = std::max(2u, sc.width / 10);
  switch (sc.picture) {
    case Picture::texture: return std::nullopt;
    case Picture::white_border:
      if (x + border < sc.width) return std::nullopt;
      if (zero_is_white(l)) return 0;
      return at_depth(l, 255);
    case Picture::flat_border:
      if (x + border < sc.width) return std::nullopt;
      if (l.photometric == PHOTOMETRIC_PALETTE) return 5 & ((1u << l.bits) - 1);
      return at_depth(l, alpha ? 255 : 0x60);
    case Picture::paper_margin: {
      if (x >= margin && x + margin < sc.width && y >= margin && y + margin < sc.height) return std::nullopt;
      if (l.photometric == PHOTOMETRIC_PALETTE) return 1;  // the palette's paper colour
      if (l.photometric == PHOTOMETRIC_MINISWHITE) return at_depth(l, 17);
      if (l.photometric == PHOTOMETRIC_SEPARATED) return at_depth(l, s == 3 ? 0 : 6 + 3 * s);
      if (alpha) return at_depth(l, 255);
      return at_depth(l, l.spp == 1 ? 238 : 240 - 5 * s);
    }
    case Picture::last167:
      if ((x + 1) % 16 != 0 && x + 1 != sc.width) return std::nullopt;
      return l.bits == 8 ? 167 : at_depth(l, 167);
  }
  return std::nullopt;
}

// Sample `s` of pixel (x, y): a picture with detail in every strip, so that rows of one strip
// shown in another are seen, with the scene's borders.
std::uint32_t sample(const Layout& l, const Scene& sc, std::uint32_t x, std::uint32_t y, std::uint32_t s) {
  if (const auto b = border_sample(l, sc, x, y, s)) return *b;
  const std::uint32_t v = x * 37 + y * 101 + s * 59 + (x * y) % 7;
  if (l.photometric == PHOTOMETRIC_SEPARATED && s == 3) return 64 + (v & 0x7F);
  if (l.photometric == PHOTOMETRIC_RGB && s == 3) return 128 + (v & 0x7F);  // alpha never 0
  if (l.bits == 16) return (v * 613) & 0xFFFF;
  if (l.bits == 32) return v;  // a float of v / 255
  return v & ((1u << l.bits) - 1);
}

// Row y of plane `plane` (all samples where they are interleaved), pixels x0 on, `width` of them.
Bytes row_of(const Layout& l, const Scene& sc, std::uint32_t x0, std::uint32_t width, std::uint32_t y,
             std::uint32_t plane, std::size_t bytes) {
  Bytes row(bytes, 0);
  const std::uint32_t per = l.planes ? 1 : l.spp;
  for (std::uint32_t x = 0; x < width; ++x)
    for (std::uint32_t s = 0; s < per; ++s) {
      const std::uint32_t v = sample(l, sc, x0 + x, y, plane + s);
      const std::size_t i = std::size_t{x} * per + s;
      if (l.bits == 32) {
        const float f = static_cast<float>(v % 300) / 255.0f;
        std::memcpy(&row[i * 4], &f, 4);
      } else if (l.bits == 16) {
        row[i * 2] = static_cast<std::uint8_t>(v);
        row[i * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        const std::size_t bit = i * l.bits;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - l.bits - bit % 8));
      }
    }
  return row;
}

// The scene's picture of `l`, `width` by `height` (rows from `y0`, columns from `x0` of it), cut and
// coded so by libtiff; false where libtiff will not write it.
bool write_by_libtiff(const fs::path& p, const Layout& l, const Coding& c, const Cut& cut, const Scene& sc,
                      std::uint32_t width, std::uint32_t height, std::uint32_t x0, std::uint32_t y0) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (l.spp == 4 && l.photometric == PHOTOMETRIC_RGB) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (cut.tiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, cut.rows);
    TIFFSetField(t, TIFFTAG_TILELENGTH, cut.rows);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, cut.rows ? cut.rows : TIFFDefaultStripSize(t, 0));
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  if (c.compression == COMPRESSION_WEBP) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
  if (c.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map[3];
    for (std::uint32_t ch = 0; ch < 3; ++ch)
      for (std::uint32_t i = 0; i < (1u << l.bits); ++i)
        map[ch].push_back(static_cast<std::uint16_t>(((i * (ch * 2 + 3) * 17 + ch * 50 + 31) & 0xFF) * 257));
    if (sc.picture != Picture::texture)  // the zero sample white, 1 the paper
      for (std::uint32_t ch = 0; ch < 3; ++ch) {
        map[ch][0] = 65535;
        map[ch][1] = static_cast<std::uint16_t>((240 - 5 * ch) * 257);
      }
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const std::uint32_t planes = l.planes ? l.spp : 1, per = l.planes ? 1 : l.spp;
  bool ok = true;
  if (!cut.tiles) {
    const auto bytes = static_cast<std::size_t>(TIFFScanlineSize(t));
    for (std::uint32_t plane = 0; plane < planes && ok; ++plane)
      for (std::uint32_t y = 0; y < height && ok; ++y) {
        Bytes row = row_of(l, sc, x0, width, y0 + y, plane, bytes);
        ok = TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) == 1;
      }
  } else {
    const std::size_t tile_row = (std::size_t{cut.rows} * per * l.bits + 7) / 8;
    for (std::uint32_t plane = 0; plane < planes && ok; ++plane)
      for (std::uint32_t ty = 0; ty < height && ok; ty += cut.rows)
        for (std::uint32_t tx = 0; tx < width && ok; tx += cut.rows) {
          Bytes tile(static_cast<std::size_t>(TIFFTileSize(t)), 0);
          for (std::uint32_t y = ty; y < std::min(ty + cut.rows, height); ++y) {
            Bytes row = row_of(l, sc, x0 + tx, std::min(cut.rows, width - tx), y0 + y, plane, tile_row);
            std::copy(row.begin(), row.end(), tile.begin() + static_cast<std::ptrdiff_t>((y - ty) * tile_row));
          }
          ok = TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) >= 0;
        }
  }
  TIFFClose(t);
  return ok;
}

Bytes read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_all(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A directory entry of a little-endian classic TIFF: its values read and set in place.
class Entry {
 public:
  Entry(Bytes& file, std::uint16_t tag, std::uint16_t other = 0) : f_(file) {
    const std::size_t ifd = u32(4), n = u16(ifd);
    for (std::size_t e = 0; e < n; ++e)
      if (const std::uint32_t t = u16(ifd + 2 + 12 * e); t == tag || (other && t == other)) at_ = ifd + 2 + 12 * e;
  }
  bool found() const { return at_ != 0; }
  std::uint32_t size() const { return u32(at_ + 4); }
  std::uint32_t get(std::size_t i) const { return wide() ? u32(where(i)) : u16(where(i)); }
  void set(std::size_t i, std::uint32_t v) {
    for (std::size_t b = 0; b < (wide() ? 4u : 2u); ++b) f_[where(i) + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }

 private:
  bool wide() const { return u16(at_ + 2) == TIFF_LONG; }
  std::size_t where(std::size_t i) const {
    const std::size_t w = wide() ? 4 : 2;
    return (size() * w <= 4 ? at_ + 8 : std::size_t{u32(at_ + 8)}) + i * w;
  }
  std::uint32_t u16(std::size_t o) const { return f_[o] | f_[o + 1] << 8; }
  std::uint32_t u32(std::size_t o) const { return u16(o) | u16(o + 2) << 16; }
  Bytes& f_;
  std::size_t at_ = 0;
};

Entry offsets(Bytes& f) { return Entry(f, TIFFTAG_STRIPOFFSETS, TIFFTAG_TILEOFFSETS); }
Entry counts(Bytes& f) { return Entry(f, TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_TILEBYTECOUNTS); }

Bytes data_of(Bytes& f, std::size_t i) {
  const std::size_t at = offsets(f).get(i), n = counts(f).get(i);
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Piece `i`'s data replaced by `data` at the end of the file.
void replace(Bytes& f, std::size_t i, const Bytes& data) {
  if (f.size() % 2) f.push_back(0);
  offsets(f).set(i, static_cast<std::uint32_t>(f.size()));
  counts(f).set(i, static_cast<std::uint32_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
}

Bytes zlib_of(const Bytes& in, int level) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) return {};
  out.resize(n);
  return out;
}

Bytes unzlib(const Bytes& in) {
  uLongf n = 1 << 22;
  Bytes out(n);
  if (uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK) return {};
  out.resize(n);
  return out;
}

// A strip or tile as libtiff's WebP codec writes one of a plane: its picture interleaved, of the
// strip's or tile's size, whose first bytes are the plane's samples (the rest zero here, where the
// codec leaves what its buffer held).
Bytes webp_of_plane_piece(const Bytes& samples, std::uint32_t width, std::uint32_t height, std::uint32_t spp) {
  Bytes picture(std::size_t{width} * height * spp, 0);
  std::copy_n(samples.begin(), std::min(samples.size(), picture.size()), picture.begin());
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return {};
  config.lossless = 1;
  config.exact = 1;
  pic.use_argb = 1;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  const int stride = static_cast<int>(width * spp);
  const bool imported = spp == 4 ? WebPPictureImportRGBA(&pic, picture.data(), stride)
                                 : WebPPictureImportRGB(&pic, picture.data(), stride);
  WebPMemoryWriter out;
  WebPMemoryWriterInit(&out);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &out;
  Bytes coded;
  if (imported && WebPEncode(&config, &pic)) coded.assign(out.mem, out.mem + out.size);
  WebPMemoryWriterClear(&out);
  WebPPictureFree(&pic);
  return coded;
}

// The scene's picture of `l` as `write_by_libtiff` writes it, and WebP in separate planes (which
// libtiff's encoder fills from memory it never cleared) as its codec lays it out.
bool write(const fs::path& p, const Layout& l, const Coding& c, const Cut& cut, const Scene& sc, std::uint32_t width,
           std::uint32_t height, std::uint32_t x0 = 0, std::uint32_t y0 = 0) {
  if (!webp_in_planes(l, c)) return write_by_libtiff(p, l, c, cut, sc, width, height, x0, y0);
  if (!write_by_libtiff(p, l, {"none", COMPRESSION_NONE}, cut, sc, width, height, x0, y0)) return false;
  Bytes f = read_all(p);
  const std::size_t n = offsets(f).size();
  for (std::size_t i = 0; i < n; ++i) {
    const Bytes samples = data_of(f, i);
    const std::uint32_t w = cut.tiles ? cut.rows : width;
    const std::uint32_t h = cut.tiles ? cut.rows : static_cast<std::uint32_t>(samples.size() / width);
    const Bytes coded = webp_of_plane_piece(samples, w, h, l.spp);
    if (coded.empty()) return false;
    replace(f, i, coded);
  }
  Entry(f, TIFFTAG_COMPRESSION).set(0, COMPRESSION_WEBP);
  write_all(p, f);
  return true;
}

// Piece `i`'s deflate data holding three rows more than the piece, stored (a block libdeflate does
// not read past the piece's end); false where its data does not inflate.
bool more_data_stored(Bytes& f, std::size_t i) {
  Bytes s = unzlib(data_of(f, i));
  if (s.empty()) return false;
  s.resize(s.size() + 3 * kWidth, 0x80);
  replace(f, i, zlib_of(s, 0));
  return true;
}

struct Damage {
  std::string name;
  std::function<bool(Bytes&)> apply;  // false where it does not apply
};

}  // namespace

std::string cut_name(const Cut& cut) { return (cut.tiles ? "tiles" : "strips") + std::to_string(cut.rows); }

// How `l` is cut in `c`: strips of 8 and 16 rows and 16 × 16 tiles; WebP in separate planes also
// strips of 12 rows and 32 × 32 tiles.
std::vector<Cut> cuts_of(const Layout& l, const Coding& c) {
  if (webp_in_planes(l, c)) return {{false, 8}, {false, 12}, {false, 16}, {true, 16}, {true, 32}};
  return {{false, 8}, {false, 16}, {true, 16}};
}

// The good files of the cost table: the kinds whose decoding cost differs, at a user's size.
int write_good(const fs::path& dir, std::uint32_t width, std::uint32_t height) {
  struct Good {
    const char* layout;
    const char* coding;
    bool tiles;
    Picture picture;
    const char* what;
  };
  const Good goods[] = {
      {"cmyk8", "deflate", false, Picture::white_border, "CMYK, deflate, strips, white right border"},
      {"cmyk8", "deflate", true, Picture::white_border, "CMYK, deflate, tiles, white right border"},
      {"cmyk8", "deflate-pred", false, Picture::flat_border, "CMYK, deflate + predictor, strips, flat border"},
      {"cmyk8", "deflate-pred", false, Picture::paper_margin, "CMYK, deflate + predictor, strips, paper margin"},
      {"cmyk8", "deflate", false, Picture::texture, "CMYK, deflate, strips, texture"},
      {"cmykplanes8", "deflate", true, Picture::white_border, "CMYK planes, deflate, tiles, white right border"},
      {"miniswhite8", "deflate", false, Picture::white_border, "min-is-white, deflate, strips, white right border"},
      {"miniswhite8", "deflate-pred", false, Picture::paper_margin,
       "min-is-white, deflate + predictor, strips, paper margin"},
      {"palette8", "deflate", false, Picture::white_border, "palette, deflate, strips, white right border"},
      {"palette8", "deflate-pred", false, Picture::flat_border, "palette, deflate + predictor, strips, flat border"},
      {"rgb8", "deflate-pred", false, Picture::flat_border, "RGB, deflate + predictor, strips, flat border"},
      {"rgb8", "deflate-pred", false, Picture::paper_margin, "RGB, deflate + predictor, strips, paper margin"},
      {"rgb8", "deflate-pred", false, Picture::texture, "RGB, deflate + predictor, strips, texture"},
      {"grey8", "deflate", false, Picture::last167, "grey, deflate, strips, last byte 167"},
      {"grey8", "deflate-pred", false, Picture::last167, "grey, deflate + predictor, strips, last byte 167"},
      {"rgb8", "none", true, Picture::texture, "RGB, uncompressed, tiles"},
      {"rgb8", "packbits", true, Picture::texture, "RGB, PackBits, tiles"},
      {"rgb8", "none", false, Picture::texture, "RGB, uncompressed, strips"},
      {"cmyk8", "none", true, Picture::texture, "CMYK, uncompressed, tiles"},
  };
  fs::create_directories(dir);
  std::ofstream list(dir / "good.tsv");
  for (const Good& g : goods) {
    const Layout& l = *std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                    [&](auto& x) { return x.name == g.layout; });
    const Coding& c = *std::find_if(std::begin(kCodings), std::end(kCodings),
                                    [&](auto& x) { return x.name == g.coding; });
    const Cut cut{g.tiles, g.tiles ? 256u : 0u};
    std::string picture;
    for (const auto& [p, name] : kPictures)
      if (p == g.picture) picture = name;
    const std::string name = std::string(g.layout) + "_" + g.coding + "_" + (g.tiles ? "tiles" : "strips") + "_" +
                             picture + ".tif";
    if (!write(dir / name, l, c, cut, {g.picture, width, height}, width, height)) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
    list << name << '\t' << g.what << '\n';
  }
  return 0;
}

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  if (argc == 5 && std::string(argv[1]) == "--good")
    return write_good(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])),
                      static_cast<std::uint32_t>(std::stoul(argv[4])));
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_damaged_tiffs FOLDER | --good FOLDER WIDTH HEIGHT\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  std::ofstream manifest(dir / "manifest.tsv");
  std::size_t made = 0, good = 0;
  for (const Layout& l : kLayouts)
    for (const Coding& c : kCodings) {
      if (!fits(l, c)) continue;
      const std::uint32_t picture_height = webp_in_planes(l, c) ? kWebpPlanesHeight : kHeight;
      for (const Cut& cut : cuts_of(l, c)) {
        const std::string stem = l.name + "_" + c.name + "_" + cut_name(cut);
        // Good files of the other pictures, whole.
        for (const auto& [picture, picture_name] : kPictures) {
          if (picture == Picture::texture) continue;
          const fs::path p = dir / (stem + "_" + picture_name + ".tif");
          if (!write(p, l, c, cut, {picture, kWidth, picture_height}, kWidth, picture_height)) {
            fs::remove(p);
            continue;
          }
          manifest << p.filename().string() << '\t' << l.name << '\t' << c.name << '\t' << cut_name(cut) << '\t'
                   << picture_name << '\t' << "whole" << '\t' << p.filename().string() << '\n';
          ++good;
        }
        const Scene scene{Picture::texture, kWidth, picture_height};
        const fs::path whole = dir / (stem + "_whole.tif");
        if (!write(whole, l, c, cut, scene, kWidth, picture_height)) {
          fs::remove(whole);
          continue;
        }
        manifest << whole.filename().string() << '\t' << l.name << '\t' << c.name << '\t' << cut_name(cut) << '\t'
                 << "texture" << '\t' << "whole" << '\t' << whole.filename().string() << '\n';
        ++good;
        const Bytes original = read_all(whole);
        Bytes probe = original;
        const std::size_t n = offsets(probe).size();
        const std::size_t last = n - 1, middle = n / 2;
        const std::uint32_t planes = l.planes ? l.spp : 1;
        // A strip or tile coded alone, as piece `i` of the picture: `width` by `height` of it.
        auto coded_piece = [&](std::size_t i, std::uint32_t width, std::uint32_t height) -> Bytes {
          const std::size_t per_plane = n / planes, plane = i / per_plane, j = i % per_plane;
          const std::uint32_t across = cut.tiles ? (kWidth + cut.rows - 1) / cut.rows : 1;
          const std::uint32_t x0 = cut.tiles ? static_cast<std::uint32_t>(j % across) * cut.rows : 0;
          const std::uint32_t y0 = static_cast<std::uint32_t>(cut.tiles ? j / across : j) * cut.rows;
          const fs::path tmp = dir / "piece.tmp";
          if (!write(tmp, l, c, {false, height}, scene, width, height, x0, y0)) return {};
          Bytes b = read_all(tmp);
          fs::remove(tmp);
          return plane < offsets(b).size() ? data_of(b, plane) : Bytes{};
        };
        const std::uint32_t piece_width = cut.tiles ? cut.rows : kWidth;
        const bool deflate = c.compression == COMPRESSION_ADOBE_DEFLATE || c.compression == COMPRESSION_DEFLATE;
        const bool fax = c.compression == COMPRESSION_CCITTFAX3 || c.compression == COMPRESSION_CCITTFAX4;
        std::vector<Damage> damages = {
            {"first-half-count",
             [&](Bytes& f) {
               counts(f).set(0, std::max(1u, counts(f).get(0) / 2));
               return true;
             }},
            {"middle-half-count",
             [&](Bytes& f) {
               counts(f).set(middle, std::max(1u, counts(f).get(middle) / 2));
               return true;
             }},
            {"last-2-bytes-short",
             [&](Bytes& f) {
               counts(f).set(last, std::max(1u, counts(f).get(last)) - 1);
               return counts(f).get(last) > 2;
             }},
            {"first-count-longer",
             [&](Bytes& f) {
               counts(f).set(0, counts(f).get(0) + 40);
               return offsets(f).get(0) + counts(f).get(0) <= f.size();
             }},
            {"first-at-last",
             [&](Bytes& f) {
               offsets(f).set(0, offsets(f).get(last));
               counts(f).set(0, counts(f).get(last));
               return n > 1;
             }},
            {"last-at-first",
             [&](Bytes& f) {
               offsets(f).set(last, offsets(f).get(0));
               counts(f).set(last, counts(f).get(0));
               return n > 1;
             }},
            {"every-at-last",
             [&](Bytes& f) {
               for (std::size_t i = 0; i < n; ++i) {
                 offsets(f).set(i, offsets(f).get(last));
                 counts(f).set(i, counts(f).get(last));
               }
               return n > 1;
             }},
            {"middle-at-first-longer",
             [&](Bytes& f) {
               offsets(f).set(middle, offsets(f).get(0));
               counts(f).set(middle, counts(f).get(0) + 1);
               return n > 2;
             }},
            {"declared-taller",
             [&](Bytes& f) {
               Entry h(f, TIFFTAG_IMAGELENGTH);
               if (!h.found() || cut.tiles) return false;
               h.set(0, picture_height + 5);
               return true;
             }},
            {"declared-taller-strip",
             [&](Bytes& f) {
               Entry h(f, TIFFTAG_IMAGELENGTH);
               if (!h.found() || cut.tiles) return false;
               h.set(0, picture_height + cut.rows - 1);
               return true;
             }},
            {"middle-bytes-flipped",
             [&](Bytes& f) {
               const std::size_t at = offsets(f).get(middle), size = counts(f).get(middle);
               for (std::size_t b = size / 3; b < size / 3 + 4 && b < size; ++b) f[at + b] ^= 0x5A;
               return size > 8;
             }},
            {"file-cut",
             [&](Bytes& f) {
               f.resize(f.size() * 9 / 10);
               return true;
             }},
            {"more-data-stored", [&](Bytes& f) { return deflate && more_data_stored(f, middle); }},
            {"first-more-data-stored", [&](Bytes& f) { return deflate && more_data_stored(f, 0); }},
            {"more-data-compressed",
             [&](Bytes& f) {
               if (!deflate) return false;
               Bytes s = unzlib(data_of(f, last));
               if (s.size() < 64) return false;
               const Bytes tail(s.end() - 60, s.end());
               s.insert(s.end(), tail.begin(), tail.end());
               s.insert(s.end(), tail.begin(), tail.end());
               replace(f, last, zlib_of(s, 9));
               return true;
             }},
        };
        // The first strip or tile (what the memory held) or the middle one (what the one before held).
        for (const std::size_t i : {std::size_t{0}, middle}) {
          const std::string which = i == 0 ? "first" : "middle";
          const std::uint32_t rows = cut.tiles ? cut.rows
                                               : std::min(cut.rows,
                                                          picture_height - static_cast<std::uint32_t>(i) * cut.rows);
          damages.push_back({"narrow-webp-" + which, [&, i, rows](Bytes& f) {
                               if (c.compression != COMPRESSION_WEBP) return false;
                               const Bytes piece = coded_piece(i, piece_width - 9, rows);
                               if (piece.empty()) return false;
                               replace(f, i, piece);
                               return true;
                             }});
          damages.push_back({"fewer-rows-" + which, [&, i, rows](Bytes& f) {
                               const bool coded = fax || c.compression == COMPRESSION_JPEG ||
                                                  c.compression == COMPRESSION_WEBP;
                               if (!coded || l.planes) return false;
                               const Bytes piece = coded_piece(i, piece_width, rows / 2);
                               if (piece.empty()) return false;
                               replace(f, i, piece);
                               return true;
                             }});
        }
        for (const Damage& d : damages) {
          Bytes f = original;
          if (!d.apply(f)) continue;
          const fs::path p = dir / (stem + "_" + d.name + ".tif");
          write_all(p, f);
          manifest << p.filename().string() << '\t' << l.name << '\t' << c.name << '\t' << cut_name(cut) << '\t'
                   << "texture" << '\t' << d.name << '\t' << whole.filename().string() << '\n';
          ++made;
        }
      }
    }
  // Each layout with every sample zero, uncompressed: the colour a decoder shows where no data is.
  for (const Layout& l : kLayouts) {
    const fs::path p = dir / ("zero_" + l.name + ".tif");
    if (!write(p, l, {"none", COMPRESSION_NONE}, {false, kHeight}, {}, 1, 1)) continue;
    Bytes f = read_all(p);
    for (std::size_t i = 0; i < offsets(f).size(); ++i)
      std::fill_n(f.begin() + offsets(f).get(i), counts(f).get(i), std::uint8_t{0});
    write_all(p, f);
  }
  std::fprintf(stderr, "%zu good files, %zu damaged files\n", good, made);
  return 0;
}
