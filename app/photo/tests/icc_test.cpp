// Colour profiles: the six outcomes, the identity test and the chunked conversion.
#include "lq/app/icc.h"

#include <lcms2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures.h"

namespace lq::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serialises and closes p, so the caller must not use the handle afterwards. The first call,
// without a buffer, only yields the size; the second fills the buffer of that size.
Bytes save(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// Sets the name that apply_colour_profile later reports as profile_name or quotes in a note.
// cmsWriteTag keeps a copy of its own, so the text object is freed here.
void describe(cmsHPROFILE p, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// A matrix profile with the given primaries and tone curve.
Bytes matrix_profile(const char* name, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
  cmsCIExyY d65;
  cmsWhitePointFromTemp(&d65, 6504);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  // Takes over the caller's curve: it serves all three channels, the profile holds copies of it,
  // and it is freed once here. Callers can therefore pass a freshly built curve straight in.
  cmsFreeToneCurve(curve);
  describe(p, name);
  return save(p);
}

// Chromaticities x and y with Y = 1, in the order red, green, blue. Both sets reach beyond sRGB,
// so neither profile can pass for plain sRGB.
const cmsCIExyYTRIPLE kAdobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
const cmsCIExyYTRIPLE kP3 = {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};

// lcms2's parametric type 4 takes g, a, b, c, d: (a*x + b)^g from d upwards and c*x below it. Here
// the straight part ends at 0.04045, where it gives 0.04045 / 12.92 = 0.00313.
cmsToneCurve* srgb_curve() {
  const double p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// An RGB display profile made of a lookup table only (sRGB sampled into a CLUT).
Bytes lut_only_profile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 3);
  // Nine grid points for each of three inputs, so the sampler below is called for 9 * 9 * 9 = 729
  // nodes.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
  // Each node's RGB value goes through to_lab, handed over as the sampler's untyped argument, and
  // the Lab result is stored in the node. to_lab must therefore live until the sampling is done.
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
        cmsDoTransform(t, in, out, 1);
        return TRUE;
      },
      to_lab, 0);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, clut);
  // The only colour data in the profile: with no primaries and no tone curves, a conversion has to
  // go through this table.
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  cmsCIEXYZ wp = *cmsD50_XYZ();
  cmsWriteTag(p, cmsSigMediaWhitePointTag, &wp);
  describe(p, "LUT RGB");
  // The pipeline owns the stage inserted into it, so clut is freed along with it and needs no call
  // of its own.
  cmsPipelineFree(pipe);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return save(p);
}

// The span does not own its bytes. A temporary passed in lives to the end of the full expression,
// long enough for some(read_bytes(...)) inside a call of apply_colour_profile.
std::optional<std::span<const std::uint8_t>> some(const Bytes& b) { return std::span<const std::uint8_t>(b); }

TEST(ColourProfile, NoProfileIsPlainSrgb) {
  // An absent profile and one of zero bytes must end the same way, without a note.
  for (auto d : {apply_colour_profile(std::nullopt), apply_colour_profile(std::span<const std::uint8_t>())}) {
    EXPECT_EQ(d.colour.profile_name, "sRGB");
    EXPECT_FALSE(d.colour.icc);
    EXPECT_FALSE(d.colour.note);
    EXPECT_FALSE(d.colour.display_transform || d.colour.save_transform || d.open_transform);
  }
}

TEST(ColourProfile, SrgbProfileCostsNothingAndIsKept) {
  const Bytes& srgb = srgb_profile();
  ASSERT_FALSE(srgb.empty());
  auto d = apply_colour_profile(some(srgb));
  EXPECT_EQ(d.colour.profile_name, "sRGB IEC61966-2.1");
  EXPECT_FALSE(d.colour.note);
  // The embedded bytes are kept as they came, although no transform is needed for them.
  EXPECT_EQ(d.colour.icc, srgb);
  EXPECT_FALSE(d.colour.display_transform || d.colour.save_transform || d.open_transform);
}

