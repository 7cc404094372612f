// The model pack reader: format, scrambling, damage and hostile files.
#include <gtest/gtest.h>

#include <cstdio>

#include "ai_test_support.h"
#include "lq/ai/pack.h"
#include "lq/testing/expected.h"

namespace lq::ai {
namespace {

using testing::FileSizeLimit;
using testing::names_in;
using testing::TempDir;
using testing::read_bytes;
using testing::write_bytes;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PackTest, WrittenPackReadsBackEveryEntryAndListsThemInOrder) {
  TempDir dir;
  // Name lengths of 5 and 3 put the data at offsets that are not multiples of 8.
  const std::vector<PackItem> items{{"depth", bytes_of("depth model bytes")},
                                    {"sharpen", bytes_of("")},
                                    {"face", bytes_of(std::string(1000, 'x'))},
                                    {"depth", bytes_of("second depth")}};
  ASSERT_TRUE(write_pack(dir / "p.pak", items));
  auto names = list_pack_entries(dir / "p.pak");
  // Dereferencing an empty std::expected is undefined behaviour, so the result is asserted before
  // names is read.
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"depth", "sharpen", "face", "depth"}));
  EXPECT_EQ(*read_pack_entry(dir / "p.pak", "depth"), items[0].data);  // the first of two wins
  // An entry with no data is a success holding an empty vector, which keeps it distinct from a
  // missing entry, whose lookup is an error.
  EXPECT_EQ(*read_pack_entry(dir / "p.pak", "sharpen"), items[1].data);
  EXPECT_EQ(*read_pack_entry(dir / "p.pak", "face"), items[2].data);
  // Lookup is case sensitive, and the error repeats the key that was asked for.
  EXPECT_EQ(error_of(read_pack_entry(dir / "p.pak", "Face")), "model pack has no Face");
  // Stored scrambled: the plain text is not in the file.
  const auto raw = read_bytes(dir / "p.pak");
  // std::search returns the end iterator when nothing matches. The needle must not be empty,
  // because an empty one matches at the start of the file.
  EXPECT_EQ(std::search(raw.begin(), raw.end(), items[0].data.begin(), items[0].data.end()), raw.end());
}

TEST(PackTest, APackIsWrittenThroughATemporaryOfItsOwnAndAFailedWriteLeavesTheOldOne) {
  TempDir dir;
  ASSERT_TRUE(write_pack(dir / "p.pak", std::vector<PackItem>{{"a", bytes_of("old")}}));
  const auto old = read_bytes(dir / "p.pak");
  // Another writer's file at the name a temporary of the pack might have is never touched.
  write_bytes(dir / "p.pak.lq-writing", bytes_of("another writer's"));
  ASSERT_TRUE(write_pack(dir / "p.pak", std::vector<PackItem>{{"a", bytes_of("new")}}));
  EXPECT_EQ(*read_pack_entry(dir / "p.pak", "a"), bytes_of("new"));
  EXPECT_EQ(read_bytes(dir / "p.pak.lq-writing"), bytes_of("another writer's"));
  // Puts the first pack back, so the failing write below has a known file to preserve.
  write_bytes(dir / "p.pak", old);
  {
    // The 8192 data bytes cannot fit under a limit of 4096, so the write fails. The inner block
    // ends the guard's life before the files are read again.
    FileSizeLimit limit(4096);
    EXPECT_EQ(error_of(write_pack(dir / "p.pak", std::vector<PackItem>{{"a", std::vector<std::uint8_t>(8192, 1)}})),
              (dir / "p.pak").string() + ": File too large");
  }
  EXPECT_EQ(read_bytes(dir / "p.pak"), old);
  // The exact directory listing also shows that neither the successful nor the failed write left a
  // temporary behind.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"p.pak", "p.pak.lq-writing"}));
}

TEST(PackTest, KeystreamFollowsTheAbsoluteFilePosition) {
  std::vector<std::uint8_t> a(40, 0), b(37, 0);
  scramble_pack_bytes(a, 0);
  // Scrambling zeros exposes the keystream itself. With b starting at position 3, b[0] must equal
  // a[3] and b[36] must equal a[39].
  scramble_pack_bytes(b, 3);  // starts inside the first block
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + 3));
  // Applying the same positions twice restores the input, so one function serves for both writing
  // and reading.
  scramble_pack_bytes(a, 0);
  EXPECT_EQ(a, std::vector<std::uint8_t>(40, 0));
  // With no input, FNV-1a returns its 64-bit starting value; the empty entry in the bad-header
  // test below relies on this.
  EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ULL);
  const std::uint8_t one[] = {'a'};
  EXPECT_EQ(fnv1a64(one), 0xaf63dc4c8601ec8cULL);
}

TEST(PackTest, OneFlippedByteDamagesOnlyItsEntry) {
  TempDir dir;
  ASSERT_TRUE(write_pack(dir / "p.pak", std::vector<PackItem>{{"a", bytes_of("alpha")}, {"b", bytes_of("beta")}}));
  auto raw = read_bytes(dir / "p.pak");
  // The XOR changes a single bit in the stored file. Data follows the index in item order, so the
  // end of the file belongs to the last entry.
  raw[raw.size() - 1] ^= 0x40;  // last byte of "beta"
  write_bytes(dir / "p.pak", raw);
  EXPECT_EQ(error_of(read_pack_entry(dir / "p.pak", "b")), "model pack is damaged — reinstall Lumaquill");
  EXPECT_EQ(*read_pack_entry(dir / "p.pak", "a"), bytes_of("alpha"));
}

