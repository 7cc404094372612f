// EXIF block: reading (byte orders, bounds, limits), rebuilding and encoding.
#include "lq/app/exif.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "files/fs_faults.h"
#include "lq/app/photo.h"

namespace lq::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small TIFF-structured block writer for tests, in either byte order.
struct BlockWriter {
  // Chooses the order of every number written: when set, 0x0102 goes out as the bytes 1, 2,
  // otherwise as 2, 1.
  bool big;
  Bytes out;
  void u16(std::uint32_t v) {
    if (big) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  }
  void u32(std::uint32_t v) {
    if (big)
      out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    else out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  }
  // Writes the eight bytes a block starts with. Offsets count from the order mark, so a directory
  // that follows directly is at 8, the value the tests pass.
  void header(std::uint32_t ifd0) {
    out.insert(out.end(), {std::uint8_t(big ? 'M' : 'I'), std::uint8_t(big ? 'M' : 'I')});
    u16(42);
    u32(ifd0);
  }
  // Appends one 12-byte directory entry. The last field goes out as a 32-bit number, so an inline
  // SHORT lands in the field's first two bytes, where readers expect it, only in little-endian
  // blocks. The big-endian test therefore uses this field for offsets alone.
  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value_or_offset) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value_or_offset);
  }
};

// Builds the entry that parsing a text should yield. The count includes the closing NUL, so
// "Canon" has count 6 and six value bytes.
ExifEntry ascii(std::uint16_t tag, const std::string& s) {
  ExifEntry e{tag, 2, static_cast<std::uint32_t>(s.size() + 1), Bytes(s.begin(), s.end())};
  e.value.push_back(0);
  return e;
}

// The value bytes are little-endian whatever the order of the block under test, because parse_exif
// hands values out in that form: 200 becomes 200, 0.
ExifEntry short1(std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, {std::uint8_t(v), std::uint8_t(v >> 8)}}; }

ExifEntry long1(std::uint16_t tag, std::uint32_t v) {
  return {tag, 4, 1, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

// Returns the first entry with the tag, or null when there is none. The pointer leads into the
// vector, so it lasts only as long as the vector stays alive and unchanged.
const ExifEntry* find(const std::vector<ExifEntry>& ifd, std::uint16_t tag) {
  auto it = std::find_if(ifd.begin(), ifd.end(), [&](const ExifEntry& e) { return e.tag == tag; });
  return it == ifd.end() ? nullptr : &*it;
}

TEST(ExifRead, BigEndianValuesTurnLittleEndianAndReencode) {
  BlockWriter w{true, {}};
  w.header(8);
  // IFD0 at 8: Make (ASCII 6 bytes at offset 38), Exif pointer -> 44
  w.u16(2);
  w.entry(271, 2, 6, 38);
  w.entry(34665, 4, 1, 44);
  w.u32(0);
  // Guards the offsets worked out by hand: a directory takes 2 + 12 per entry + 4 bytes, so two
  // entries from 8 end at 38. Six bytes of text then put the Exif directory at 44, and its 18
  // bytes end at 62.
  ASSERT_EQ(w.out.size(), 38u);
  for (char c : std::string("Canon")) w.out.push_back(std::uint8_t(c));
  w.out.push_back(0);
  // Exif IFD at 44: ExposureTime RATIONAL 1/200 at offset 62
  w.u16(1);
  w.entry(33434, 5, 1, 62);
  w.u32(0);
  w.u32(1);
  w.u32(200);
  // The prefix is put in front after the offsets were fixed, so the parser has to count them from
  // behind it; otherwise each would be six bytes off.
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), w.out.begin(), w.out.end());

  auto parsed = parse_exif(block);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->ifd0.size(), 2u);
  EXPECT_EQ(parsed->ifd0[0], ascii(271, "Canon"));
  ASSERT_EQ(parsed->exif.size(), 1u);
  // A RATIONAL is two 32-bit numbers, each swapped by itself. Reversing all eight bytes at once
  // would give 200 before 1 and turn 1/200 into 200/1.
  EXPECT_EQ(parsed->exif[0].value, (Bytes{1, 0, 0, 0, 200, 0, 0, 0}));

  const Bytes encoded = encode_exif(rebuild_exif(*parsed, 10, 20, "Lumaquill"));
  ASSERT_GE(encoded.size(), 8u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{'I', 'I', 42, 0}));
  auto again = parse_exif(encoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*find(again->ifd0, 271), ascii(271, "Canon"));
  EXPECT_EQ(find(again->exif, 33434)->value, (Bytes{1, 0, 0, 0, 200, 0, 0, 0}));
  // The source block had no pixel dimensions; rebuild_exif adds them from its width and height
  // arguments because the Exif directory still holds an entry.
  EXPECT_EQ(*find(again->exif, 40962), long1(40962, 10));
  EXPECT_EQ(*find(again->exif, 40963), long1(40963, 20));
}