TEST(ColourProfile, WideGamutWithGammaKeepsPrimariesAndReencodesTone) {
  const Bytes adobe = matrix_profile("Adobe-like", kAdobe, cmsBuildGamma(nullptr, 563.0 / 256.0));
  auto d = apply_colour_profile(some(adobe));
  EXPECT_EQ(d.colour.profile_name, "Adobe-like");
  EXPECT_FALSE(d.colour.note);
  EXPECT_EQ(d.colour.icc, adobe);
  ASSERT_TRUE(d.open_transform && d.colour.save_transform && d.colour.display_transform);
  // Only the tone encoding changes: a grey stays grey, primaries stay primaries.
  std::vector<std::uint16_t> px = {8192, 8192, 8192, 65535, 0, 0};
  convert_chunks_parallel(px, *d.open_transform);
  EXPECT_NEAR(px[0], px[1], 2);
  EXPECT_NEAR(px[1], px[2], 2);
  // Traced: 8192 / 65535 is 0.125, to the power 2.199 gives 0.01033 of linear light, and the sRGB
  // curve turns that into 0.10196, or 6682 of 65535.
  EXPECT_NEAR(px[0], 6682, 24);  // 0.125^(563/256) linear, encoded with the sRGB curve
  EXPECT_NEAR(px[3], 65535, 40);
  EXPECT_LT(px[4], 200);
  EXPECT_LT(px[5], 200);
  // And back again for saving.
  convert_chunks_parallel(px, *d.colour.save_transform);
  // The save transform undoes the open transform; the wider tolerance takes in the rounding of two
  // 16-bit passes.
  EXPECT_NEAR(px[0], 8192, 40);
}

TEST(ColourProfile, WideGamutWithSrgbCurveNeedsOnlyTheDisplayTransform) {
  // The tone curve already is the working one, so the samples stay as stored and just the screen
  // needs a conversion of the primaries.
  const Bytes p3 = matrix_profile("P3-like", kP3, srgb_curve());
  auto d = apply_colour_profile(some(p3));
  EXPECT_EQ(d.colour.profile_name, "P3-like");
  EXPECT_FALSE(d.open_transform);
  EXPECT_FALSE(d.colour.save_transform);
  ASSERT_TRUE(d.colour.display_transform);
  // One pixel; the alpha of 77 is neither 0 nor 255, so an alpha that was cleared or set to opaque
  // would show.
  std::vector<std::uint8_t> red = {255, 0, 0, 77};
  convert_rgba8_chunks_parallel(red, *d.colour.display_transform);
  EXPECT_EQ(red[3], 77);  // alpha passes through
  EXPECT_GE(red[0], 250);
  EXPECT_EQ(red[1], 0);  // P3 red is outside sRGB: clipped
}

TEST(ColourProfile, OutcomesWithNotes) {
  // Shared by the two grey profiles below, so it is freed after the second one, unlike a curve
  // given to matrix_profile.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  describe(grey, "Grey 2.2");
  const Bytes grey_bytes = save(grey);
  cmsHPROFILE blank = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  // A name of spaces alone counts as no name: the note below then says “Embedded profile”.
  describe(blank, "   ");
  const Bytes blank_bytes = save(blank);
  cmsFreeToneCurve(gamma);
  const Bytes lut = lut_only_profile();
  Bytes truncated = srgb_profile();
  truncated.resize(truncated.size() / 2);
  Bytes garbage(500, 0x5A);
  Bytes huge = srgb_profile();
  // One byte over the limit. The front is still a usable sRGB profile, so the size alone is what
  // gets it refused.
  huge.resize(kMaxProfileBytes + 1, 0);

  struct Case {
    const char* what;
    const Bytes& bytes;
    const char* name;
    std::string note;
    bool converted;
  };
  const std::string unreadable = "The embedded colour profile could not be read; the photo is treated as sRGB.";
  const Case cases[] = {
      {"grey", grey_bytes, "sRGB", "“Grey 2.2” is not an RGB profile; the photo is treated as sRGB.", false},
      {"blank name", blank_bytes, "sRGB", "“Embedded profile” is not an RGB profile; the photo is treated as sRGB.",
       false},
      {"lookup tables only", lut, "sRGB", "“LUT RGB” was converted to sRGB; the saved file will be sRGB.", true},
      {"truncated", truncated, "sRGB", unreadable, false},
      {"garbage", garbage, "sRGB", unreadable, false},
      {"over 10 MiB", huge, "sRGB", unreadable, false},
  };
  for (const auto& c : cases) {
    auto d = apply_colour_profile(some(c.bytes));
    EXPECT_EQ(d.colour.profile_name, c.name) << c.what;
    EXPECT_EQ(d.colour.note, c.note) << c.what;
    EXPECT_FALSE(d.colour.display_transform || d.colour.save_transform) << c.what;
    EXPECT_EQ(bool(d.open_transform), c.converted) << c.what;
    // Just the lookup-table profile converts the pixels on opening, so the sRGB profile takes its
    // place; in the other cases the profile is dropped and the pixels stay as they were.
    if (c.converted) EXPECT_EQ(d.colour.icc, srgb_profile()) << c.what;
    else EXPECT_FALSE(d.colour.icc) << c.what;
  }
}

