// Any mask parameters, pixel colours and point colours give weights in 0..1, never NaN.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lq/core/mask.h"

namespace {

// Turns the input into mask parameters and loose numbers, then checks the weights computed from
// them. A record's tag picks a key from this table, and tags past its end send the value to the
// list that supplies the pixel colour and the point colours. The order of the keys is part of the
// input format: moving one changes what saved inputs mean.
constexpr const char* kKeys[] = {"maskUseEllipse", "maskUseGradient", "maskUsePoints", "maskUseAi",     "maskUseLum",
                                 "maskType",       "maskDepthNear",   "maskDepthFar",  "maskDepthSoft", "maskLumLo",
                                 "maskLumHi",      "maskLumSoft",     "maskRange",     "maskX",         "maskY",
                                 "maskW",          "maskH",           "maskAngle",     "maskFeather",   "maskX1",
                                 "maskY1",         "maskX2",          "maskY2",        "maskCombine",   "maskInvert",
                                 "maskAiKind",     "maskP0On",        "maskP0X",       "maskP0Y",       "maskP0S",
                                 "maskP0Neg",      "maskP1On",        "maskP1X",       "maskP1Neg",     "maskP7On",
                                 "maskP7S"};
// With 36 keys, tags 0 to 35 set parameters and 36 to 255 add numbers.
constexpr std::size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Reads 9-byte records: a key index and the double that follows it.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  bool next(std::uint8_t& tag, double& value) {
    // An incomplete last record is dropped: 20 bytes give two records and 2 unused bytes.
    if (size < 9) return false;
    tag = data[0];
    // Copied because data + 1 need not be aligned for a double. Any bit pattern gets through, NaN
    // and infinities included.
    std::memcpy(&value, data + 1, 8);
    data += 9;
    size -= 9;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  lq::core::ParamMap params;
  std::vector<double> numbers;
  std::uint8_t tag = 0;
  double value = 0.0;
  while (in.next(tag, value)) {
    // A repeated key overwrites its earlier value.
    if (tag < kKeyCount) params[kKeys[tag]] = value;
    else numbers.push_back(value);
  }
  const auto mask = lq::core::parse_mask(params);
  if (!mask) return 0;
  auto number = [&](std::size_t i) { return i < numbers.size() ? numbers[i] : 0.25 * static_cast<double>(i); };
  const lq::Rgb colour{number(0), number(1), number(2)};
  // The first three numbers are the pixel colour, so points start at the fourth; with three or
  // fewer the range is empty.
  const std::vector<double> point_colours(numbers.begin() + (numbers.size() > 3 ? 3 : numbers.size()), numbers.end());
  for (const double X : {0.0, 7.0, 99.0}) {
    const double w = lq::core::mask_weight(*mask, X, X / 3.0, 100.0, 60.0, colour, point_colours, nullptr, nullptr);
    const double b = lq::core::lum_band(*mask, colour);
    // Written as a negated range test because NaN fails every comparison and so traps too.
    if (!(w >= 0.0 && w <= 1.0) || !(b >= 0.0 && b <= 1.0)) __builtin_trap();
  }
  return 0;
}
