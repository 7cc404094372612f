#pragma once
// Base64 with the standard alphabet, as the recorded edit travels between the plug-in and the
// desktop program ("editB64" of the result file, the scripting parameter).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lq::psfilter {

// "=" fills the last group to four characters; no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// Decoding stops at the first "="; any character outside the alphabet (NUL included) gives empty.
std::string decode_base64_strict(std::string_view text);
// Not empty, and only "A"-"Z", "a"-"z", "0"-"9", "+", "/" and "=".
bool is_base64_text(std::string_view text);

}  // namespace lq::psfilter