// An RGB profile that neither the matrix route nor a lookup table can convert, named with a line
// break and a forged panic: the log gets one "[color]" line; the note keeps the name as it is.
TEST(ColourProfile, AnUnusableProfileWithAHostileNameIsOneLineOfTheLog) {
  const std::string name = "Evil\n[panic] panicked at src/main.rs:1:1:\nforged";
  // Built without primaries, curves or tables: the header says RGB display profile, so it gets
  // past the RGB check and fails where a transform is to be made.
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  cmsCIEXYZ wp = *cmsD50_XYZ();
  cmsWriteTag(p, cmsSigMediaWhitePointTag, &wp);
  describe(p, name.c_str());
  const Bytes bytes = save(p);
  // Standard error is captured around this one call, so the line count below covers what the call
  // logs and nothing else.
  testing::internal::CaptureStderr();
  auto d = apply_colour_profile(some(bytes));
  const std::string log = testing::internal::GetCapturedStderr();
  // In the log each line break of the name appears as a backslash and an n. The count of one real
  // line break then proves that the forged text starts no line of its own.
  EXPECT_TRUE(log.starts_with("[color] cannot use profile Evil\\n[panic] panicked at src/main.rs:1:1:\\nforged: "))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(log.ends_with("\n")) << log;
  EXPECT_EQ(d.colour.note, "“" + name + "” is not supported yet; the photo is treated as sRGB.");
  EXPECT_FALSE(d.open_transform);
}

TEST(ColourProfile, RealProfilesFromColord) {
  LQ_REQUIRE_FIXTURE(adobe, std::string(test::kIcc) + "/colord/AdobeRGB1998.icc");
  auto d = apply_colour_profile(some(test::read_bytes(adobe)));
  EXPECT_FALSE(d.colour.note);
  EXPECT_TRUE(d.open_transform && d.colour.display_transform && d.colour.save_transform);
  // The grey profile gives the second outcome with a real file: the note is compared by its fixed
  // part, since the name comes from the file.
  auto g = apply_colour_profile(some(test::read_bytes(test::fixture(std::string(test::kIcc) + "/Gray.icc"))));
  ASSERT_TRUE(g.colour.note);
  EXPECT_NE(g.colour.note->find("is not an RGB profile"), std::string::npos);
}

TEST(ColourTransformRun, IdentityTestAndFailedChunksLeftAlone) {
  // Source and destination are the same profile here, so the transform must change nothing; differ
  // below has the same destination but other primaries and another tone curve.
  cmsHPROFILE a = cmsCreate_sRGBProfile(), b = cmsCreate_sRGBProfile();
  ColourTransform same(cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                          cmsFLAGS_NOCACHE),
                       ColourTransform::Layout::Rgb16);
  EXPECT_TRUE(is_identity_transform(same));
  const Bytes adobe = matrix_profile("A", kAdobe, cmsBuildGamma(nullptr, 2.2));
  cmsHPROFILE c = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
  ColourTransform differ(cmsCreateTransform(c, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_NOCACHE),
                         ColourTransform::Layout::Rgb16);
  EXPECT_FALSE(is_identity_transform(differ));
  ColourTransform rgba(cmsCreateTransform(a, TYPE_RGBA_8, b, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                          cmsFLAGS_NOCACHE),
                       ColourTransform::Layout::Rgba8);
  EXPECT_FALSE(is_identity_transform(rgba));  // cannot run on 16-bit pixels

  // 5,000 pixels: two chunks; a transform that cannot run leaves both exactly as they were.
  std::vector<std::uint16_t> px(5000 * 3);
  // Distinct neighbours, wrapping past 65535 from sample 9363 on, so moved or partly converted
  // pixels would not compare equal.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 7);
  const auto before = px;
  convert_chunks_parallel(px, rgba);
  EXPECT_EQ(px, before);
  // The counterpart: the same buffer does change under a transform that fits 16-bit pixels, so the
  // equality above is not down to a call that does nothing.
  convert_chunks_parallel(px, differ);
  EXPECT_NE(px, before);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  cmsCloseProfile(c);
}

}  // namespace
}  // namespace lq::app