TEST(ExifRead, WhatMakesNoBlock) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"short header", {'I', 'I', 42, 0, 8, 0}},
      {"bad order mark", {'I', 'M', 42, 0, 8, 0, 0, 0}},
      {"not 42", {'I', 'I', 43, 0, 8, 0, 0, 0}},
      {"IFD0 beyond the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse_exif(bytes)) << name;

  // Only the Exif pointer, to an empty directory.
  BlockWriter w{false, {}};
  w.header(8);
  w.u16(1);
  // The pointer leads to 26, just behind this directory: 8 + 2 + 12 + 4. The directory there is
  // well formed but has a count of zero, so a pointer alone does not count as content.
  w.entry(34665, 4, 1, 26);
  w.u32(0);
  w.u16(0);
  w.u32(0);
  EXPECT_FALSE(parse_exif(w.out));
}

TEST(ExifRead, BadEntriesAreSkippedAndTablesCapped) {
  BlockWriter w{false, {}};
  w.header(8);
  const std::uint16_t n = 600;
  w.u16(n);
  w.entry(1, 2, 100, 0xFFFFFF00);  // value past the end: dropped
  w.entry(2, 0, 1, 0);             // type 0: skipped
  w.entry(3, 14, 1, 0);            // type 14: skipped
  // Type 12 takes 8 bytes a value, and 8 * 0x20000000 is exactly 2^32. Worked out in 32 bits, the
  // size would wrap to 0 and slip under the limit.
  w.entry(4, 12, 0x20000000, 16);  // states 4 GiB: over 64 KiB, skipped
  w.entry(5, 7, 70000, 16);        // 70,000 bytes: skipped
  for (std::uint16_t i = 5; i < n; ++i) w.entry(static_cast<std::uint16_t>(100 + i), 3, 1, i);
  w.u32(0);
  auto b = parse_exif(w.out);
  ASSERT_TRUE(b);
  // The cap of 512 counts table slots, not entries kept: the five bad ones at the front use up
  // slots too. The last slot read is number 511, hence the last tag 611.
  EXPECT_EQ(b->ifd0.size(), 512u - 5u);
  EXPECT_EQ(b->ifd0.front().tag, 105);
  EXPECT_EQ(b->ifd0.back().tag, 100 + 511);

  // A table that does not fit makes the directory empty.
  BlockWriter t{false, {}};
  t.header(8);
  // States three entries, which need 36 bytes, but only one follows. That one is valid by itself,
  // so the result shows that a cut-off table is not read in part.
  t.u16(3);
  t.entry(271, 2, 2, 0x41);
  EXPECT_FALSE(parse_exif(t.out));
}

TEST(ExifRead, GpsAloneMakesABlockAndWritesWithOrientationAndSoftware) {
  BlockWriter w{false, {}};
  w.header(8);
  w.u16(1);
  w.entry(34853, 4, 1, 26);
  w.u32(0);
  w.u16(1);
  w.entry(0, 1, 4, 0x00000202);  // GPSVersionID
  w.u32(0);
  auto b = parse_exif(w.out);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->gps.size(), 1u);
  auto rebuilt = rebuild_exif(*b, 4, 4, "Lumaquill");
  auto again = parse_exif(encode_exif(rebuilt));
  ASSERT_TRUE(again);
  std::vector<std::uint16_t> tags;
  for (const auto& e : again->ifd0) tags.push_back(e.tag);
  // The source directory held only the GPS pointer. Orientation and software come from
  // rebuild_exif, and encode_exif writes a fresh pointer, with the tags in ascending order as TIFF
  // requires.
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{274, 305, 34853}));
  // With no Exif entries there is neither a pointer to that directory nor any pixel dimensions
  // added to it.
  EXPECT_TRUE(again->exif.empty());
  EXPECT_EQ(again->gps, b->gps);
}