// Hand-made packs: header and records exactly as given.
std::vector<std::uint8_t> pack_header(std::uint32_t version, std::uint32_t count) {
  std::vector<std::uint8_t> out{'L', 'Q', 'P', 'K'};
  // Each number goes out lowest byte first, so version 1 becomes 01 00 00 00 and the whole header
  // takes 12 bytes. The count is not tied to the records added later, which lets a case claim more
  // than it holds.
  for (const std::uint32_t v : {version, count})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
void add_record(std::vector<std::uint8_t>& out, const std::string& name, std::uint64_t offset, std::uint64_t length,
                std::uint64_t hash) {
  // The name length takes one byte, so names must stay within 255 bytes. A record for "depth"
  // takes 1 + 5 + 24 = 30 bytes. These records are written unscrambled and still read back, so the
  // index is stored in plain form.
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  for (const std::uint64_t v : {offset, length, hash})
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(PackTest, BadHeadersAndEntriesGiveTheirTexts) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* key;
    // An empty text means that the read must succeed and give no data.
    std::string expected;
  };
  auto v2 = pack_header(2, 0);
  auto magic = pack_header(1, 0);
  magic[0] = 'X';
  // The header promises three records and one follows. Asking for that one still fails, so a cut
  // index is refused even when the wanted record is intact.
  auto short_index = pack_header(1, 3);
  add_record(short_index, "depth", 0, 0, 0);
  auto zero_ok = pack_header(1, 1);
  add_record(zero_ok, "empty", 0, 0, 0xcbf29ce484222325ULL);
  auto zero_bad = pack_header(1, 1);
  add_record(zero_bad, "empty", 0, 0, 1);
  auto past_end = pack_header(1, 1);
  add_record(past_end, "big", 10, 1ULL << 40, 0);
  auto overflow = pack_header(1, 1);
  // The offset is 2^64 - 5, and adding 16 wraps round to 11. That lies inside this 41-byte file,
  // so a bounds check on the plain sum would accept the entry.
  add_record(overflow, "wrap", ~0ULL - 4, 16, 0);
  auto huge_count = pack_header(1, 0xFFFFFFFFu);
  const std::vector<Case> cases{
      {"version 2", v2, "depth", "not an Lumaquill model pack"},
      {"wrong magic", magic, "depth", "not an Lumaquill model pack"},
      {"header cut short", {'L', 'Q', 'P', 'K', 1, 0}, "depth", "unexpected end of file"},
      {"index cut short", short_index, "depth", "unexpected end of file"},
      {"count far beyond the file", huge_count, "depth", "unexpected end of file"},
      {"empty entry, right hash", zero_ok, "empty", ""},
      {"empty entry, wrong hash", zero_bad, "empty", "model pack is damaged — reinstall Lumaquill"},
      {"entry past the end", past_end, "big", "model pack: unexpected end of file"},
      {"offset + length overflows", overflow, "wrap", "model pack: unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir / "p.pak", c.bytes);
    auto got = read_pack_entry(dir / "p.pak", c.key);
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  // Reads the file left by the last case, so a case added after it changes this result. Listing
  // succeeds although the entry's range is impossible, because names are returned without checking
  // the data range.
  EXPECT_EQ(*list_pack_entries(dir / "p.pak"), (std::vector<std::string>{"wrap"}));
  // rfind with position 0 tests for a prefix; only that part of the message is fixed here.
  EXPECT_EQ(error_of(read_pack_entry(dir / "missing.pak", "depth")).rfind("model pack: ", 0), 0u);
}

// A sparse file as large as a disk, holding a pack's header: an index or an entry larger than any
// real one is refused before it is read into memory.
TEST(PackTest, AnIndexOrEntryLargerThanAnyModelIsRefusedBeforeItIsRead) {
  TempDir dir;
  const std::uint64_t size = 8ull << 30;
  const auto sparse = [&](const char* name, const std::vector<std::uint8_t>& head) {
    write_bytes(dir / name, head);
    // Growing the file fills it with zeros. After the header these would parse as 25-byte records
    // with empty names, about 343 million of them, so running out of file cannot be relied on to
    // stop the index early.
    std::filesystem::resize_file(dir / name, size);
    return dir / name;
  };
  const auto endless_index = sparse("index.pak", pack_header(1, 0xFFFFFFFFu));
  auto one_entry = pack_header(1, 1);
  // Offset and length add up to exactly the file size. The range is therefore valid, and only a
  // limit on the entry's size can refuse it.
  add_record(one_entry, "depth", 1024, size - 1024, 0);
  const auto huge_entry = sparse("entry.pak", one_entry);
  EXPECT_EQ(error_of(list_pack_entries(endless_index)), "not an Lumaquill model pack");
  EXPECT_EQ(error_of(read_pack_entry(endless_index, "depth")), "not an Lumaquill model pack");
  EXPECT_EQ(error_of(read_pack_entry(huge_entry, "depth")), "model pack: File too large");
}

TEST(PackTest, InvalidNameBytesReadAsReplacementCharacters) {
  TempDir dir;
  auto bytes = pack_header(1, 1);
  // The byte FF never occurs in UTF-8, and C3 starts a two-byte sequence that the end of the name
  // cuts off. Each becomes U+FFFD, stored as EF BF BD.
  add_record(bytes, std::string("de\xFFpth\xC3", 7), 0, 0, 0);
  write_bytes(dir / "p.pak", bytes);
  EXPECT_EQ(list_pack_entries(dir / "p.pak")->at(0), "de\xEF\xBF\xBDpth\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lq::ai
