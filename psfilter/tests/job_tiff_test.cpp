// The job TIFF files: the layout of "input.tif" and what "output.tif" may look like.
#include <gtest/gtest.h>

#include <cstring>

#include "lq/psfilter/job_tiff.h"

namespace lq::psfilter {
namespace {

// Reads from the highest byte down, so the bytes 08 00 00 00 give 8 whatever the byte order of the
// machine. The cast to an unsigned byte keeps a char above 0x7F from sign-extending into the upper
// bits.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 8);
}

// Without a profile the pixels start at 8 (header) + 2 (entry count) + 10 * 12 (entries) + 4 (next
// directory) + 6 (bits array) = 140. A profile adds one 12-byte entry, so its bytes start at 152;
// 3145 of them end at 3297, and the padding byte makes the pixel offset even, 3298.
TEST(JobTiff, HeaderSizesAndOffsets) {
  struct Case {
    std::int64_t w, h;
    std::size_t profile;
    bool ok;
    std::size_t header;  // P
  } cases[] = {
      {1, 1, 0, true, 140},        {1, 1, 3145, true, 3298},      // odd profile: one zero byte
      {1, 1, 3144, true, 3296},    {10000, 10000, 0, true, 140},  // 600,000,000 + 4,096 fits
      {27000, 27000, 0, false, 0},                                // 4,374,000,000 bytes of pixels do not
      {0, 5, 0, false, 0},         {5, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    // The old text must be replaced, not appended to: otherwise the size check below would be
    // three bytes off.
    std::string out = "old";
    const std::vector<std::uint8_t> profile(c.profile, 0xAB);
    EXPECT_EQ(build_job_tiff_header(c.w, c.h, profile, out), c.ok) << c.w << "x" << c.h;
    if (!c.ok) continue;
    ASSERT_EQ(out.size(), c.header);
    EXPECT_EQ(le32(out, 4), 8u);
    const std::uint32_t n = le16(out, 8);
    EXPECT_EQ(n, c.profile ? 11u : 10u);
    EXPECT_EQ(le32(out, 10 + 12 * n), 0u);  // no further directory
    // Three 16-bit depths take 6 bytes, more than the 4-byte value field of an entry, so they
    // stand right behind the directory: at 134 after ten entries, at 146 after eleven.
    const std::uint32_t b = c.profile ? 146 : 134;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(le16(out, b + 2 * static_cast<std::size_t>(i)), 16u);
    // Entry 6 (strip offsets) points at the pixels; entry 9 counts them.
    EXPECT_EQ(le32(out, 10 + 12 * 5 + 8), c.header);
    // Entry 9 has index 8, and its value field lies 8 bytes in, behind tag (2), type (2) and count
    // (4).
    EXPECT_EQ(le32(out, 10 + 12 * 8 + 8), static_cast<std::uint32_t>(c.w * c.h * 6));
    if (c.profile) {
      // 34675 is the TIFF tag of an ICC profile. It is the highest tag used, so it goes last and
      // the tags stay in ascending order.
      EXPECT_EQ(le16(out, 10 + 12 * 10), 34675u);
      EXPECT_EQ(le32(out, 10 + 12 * 10 + 4), c.profile);
      EXPECT_EQ(le32(out, 10 + 12 * 10 + 8), 152u);
      EXPECT_EQ(static_cast<std::uint8_t>(out[152]), 0xAB);
      // For 3145 bytes this is offset 3296, the last one before the padding byte, which the count
      // in the entry leaves out.
      EXPECT_EQ(static_cast<std::uint8_t>(out[152 + c.profile - 1]), 0xAB);
    }
  }
}

TEST(JobTiff, EntriesOfTheFixedLayout) {
  std::string out;
  ASSERT_TRUE(build_job_tiff_header(3, 2, {}, out));
  // The columns are tag, type (3 is SHORT, 4 is LONG), count and value. For tag 258 the last
  // column is an offset, because three values do not fit in the field. The 36 of tag 279 is 3 * 2
  // pixels * 6 bytes.
  const std::uint32_t expected[10][4] = {{256, 4, 1, 3},  {257, 4, 1, 2},   {258, 3, 3, 134}, {259, 3, 1, 1},
                                         {262, 3, 1, 2},  {273, 4, 1, 140}, {277, 3, 1, 3},   {278, 4, 1, 2},
                                         {279, 4, 1, 36}, {284, 3, 1, 1}};
  for (std::size_t i = 0; i < 10; ++i) {
    const std::size_t at = 10 + 12 * i;
    EXPECT_EQ(le16(out, at), expected[i][0]);
    EXPECT_EQ(le16(out, at + 2), expected[i][1]);
    EXPECT_EQ(le32(out, at + 4), expected[i][2]);
    // Reading four bytes even for a SHORT also proves that the unused half of the field is zero.
    EXPECT_EQ(le32(out, at + 8), expected[i][3]);
  }
  EXPECT_EQ(out.substr(0, 4), std::string("II*\0", 4));
}

// Collects the chunks handed to the sink into one string. A failed write gives an empty string,
// which the size and read checks of the callers then catch.
std::string whole_input_tiff(std::int64_t w, std::int64_t h, const std::vector<std::uint16_t>& px,
                             const std::vector<std::uint8_t>& profile = {}) {
  std::string file;
  const bool ok = write_job_tiff(
      [&](const char* d, std::size_t n) {
        file.append(d, n);
        return true;
      },
      w, h, px, profile);
  return ok ? file : std::string();
}

// A view, not a copy: the string must outlive its use. A temporary passed within one call
// expression lives long enough.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(JobTiff, InputFileReadsBackAndHasTheDocumentedSize) {
  const std::string one = whole_input_tiff(1, 1, {1, 2, 0xFFFF});
  EXPECT_EQ(one.size(), 146u);
  EXPECT_EQ(one.substr(140), std::string("\x01\x00\x02\x00\xFF\xFF", 6));
  std::vector<std::uint16_t> px(5 * 4 * 3);
  // 59 * 1111 = 65549 is the one product past 16 bits; it wraps to 13, which is as good a test
  // value as the others.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 1111);
  std::vector<std::uint16_t> back;
  // Seven profile bytes from 152 end at 159 and are padded to 160, so the picture only reads back
  // if the reader follows the strip offset instead of assuming 140.
  ASSERT_TRUE(read_result_tiff(bytes(whole_input_tiff(5, 4, px, std::vector<std::uint8_t>(7, 1))), 5, 4, back));
  EXPECT_EQ(back, px);
  // A failing sink fails the write.
  EXPECT_FALSE(
      write_job_tiff([](const char*, std::size_t) { return false; }, 1, 1, std::vector<std::uint16_t>{1, 2, 3}, {}));
}

// A result file built entry by entry, in either byte order.
struct TiffBuilder {
  bool big = false;
  std::uint32_t w = 2, h = 2, bits = 16, spp = 3, compression = 1, planar = 1, rows = 0xFFFFFFFF;
  // With one strip its offset and byte count stand in the entries themselves; with more, the
  // entries point at arrays behind the directory.
  int strips = 1;
  bool counts = true;
  std::uint16_t width_type = 4;
  int past_end = 0;                  // bytes cut from the end
  std::uint32_t rows_per_strip = 0;  // 0: one strip for all rows

