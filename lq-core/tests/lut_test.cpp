#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "lq/core/lut.h"

namespace lq::core {
namespace {

std::string base64(const std::vector<std::uint8_t>& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t n = (b[i] << 16) | ((i + 1 < b.size() ? b[i + 1] : 0) << 8) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < b.size() ? a[n & 63] : '=';
  }
  return out;
}

// A table whose grid point (r, g, b) holds values derived from `seed`, as its text form.
std::string lut_text(std::size_t n, std::uint16_t seed, const std::string& size_field = "", std::size_t drop = 0) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < n * n * n * 3; ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(seed + i * 257);
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  bytes.resize(bytes.size() - drop);
  return "lut1;" + (size_field.empty() ? std::to_string(n) : size_field) + ";" + base64(bytes);
}

TEST(LutText, KeyAndBase64) {
  EXPECT_EQ(lut_key(""), 735455236727589u);
  EXPECT_EQ(decode_base64("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(decode_base64("TW\r\nF u;="), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(decode_base64("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  EXPECT_EQ(decode_base64("TQ=="), (std::vector<std::uint8_t>{'M'}));
  EXPECT_EQ(decode_base64("T").size(), 1u);
  EXPECT_TRUE(decode_base64("!!??").empty());
}

TEST(LutText, ParsingRules) {
  const auto t = parse_lut_text(lut_text(3, 1000));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size, 3u);
  ASSERT_EQ(t->values.size(), 81u);
  EXPECT_EQ(t->values[0], 1000.0f / 65535.0f);
  EXPECT_EQ(t->values[1], 1257.0f / 65535.0f);

  EXPECT_TRUE(parse_lut_text(lut_text(2, 0, "+2")));
  for (const char* size : {"1", "65", "-3", "+", "2x", "0002", "99999999999999999999999"}) {
    const auto parsed = parse_lut_text(lut_text(2, 0, size));
    EXPECT_EQ(parsed.has_value(), std::string(size) == "0002") << size;
  }
  EXPECT_FALSE(parse_lut_text(lut_text(2, 0, "", 1)));          // one byte short
  EXPECT_TRUE(parse_lut_text(lut_text(2, 0) + "QUJD"));          // extra bytes ignored
  EXPECT_FALSE(parse_lut_text("lut2;2;" + std::string(64, 'A')));
  EXPECT_FALSE(parse_lut_text("lut1;2"));
  EXPECT_FALSE(parse_lut_text("lut1;;" + std::string(64, 'A')));
  EXPECT_FALSE(parse_lut_text(""));
  // Line breaks inside the payload decode the same.
  std::string broken = lut_text(3, 7);
  for (std::size_t i = 20; i < broken.size(); i += 40) broken.insert(i, "\n ");
  EXPECT_EQ(parse_lut_text(broken)->values, t ? parse_lut_text(lut_text(3, 7))->values : std::vector<float>{});
  // A payload far longer than the table needs is refused before it is decoded.
  EXPECT_FALSE(parse_lut_text(lut_text(2, 0) + std::string(1 << 20, 'A')));
}

TEST(LutCache, RegistersFindsAndEmptiesAtSeventeen) {
  const std::string first = lut_text(2, 1);
  const auto [ok, key] = register_lut(first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(key, lut_key(first));
  const auto held = find_lut(static_cast<double>(key) + 0.75);  // fractions dropped
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(find_lut(0.5), nullptr);
  EXPECT_EQ(find_lut(std::nan("")), nullptr);
  EXPECT_FALSE(register_lut("").first);
  EXPECT_FALSE(register_lut("lut1;2;AAAA").first);

  // Fill the cache with 16 tables, then one more empties it.
  for (std::uint16_t s = 2; s <= 17; ++s) ASSERT_TRUE(register_lut(lut_text(2, s)).first);
  EXPECT_EQ(find_lut(static_cast<double>(key)), nullptr);
  EXPECT_NE(find_lut(static_cast<double>(lut_key(lut_text(2, 17)))), nullptr);
  EXPECT_EQ(held->size, 2u);  // a render's own reference survives the emptying
  EXPECT_TRUE(register_lut(first).first);
  EXPECT_NE(find_lut(static_cast<double>(key)), nullptr);
}

TEST(LutCache, ConcurrentRegistration) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = lut_text(2, static_cast<std::uint16_t>(100 + (t * 50 + i) % 40));
        const auto [ok, key] = register_lut(text);
        EXPECT_TRUE(ok);
        (void)find_lut(static_cast<double>(key));
      }
    });
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace lq::core
