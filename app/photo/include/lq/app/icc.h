#pragma once
// Colour profiles: what an embedded ICC profile means for a photo (its working space, the
// note for the user, the profile a saved file carries) and the shared transforms between
// the working space, the photo's own profile and sRGB.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lq::app {

// An immutable colour transform shared by reference; safe to run on several threads at once.
class ColourTransform {
 public:
  enum class Layout { Rgb16, Rgba8 };
  ColourTransform(void* handle, Layout layout);
  ~ColourTransform();
  ColourTransform(const ColourTransform&) = delete;
  ColourTransform& operator=(const ColourTransform&) = delete;

  Layout layout() const { return layout_; }
  // Converts whole pixels from `src` into `dst` (same length); false when the lengths do not
  // hold whole pixels of the transform's layout or differ.
  bool run(std::span<const std::uint16_t> src, std::span<std::uint16_t> dst) const;
  bool run(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) const;

 private:
  void* handle_;
  Layout layout_;
};

using SharedTransform = std::shared_ptr<const ColourTransform>;

struct ColourInfo {
  std::string profile_name = "sRGB";
  std::optional<std::vector<std::uint8_t>> icc;
  std::optional<std::string> note;
  SharedTransform display_transform;  // 8-bit RGBA, working space -> sRGB
  SharedTransform save_transform;     // 16-bit RGB, working space -> embedded profile
};

struct ProfileDecision {
  ColourInfo colour;
  SharedTransform open_transform;  // 16-bit RGB, embedded profile -> working space
};

inline constexpr std::size_t kMaxProfileBytes = 10 * 1024 * 1024;

ProfileDecision apply_colour_profile(std::optional<std::span<const std::uint8_t>> icc);
// In place, in parallel chunks of 4,096 pixels; a chunk whose conversion fails is left as it was.
void convert_chunks_parallel(std::span<std::uint16_t> samples, const ColourTransform& transform);
// The display transform's counterpart for 8-bit RGBA pixels, chunks of 16,384 bytes.
void convert_rgba8_chunks_parallel(std::span<std::uint8_t> bytes, const ColourTransform& transform);
bool is_identity_transform(const ColourTransform& transform);
// The built-in sRGB profile ("sRGB IEC61966-2.1") as ICC bytes; empty if it cannot be encoded.
const std::vector<std::uint8_t>& srgb_profile();

}  // namespace lq::app
