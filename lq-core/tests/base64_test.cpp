// The one base64 decoder, in both modes: padding, characters outside the alphabet, the limit.
#include <gtest/gtest.h>

#include <string>

#include "lq/core/base64.h"

namespace lq::core {
namespace {

struct Case {
  std::string text;
  Base64Mode mode;
  std::size_t limit;
  std::string want;
};

constexpr auto kStrict = Base64Mode::strict;
constexpr auto kSkipping = Base64Mode::skipping;
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

TEST(Base64, DecodesByModeAndLimit) {
  const Case cases[] = {
      {"TWFu", kStrict, kAll, "Man"},
      {"TWFu", kSkipping, kAll, "Man"},
      {"TWE=", kStrict, kAll, "Ma"},
      {"TQ==", kSkipping, kAll, "M"},
      {"", kStrict, kAll, ""},
      // Strict: the first "=" ends the text; any other outsider empties the result.
      {"YQ==garbage", kStrict, kAll, "a"},
      {"TW=Fu", kStrict, kAll, "M"},
      {"TW Fu", kStrict, kAll, ""},
      {"TWFu\n", kStrict, kAll, ""},
      {std::string("TW\0Fu", 5), kStrict, kAll, ""},
      {"T", kStrict, kAll, ""},  // six bits make no byte
      // Skipping: outsiders, "=" and line breaks included, are passed over.
      {"TW\r\nF u;=", kSkipping, kAll, "Man"},
      {"TQ==TWFu", kSkipping, kAll, "M\x04\xD6\x16"},  // "=" does not end the text
      {std::string("TW\0Fu", 5), kSkipping, kAll, "Man"},
      {"!!??", kSkipping, kAll, ""},
      {"T", kSkipping, kAll, "L"},  // a lone last character: its six bits, then zeros
      {"TWFuT", kSkipping, kAll, "ManL"},
      // The limit: decoding ends once that many bytes are out.
      {"TWFuTWFu", kSkipping, 4, "ManM"},
      {"TWFuTWFu", kSkipping, 0, ""},
      {"TWFuT", kSkipping, 3, "Man"},
      {"TWFu TW", kStrict, 3, "Man"},  // nothing after the limit is read
      {"TWFu TW", kStrict, 4, ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> got = decode_base64(c.text, c.mode, c.limit);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.want)
        << '"' << c.text << "\" " << (c.mode == kStrict ? "strict" : "skipping") << " limit " << c.limit;
  }
}

TEST(Base64, SextetsOfTheAlphabetOnly) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    const auto at = alphabet.find(static_cast<char>(c));
    EXPECT_EQ(base64_sextet(static_cast<unsigned char>(c)), at == std::string::npos ? -1 : static_cast<int>(at)) << c;
  }
}

}  // namespace
}  // namespace lq::core