TEST(ExifRebuild, KeepsWhitelistDropsStructureAndDeduplicates) {
  ExifBlock b;
  // Of the two entries for 271 the first wins. Orientation 6 has to come out as 1 and the old
  // software text as the new one, while the stated width and the old Exif pointer must go.
  b.ifd0 = {ascii(271, "First"),      ascii(271, "Second"),   long1(256, 6000), short1(274, 6),
            ascii(305, "Camera 1.0"), ascii(33432, "(c) me"), long1(34665, 100)};
  // Tag 34855 stands last here but first in the expected result, so the rebuilt directory has to
  // be sorted. The old 6000 by 4000 must give way to the 4000 by 6000 passed in.
  b.exif = {long1(40962, 6000),
            long1(40963, 4000),
            ExifEntry{37500, 7, 3, {1, 2, 3}},
            long1(40965, 5),
            ExifEntry{40964, 2, 4, {'a', '.', 'w', 0}},
            ExifEntry{1234, 13, 1, {0, 0, 0, 0}},
            short1(34855, 200)};
  // Type 13 holds the offset of another directory, which would mean nothing once the block is laid
  // out anew, so that entry is dropped and its neighbour stays.
  b.gps = {ExifEntry{5, 13, 1, {0, 0, 0, 0}}, ExifEntry{1, 2, 2, {'N', 0}}};

  const ExifBlock r = rebuild_exif(b, 4000, 6000, "Lumaquill");
  ASSERT_EQ(r.ifd0.size(), 4u);
  EXPECT_EQ(r.ifd0[0], ascii(271, "First"));
  EXPECT_EQ(r.ifd0[1], short1(274, 1));
  EXPECT_EQ(r.ifd0[2], ascii(305, "Lumaquill"));
  EXPECT_EQ(r.ifd0[3], ascii(33432, "(c) me"));
  std::vector<std::uint16_t> exif_tags;
  for (const auto& e : r.exif) exif_tags.push_back(e.tag);
  EXPECT_EQ(exif_tags, (std::vector<std::uint16_t>{34855, 40962, 40963, 40964}));
  EXPECT_EQ(*find(r.exif, 40962), long1(40962, 4000));
  EXPECT_EQ(*find(r.exif, 40963), long1(40963, 6000));
  ASSERT_EQ(r.gps.size(), 1u);
  EXPECT_EQ(r.gps[0].tag, 1);

  // Nothing left in the Exif directory: no pixel dimensions either.
  ExifBlock only_note;
  only_note.ifd0 = {ascii(271, "X")};
  only_note.exif = {ExifEntry{37500, 7, 1, {9}}};
  // The single Exif entry is one that rebuilding drops, and the dimensions are added only beside
  // something that was kept.
  EXPECT_TRUE(rebuild_exif(only_note, 1, 1, "Lumaquill").exif.empty());
}

TEST(ExifEncode, LayoutOfPointersAndValueAreas) {
  ExifBlock b;
  b.ifd0 = {ascii(271, "Make"), short1(274, 1), ascii(305, "Lumaquill")};  // 5 and 10 bytes: stored apart
  b.exif = {ExifEntry{37510, 7, 3, {1, 2, 3}}, ExifEntry{42016, 2, 5, {'a', 'b', 'c', 'd', 0}}};  // 3 inline, 5 odd
  b.gps = {ExifEntry{1, 2, 2, {'N', 0}}};
  const Bytes out = encode_exif(b);
  auto u16 = [&](std::size_t at) { return out[at] | out[at + 1] << 8; };
  // Reads little-endian, the order encode_exif writes whatever the source block used.
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  // IFD0: 5 entries (with both pointers); values 6 ("Make\0" padded) + 10.
  EXPECT_EQ(u16(8), 5);
  const std::uint32_t size0 = 12 * 5 + 6 + 10;
  EXPECT_EQ(u16(10 + 12 * 3), 34665);
  // An entry's value field starts 8 bytes into its 12. The Exif directory follows IFD0 and its
  // values: 8 + 2 + 76 + 4 = 90, which is size0 + 14.
  EXPECT_EQ(u32(10 + 12 * 3 + 8), size0 + 14);
  const std::uint32_t size_exif = 12 * 2 + 6;
  // The Exif directory takes 2 + 30 + 4 = 36 bytes from 90, so the GPS directory starts at 126;
  // its 18 bytes end the block at 144.
  EXPECT_EQ(u32(10 + 12 * 4 + 8), size0 + 14 + size_exif + 6);
  EXPECT_EQ(out.size(), 8 + (2 + size0 + 4) + (2 + size_exif + 4) + (2 + 12 + 4));
  auto again = parse_exif(out);
  ASSERT_TRUE(again);
  // The padding byte after the five-byte value must not come back: the count stays 5 and limits
  // what is read.
  EXPECT_EQ(again->exif, b.exif);
  EXPECT_EQ(again->gps, b.gps);
}