  void put16(std::string& s, std::uint32_t v) const {
    if (big) {
      s += char(v >> 8);
      s += char(v);
    } else {
      s += char(v);
      s += char(v >> 8);
    }
  }
  void put32(std::string& s, std::uint32_t v) const {
    if (big) {
      put16(s, v >> 16);
      put16(s, v & 0xFFFF);
    } else {
      put16(s, v & 0xFFFF);
      put16(s, v >> 16);
    }
  }
  // A single SHORT fills the first two bytes of the value field in both byte orders. Big-endian 3
  // must be 00 03 00 00; written as a 32-bit number it would be 00 00 00 03 and read back as 0.
  void entry(std::string& s, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) const {
    put16(s, tag);
    put16(s, type);
    put32(s, count);
    if (type == 3 && count == 1) {
      put16(s, value);
      put16(s, 0);
    } else put32(s, value);
  }
  std::string build() const {
    const std::uint32_t rps = rows_per_strip ? rows_per_strip : h;
    const std::uint32_t b = bits / 8 * spp, strip_bytes = rps * w * b;
    std::string s = big ? "MM" : "II";
    put16(s, 42);
    put32(s, 8);
    const int n = 9 + (counts ? 1 : 0);
    put16(s, static_cast<std::uint32_t>(n));
    // With ten entries the arrays start at 8 + 2 + 120 + 4 = 134. One strip puts the offsets at
    // 134, the counts at 138 and the pixels at 142; both arrays are written even if no entry
    // refers to them, so this sum holds for each variant.
    const std::uint32_t extra = 8 + 2 + 12 * static_cast<std::uint32_t>(n) + 4;  // where arrays start
    const std::uint32_t offsets_at = extra, counts_at = extra + 4 * static_cast<std::uint32_t>(strips);
    const std::uint32_t pixels_at = counts_at + 4 * static_cast<std::uint32_t>(strips);
    entry(s, 256, width_type, 1, w);
    entry(s, 257, 3, 1, h);
    entry(s, 258, 3, 1, bits);
    entry(s, 259, 3, 1, compression);
    entry(s, 277, 3, 1, spp);
    entry(s, 278, 4, 1, rps);
    entry(s, 284, 3, 1, planar);
    // The tags are not in ascending order here, so the accepted cases also show that the reader
    // does not depend on sorted entries.
    entry(s, 273, 4, static_cast<std::uint32_t>(strips), strips == 1 ? pixels_at : offsets_at);
    if (counts) entry(s, 279, 4, static_cast<std::uint32_t>(strips), strips == 1 ? strip_bytes : counts_at);
    entry(s, 262, 3, 1, 2);
    put32(s, 0);
    for (int i = 0; i < strips; ++i) put32(s, pixels_at + static_cast<std::uint32_t>(i) * strip_bytes);
    for (int i = 0; i < strips; ++i) put32(s, strip_bytes);
    for (int i = 0; i < strips; ++i)
      for (std::uint32_t k = 0; k < rps * w; ++k)
        for (std::uint32_t c = 0; c < spp; ++c) {
          // The value tells where a sample came from: strip * 100 + pixel within the strip * 10 +
          // channel. Strip 1, pixel 0, channel 2 gives 102.
          const std::uint32_t v = (static_cast<std::uint32_t>(i) * 100 + k * 10 + c) & (bits == 8 ? 0xFF : 0xFFFF);
          if (bits == 8) s += char(v);
          else put16(s, v);
        }
    s.resize(s.size() - static_cast<std::size_t>(past_end));
    return s;
  }
};

TEST(JobTiff, ResultAcceptanceTable) {
  struct Case {
    const char* name;
    TiffBuilder t;
    bool ok;
  };
  // Starts from the accepted default file and changes only what the case is about, so a refusal
  // can be traced to that change.
  auto with = [](auto f) {
    TiffBuilder t;
    f(t);
    return t;
  };
  const Case cases[] = {
      {"plain 16-bit", {}, true},
      {"big-endian 8-bit with alpha", with([](auto& t) {
         t.big = true;
         t.bits = 8;
         t.spp = 4;
       }),
       true},
      {"two samples per pixel", with([](auto& t) { t.spp = 2; }), false},
      {"compression 5", with([](auto& t) { t.compression = 5; }), false},
      {"planar 2", with([](auto& t) { t.planar = 2; }), false},
      {"other size", with([](auto& t) { t.w = 3; }), false},
      {"no strip byte counts", with([](auto& t) { t.counts = false; }), false},
      {"last strip one byte past the end", with([](auto& t) { t.past_end = 1; }), false},
      {"width as SHORT", with([](auto& t) { t.width_type = 3; }), true},
      {"width as LONG8 is skipped", with([](auto& t) { t.width_type = 16; }), false},
      {"more strips than needed", with([](auto& t) {
         t.rows_per_strip = 1;
         t.strips = 3;
       }),
       true},
      {"strips run out", with([](auto& t) {
         t.h = 3;
         t.rows_per_strip = 1;
         t.strips = 2;
       }),
       false},
      {"bits 12", with([](auto& t) { t.bits = 12; }), false},
  };
  for (const auto& c : cases) {
    const std::string file = c.t.build();
    std::vector<std::uint16_t> out;
    // The case of width 3 asks for a picture 2 wide, which makes the sizes disagree; the others
    // ask for the size they wrote.
    EXPECT_EQ(read_result_tiff(bytes(file), c.t.w == 3 ? 2 : c.t.w, c.t.h, out), c.ok) << c.name;
  }
}

TEST(JobTiff, ResultSamplesAreWidenedAndFourthSampleSkipped) {
  TiffBuilder t;
  t.big = true;
  t.bits = 8;
  t.spp = 4;
  std::vector<std::uint16_t> out;
  ASSERT_TRUE(read_result_tiff(bytes(t.build()), 2, 2, out));
  // pixel k: samples k*10 + c, c = 0..3; the fourth is dropped; 8-bit times 257.
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 257u);
  // Pixel 1 starts at index 3 only if the fourth sample of pixel 0 was dropped; kept, it would
  // stand here as 3 * 257 = 771.
  EXPECT_EQ(out[3], 10u * 257u);
  TiffBuilder s;
  s.big = true;
  ASSERT_TRUE(read_result_tiff(bytes(s.build()), 2, 2, out));
  EXPECT_EQ(out[4], 11u);  // 16-bit big-endian as it is
  TiffBuilder m;
  m.rows_per_strip = 1;
  m.strips = 3;
  ASSERT_TRUE(read_result_tiff(bytes(m.build()), 2, 2, out));
  EXPECT_EQ(out[6], 100u);  // row 1 comes from the second strip
}

TEST(JobTiff, TruncatedAndHostileHeadersAreRefused) {
  std::vector<std::uint16_t> out;
  const std::string good = TiffBuilder{}.build();
  // The directory of this file runs to byte 134, so these cuts fall in the header, in the entry
  // count or within the first three entries.
  for (std::size_t n = 0; n < 40; ++n) EXPECT_FALSE(read_result_tiff(bytes(good.substr(0, n)), 2, 2, out)) << n;
  std::string bad_ifd = good;
  // Bytes 4 to 7 become F0 00 00 FF, which is the little-endian offset 0xFF0000F0.
  bad_ifd[4] = '\xF0';  // directory far past the end
  bad_ifd[7] = '\xFF';
  EXPECT_FALSE(read_result_tiff(bytes(bad_ifd), 2, 2, out));
  std::string bad_magic = good;
  bad_magic[2] = 43;
  EXPECT_FALSE(read_result_tiff(bytes(bad_magic), 2, 2, out));
  EXPECT_FALSE(read_result_tiff(bytes(good), 0, 2, out));
}

}  // namespace
}  // namespace lq::psfilter