TEST(ExifSoftware, TextTrimmedAndBlankIsNone) {
  ExifBlock b;
  // The first entry has the right tag but type 7 instead of ASCII, so it is passed over for the
  // second. There the outer spaces and the NULs go, and the byte 0xFF, invalid in UTF-8, becomes
  // U+FFFD.
  b.ifd0 = {ExifEntry{305, 7, 3, {'x', 'y', 0}},
            ExifEntry{305, 2, 12, {' ', 'L', 'r', ' ', 0xFF, ' ', 0, 0, 0, 0, 0, 0}}};
  EXPECT_EQ(exif_software(b), "Lr \xEF\xBF\xBD");
  b.ifd0 = {ascii(305, "  ")};
  EXPECT_FALSE(exif_software(b));
}

TEST(ExifFiles, RealAndDamagedBlocks) {
  LQ_REQUIRE_FIXTURE(raw, std::string(test::kGoexif) + "/exif/samples/raw.exif");
  auto b = parse_exif(test::read_bytes(raw));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->exif.empty());
  // Damaged files from the same package: whatever they hold, reading ends and rebuilds.
  for (const char* name : {"huge_tag_exif.jpg", "infinite_loop_exif.jpg", "max_uint32_exif.jpg"}) {
    auto bytes = test::read_bytes(test::fixture(std::string(test::kGoexif) + "/exif/corrupt/" + name));
    ASSERT_FALSE(bytes.empty()) << name;
    auto at = std::search(bytes.begin(), bytes.end(), std::begin("Exif"), std::end("Exif") - 1);
    ASSERT_NE(at, bytes.end()) << name;
    // Hands over everything from the marker to the end of the file, not just the EXIF segment, so
    // the parser must cope with unrelated bytes behind the block.
    auto block = parse_exif(std::span<const std::uint8_t>(&*at, static_cast<std::size_t>(bytes.end() - at)));
    // Either outcome is accepted for a damaged block; one that does parse must also survive
    // rebuilding and encoding.
    if (block) {
      EXPECT_FALSE(encode_exif(rebuild_exif(*block, 1, 1, "Lumaquill")).empty()) << name;
    }
  }
}

TEST(ExifFiles, TiffFileHasItsOwnTags) {
  LQ_REQUIRE_FIXTURE(tif, std::string(test::kGoexif) + "/tiff/sample1.tif");
  auto b = extract_exif(tif.string());
  ASSERT_TRUE(b);
  EXPECT_TRUE(find(b->ifd0, 256));
  auto r = rebuild_exif(*b, 1, 1, "Lumaquill");
  // The width tag describes the pixels of the source file, so it is read from there but must not
  // be carried into a rebuilt block.
  EXPECT_FALSE(find(r.ifd0, 256));
  EXPECT_EQ(exif_software(r), "Lumaquill");
  EXPECT_FALSE(extract_exif("/nonexistent/file.tif"));
}

// A TIFF's EXIF entries come from the file its pixels were decoded from: the photo is opened once,
// so a file put at its name meanwhile (here the moment the opened file is first looked at) lends
// it neither pixels nor entries.
TEST(ExifFiles, ATiffsEntriesComeFromTheFileItsPixelsCameFrom) {
  test::TempDir dir;
  // Writes a 4 by 3 RGB photo with one sample value throughout and one description, so pixels and
  // entries each show which file they came from.
  const auto tiff = [&](const std::string& name, std::uint16_t value, const std::string& description) {
    ExifEntry entry{270, 2, static_cast<std::uint32_t>(description.size() + 1), {}};  // ImageDescription
    entry.value.assign(description.begin(), description.end());
    entry.value.push_back(0);
    PhotoMeta meta;
    meta.exif = ExifBlock{{entry}, {}, {}};
    const auto path = (dir / name).string();
    EXPECT_TRUE(write_photo(path, 4, 3, std::vector<std::uint16_t>(4 * 3 * 3, value), 16, meta));
    return path;
  };
  const std::string photo = tiff("photo.tif", 7000, "the photo's own");
  const Bytes other = test::read_bytes(tiff("other.tif", 9000, "another file's"));

  core::test::FileSystemFaults faults({});
  faults.take_when_looked_at(photo, std::string(other.begin(), other.end()));
  auto read = read_photo(photo);
  ASSERT_TRUE(read) << read.error();
  // Without this check the test could pass with no swap having taken place.
  EXPECT_EQ(test::read_bytes(photo), other);  // the other file did take the name
  EXPECT_EQ(read->image.pixels, std::vector<std::uint16_t>(4 * 3 * 3, 7000));
  ASSERT_TRUE(read->meta.exif);
  const ExifEntry* description = find(read->meta.exif->ifd0, 270);
  ASSERT_TRUE(description);
  // The length 16 takes in the closing NUL after the 15 characters, since the entry's value keeps
  // it.
  EXPECT_EQ(std::string(description->value.begin(), description->value.end()), std::string("the photo's own", 16));
}

}  // namespace
}  // namespace lq::app
