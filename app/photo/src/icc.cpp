// Colour profiles: the decision between the matrix route (edit in the photo's own primaries
// with the sRGB tone curve), a direct conversion to sRGB and ignoring the profile, and the
// shared 16-bit transforms that Little CMS runs for us.
#include "lq/app/icc.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "lq/core/log/log_text.h"
#include "lq/core/par.h"
#include "text.h"

namespace lq::app {
namespace {

// Turns an embedded profile into a decision: which transforms to run when opening, displaying and
// saving, which profile to embed, and what note to show. apply_colour_profile checks the raw bytes
// before Little CMS opens them, then tries matrix_route and falls back to direct_conversion. An
// unreadable or non-RGB profile ends as sRGB with a note. Little CMS's error text waits in a
// per-thread string, cleared at the start of each decision and collected for the log. The
// transforms are shared handles, which the chunk converters run over a photo from several threads.
constexpr std::uint64_t kMaxLutEntries = 10'000'000;
// Limits the point count of a curv tag and both table lengths of an mft2 tag.
constexpr std::uint64_t kMaxCurveEntries = 40'000;
// Multiplied by 3 or 4 samples per pixel at the call sites, so a chunk border cannot split a
// pixel.
constexpr std::size_t kChunkPixels = 4096;
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
// Turns off Little CMS's one-pixel cache, which lets several threads run one transform handle at
// once, as convert_chunks does.
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;

// The library's error callback has no return value, so the message is parked here for the thread
// that made the failing call. Photos opened on other threads do not overwrite it.
thread_local std::string last_cms_error;

void on_cms_error(cmsContext, cmsUInt32Number, const char* text) { last_cms_error = text ? text : ""; }

// cmsSetLogErrorHandler changes process-wide state, so call_once installs it a single time even
// when several photos open together.
void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(on_cms_error); });
}

// Hands out the parked message and clears it, so a later failure without a text of its own gets
// the fallback rather than a stale reason.
std::string take_cms_error(const char* fallback) {
  std::string e = last_cms_error.empty() ? fallback : last_cms_error;
  last_cms_error.clear();
  return e;
}

struct ProfileCloser {
  void operator()(void* h) const { cmsCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The caller gets null when Little CMS rejects the bytes. The cast to 32 bits loses nothing,
// because apply_colour_profile refuses anything above kMaxProfileBytes first.
Profile open_profile(std::span<const std::uint8_t> bytes) {
  return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

Profile srgb_handle() { return Profile(cmsCreate_sRGBProfile()); }

// Builds a transform with the same pixel type on both sides, and returns null when Little CMS
// cannot link the profiles. The ColourTransform takes over the handle and deletes it. For RGBA the
// copy-alpha flag is needed because Little CMS otherwise leaves the alpha bytes of the output
// unwritten.
SharedTransform make_transform(cmsHPROFILE from, cmsHPROFILE to, ColourTransform::Layout layout) {
  const bool rgba = layout == ColourTransform::Layout::Rgba8;
  const cmsUInt32Number type = rgba ? TYPE_RGBA_8 : TYPE_RGB_16;
  const cmsUInt32Number flags = rgba ? kFlags | cmsFLAGS_COPY_ALPHA : kFlags;
  cmsHTRANSFORM t = cmsCreateTransform(from, type, to, type, kIntent, flags);
  if (!t) return nullptr;
  return std::make_shared<const ColourTransform>(t, layout);
}

// Big-endian reads inside the profile bytes; the caller checks the bounds.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct TagSpan {
  std::uint64_t offset = 0, size = 0;
};

// Tag data by signature, within the profile; none when absent or out of bounds.
std::optional<std::span<const std::uint8_t>> find_tag(std::span<const std::uint8_t> icc, std::uint32_t sig) {
  // 132 bytes are the 128-byte header plus the four-byte tag count read next.
  if (icc.size() < 132) return std::nullopt;
  const std::uint64_t count = be32(icc.data() + 128);
  // Entry i takes the 12 bytes from 132 + 12 * i: signature, offset, size. The second condition
  // stops at the end of the bytes whatever the count claims: with 156 bytes, entries 0 and 1 fit
  // and entry 2 would need 168.
  for (std::uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= icc.size(); ++i) {
    const std::uint8_t* e = icc.data() + 132 + 12 * i;
    // The first entry with the signature decides. If its data is out of bounds the answer is none,
    // even if a duplicate follows.
    if (be32(e) != sig) continue;
    const std::uint64_t off = be32(e + 4), size = be32(e + 8);
    // Testing the offset first keeps icc.size() - off from wrapping below zero.
    if (off > icc.size() || size > icc.size() - off) return std::nullopt;
    return icc.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(size));
  }
  return std::nullopt;
}

// The declared size and the tag table must lie inside the bytes: a truncated profile is
// unreadable even though the colour library reads its tags lazily.
std::optional<std::string> truncated(std::span<const std::uint8_t> icc) {
  if (icc.size() < 132) return "profile shorter than its header";
  const std::uint64_t declared = be32(icc.data());
  // A declared size smaller than the buffer is accepted, and the checks below then measure against
  // the declared size, not the buffer.
  if (declared < 132 || declared > icc.size()) return "profile size does not match its data";
  const std::uint64_t count = be32(icc.data() + 128);
  // Dividing the room left gives the number of whole entries: a declared size of 156 leaves 24
  // bytes, so at most 2 tags. Once this holds, the loop can read each entry without its own bounds
  // check.
  if (count > (declared - 132) / 12) return "tag table runs past the end of the profile";
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = icc.data() + 132 + 12 * i;
    const std::uint64_t off = be32(e + 4), size = be32(e + 8);
    if (off > declared || size > declared - off) return "tag data runs past the end of the profile";
  }
  return std::nullopt;
}

// The tags that decide the photo's colours must parse when present.
bool colour_tags_parse(cmsHPROFILE h) {
  static constexpr cmsTagSignature tags[] = {cmsSigMediaWhitePointTag, cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                             cmsSigBlueColorantTag,    cmsSigRedTRCTag,      cmsSigGreenTRCTag,
                                             cmsSigBlueTRCTag,         cmsSigGrayTRCTag,     cmsSigAToB0Tag,
                                             cmsSigAToB1Tag,           cmsSigBToA0Tag,       cmsSigBToA1Tag};
  // An absent tag is fine here. Reading each present one now brings a parse failure forward to the
  // point where apply_colour_profile can still fall back to sRGB.
  for (auto sig : tags)
    if (cmsIsTag(h, sig) && !cmsReadTag(h, sig)) return false;
  return true;
}

// The sizes of the tables a profile asks the parser to build: tone curves of at most 40,000
// points and lookup tables of at most 10,000,000 entries. Returns the reason when over.
std::optional<std::string> over_parser_limits(std::span<const std::uint8_t> icc) {
  // Works on the raw bytes so that an oversized table is refused before Little CMS is asked to
  // allocate it.
  if (icc.size() < 132) return std::nullopt;
  const std::uint64_t count = be32(icc.data() + 128);
  for (std::uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= icc.size(); ++i) {
    const std::uint8_t* e = icc.data() + 132 + 12 * i;
    const std::uint64_t off = be32(e + 4), size = be32(e + 8);
    // Twelve bytes cover the type at offset 0 and the count at offset 8. A smaller or
    // out-of-bounds entry has no size to judge and is passed over.
    if (off > icc.size() || size > icc.size() - off || size < 12) continue;
    const std::uint8_t* t = icc.data() + off;
    const std::uint32_t type = be32(t);
    if (type == 0x63757276 /* curv */) {
      if (be32(t + 8) > kMaxCurveEntries) return "tone curve too large";
    } else if (type == 0x6D667431 /* mft1 */ || type == 0x6D667432 /* mft2 */) {
      if (size < 52) continue;
      const std::uint64_t in = t[8], out = t[9], grid = t[10];
      std::uint64_t entries = out;
      // The table holds out * grid^in entries. Stopping once the limit is passed keeps the product
      // far from 64-bit overflow. Three inputs, three outputs and a grid of 33 give 107,811, which
      // passes; four inputs with a grid of 65 go 3, 195, 12,675, 823,875, 53,551,875 and are
      // refused.
      for (std::uint64_t k = 0; k < in && entries <= kMaxLutEntries; ++k) entries *= grid;
      if (entries > kMaxLutEntries) return "lookup table too large";
      // Bytes 48 to 51 hold the lengths of the input and output tables in an mft2 tag, which is
      // why at least 52 bytes were required above.
      if (type == 0x6D667432 && (be16(t + 48) > kMaxCurveEntries || be16(t + 50) > kMaxCurveEntries))
        return "tone curve too large";
    } else if (type == 0x6D414220 /* mAB */ || type == 0x6D424120 /* mBA */) {
      if (size < 32) continue;
      const std::uint64_t in = t[8], out = t[9], clut = be32(t + 24);
      // An offset of zero means the tag has no lookup table. The table starts with 16 grid sizes,
      // one byte per input channel, so 16 bytes must remain and more than 16 inputs would index
      // past them.
      if (clut == 0 || clut > size || size - clut < 16 || in > 16) continue;
      std::uint64_t entries = out;
      // Each input channel has its own grid size here, unlike the single grid of mft1 and mft2:
      // 17, 17 and 17 with three outputs make 14,739 entries.
      for (std::uint64_t k = 0; k < in && entries <= kMaxLutEntries; ++k) entries *= t[clut + k];
      if (entries > kMaxLutEntries) return "lookup table too large";
    }
  }
  return std::nullopt;
}

// The profile's description: the English (else first) entry of a multi-language text, a plain
// text, or an old-style description's ASCII text (its Unicode text when that is blank).
std::string profile_description(std::span<const std::uint8_t> icc) {
  auto tag = find_tag(icc, 0x64657363 /* desc */);
  // Twelve bytes are enough for the type and the field at offset 8, and they also keep the
  // t.size() - 12 further down from wrapping.
  if (!tag || tag->size() < 12) return {};
  const std::span<const std::uint8_t> t = *tag;
  const std::uint32_t type = be32(t.data());
  if (type == 0x6D6C7563 /* mluc */) {
    if (t.size() < 16) return {};
    const std::uint64_t records = be32(t.data() + 8), rsize = be32(t.data() + 12);
    // Each record is read up to its twelfth byte, so a smaller record size would let reads spill
    // into the next record or past the end.
    if (rsize < 12 || rsize > t.size()) return {};
    std::optional<std::span<const std::uint8_t>> first, english;
    // Records start after 16 bytes and are stepped by the declared record size, which may be
    // larger than the 12 bytes used.
    for (std::uint64_t r = 0; r < records && 16 + rsize * (r + 1) <= t.size(); ++r) {
      const std::uint8_t* rec = t.data() + 16 + rsize * r;
      const std::uint64_t len = be32(rec + 4), off = be32(rec + 8);
      // A record pointing outside the tag is skipped rather than ending the search, so a later
      // good one can still supply the name.
      if (off > t.size() || len > t.size() - off) continue;
      auto text = t.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
      if (!first) first = text;
      // The first record with language "en" wins, whatever its country code.
      if (!english && rec[0] == 'e' && rec[1] == 'n') english = text;
    }
    auto pick = english ? english : first;
    return pick ? std::string(trim(detail::utf16be_to_utf8(*pick))) : std::string();
  }
  if (type == 0x74657874 /* text */) {
    // The text starts after the four-byte type and four reserved bytes, and ends at the first NUL
    // or at the end of the tag.
    auto body = t.subspan(8);
    auto nul = std::find(body.begin(), body.end(), 0);
    return std::string(trim(detail::utf8_lossy(body.first(static_cast<std::size_t>(nul - body.begin())))));
  }
  if (type == 0x64657363 /* desc */) {
    const std::uint64_t ascii_len = be32(t.data() + 8);
    if (ascii_len > t.size() - 12) return {};
    auto ascii = t.subspan(12, static_cast<std::size_t>(ascii_len));
    auto nul = std::find(ascii.begin(), ascii.end(), 0);
    std::string text(trim(detail::utf8_lossy(ascii.first(static_cast<std::size_t>(nul - ascii.begin())))));
    if (!text.empty()) return text;
    // With an ASCII length of 5, u is 17: the language code is at 17, the count at 21 and the wide
    // text at 25. Hence the check for u + 8 bytes before the count is read.
    const std::uint64_t u = 12 + ascii_len;  // Unicode language code (4), count (4), then UTF-16BE
    if (t.size() < u + 8) return {};
    const std::uint64_t units = be32(t.data() + u + 4);
    // Units are two bytes each. Halving the room left, rather than doubling the count, keeps the
    // comparison exact.
    if (units > (t.size() - u - 8) / 2) return {};
    auto wide = t.subspan(static_cast<std::size_t>(u + 8), static_cast<std::size_t>(units * 2));
    std::string w = detail::utf16be_to_utf8(wide);
    if (auto z = w.find('\0'); z != std::string::npos) w.resize(z);
    return std::string(trim(w));
  }
  return {};
}

// Fails when the tag is missing or X, Y and Z are all below 0.0001 in size, since such a primary
// contributes no colour to the matrix. The pointer from cmsReadTag belongs to the profile and must
// not be freed.
bool colorant_usable(cmsHPROFILE h, cmsTagSignature sig) {
  auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig));
  return xyz && (std::fabs(xyz->X) >= 1e-4 || std::fabs(xyz->Y) >= 1e-4 || std::fabs(xyz->Z) >= 1e-4);
}

// The curves need only be present here, because colour_tags_parse has already made sure that they
// can be read.
bool qualifies_for_matrix_route(cmsHPROFILE h) {
  return colorant_usable(h, cmsSigRedColorantTag) && colorant_usable(h, cmsSigGreenColorantTag) &&
         colorant_usable(h, cmsSigBlueColorantTag) && cmsIsTag(h, cmsSigRedTRCTag) && cmsIsTag(h, cmsSigGreenTRCTag) &&
         cmsIsTag(h, cmsSigBlueTRCTag);
}

bool primaries_match_srgb(cmsHPROFILE embedded, cmsHPROFILE srgb) {
  for (auto sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(embedded, sig));
    auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, sig));
    if (!a || !b) return false;
    // The largest gap over X, Y and Z counts: an X of 0.4361 against 0.4375 differs by 0.0014 and
    // still matches, while a gap of 0.002 does not.
    const double d = std::max({std::fabs(a->X - b->X), std::fabs(a->Y - b->Y), std::fabs(a->Z - b->Z)});
    if (!(d < 0.002)) return false;
  }
  return true;
}

// The working profile: the embedded profile with the sRGB tone curves and no lookup tables.
Profile working_profile(std::span<const std::uint8_t> icc, cmsHPROFILE srgb) {
  // A second handle on the same bytes, because the edits below must not reach the embedded
  // profile, which matrix_route still links as source and destination.
  Profile w = open_profile(icc);
  if (!w) return nullptr;
  for (auto sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    auto* curve = cmsReadTag(srgb, sig);
    if (!curve || !cmsWriteTag(w.get(), sig, curve)) return nullptr;
  }
  static constexpr cmsTagSignature luts[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag,
                                             cmsSigBToA1Tag, cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag,
                                             cmsSigDToB2Tag, cmsSigDToB3Tag, cmsSigBToD0Tag, cmsSigBToD1Tag,
                                             cmsSigBToD2Tag, cmsSigBToD3Tag};
  // Little CMS prefers lookup tables to the matrix and curves when a profile has both, so tables
  // left in place would make the new tone curves ineffective. Writing null deletes a tag.
  for (auto sig : luts)
    if (cmsIsTag(w.get(), sig)) cmsWriteTag(w.get(), sig, nullptr);
  return w;
}

// Leaves everything but the note at its default, so no transform runs and no profile is attached.
ProfileDecision srgb_with_note(std::string note) {
  ProfileDecision d;
  d.colour.note = std::move(note);
  return d;
}

// Any missing piece returns nothing, which sends apply_colour_profile on to direct_conversion
// instead of failing the photo.
std::optional<ProfileDecision> matrix_route(std::span<const std::uint8_t> icc, cmsHPROFILE embedded,
                                            const std::string& name) {
  if (!qualifies_for_matrix_route(embedded)) return std::nullopt;
  Profile srgb = srgb_handle();
  if (!srgb) return std::nullopt;
  Profile w = working_profile(icc, srgb.get());
  if (!w) return std::nullopt;
  // t1 takes decoded samples into the working profile and t2 takes them back for saving. The two
  // profiles share their primaries and differ in tone curve. t3 leads from the working profile to
  // sRGB for display.
  SharedTransform t1 = make_transform(embedded, w.get(), ColourTransform::Layout::Rgb16);
  SharedTransform t2 = make_transform(w.get(), embedded, ColourTransform::Layout::Rgb16);
  SharedTransform t3 = make_transform(w.get(), srgb.get(), ColourTransform::Layout::Rgba8);
  if (!t1 || !t2 || !t3) return std::nullopt;
  // The working profile already has sRGB's curves, so matching primaries alone make t3 pointless.
  // is_identity_transform cannot answer this, as it runs 16-bit samples and t3 has the Rgba8
  // layout.
  if (primaries_match_srgb(embedded, srgb.get())) t3.reset();
  // A null transform means the samples are used as they are, which saves a pass over the photo and
  // its rounding.
  if (is_identity_transform(*t2)) t2.reset();
  if (is_identity_transform(*t1)) t1.reset();
  ProfileDecision d;
  d.colour.profile_name = name;
  // The embedded bytes are kept, not the working profile, because save_transform brings the
  // samples back to exactly this profile.
  d.colour.icc.emplace(icc.begin(), icc.end());
  d.colour.display_transform = std::move(t3);
  d.colour.save_transform = std::move(t2);
  d.open_transform = std::move(t1);
  return d;
}

ProfileDecision direct_conversion(cmsHPROFILE embedded, const std::string& name) {
  Profile srgb = srgb_handle();
  SharedTransform t = srgb ? make_transform(embedded, srgb.get(), ColourTransform::Layout::Rgb16) : nullptr;
  if (!t) {
    lq::core::write_log_line(
        fmt::format("[color] cannot use profile {}: {}", name, take_cms_error("no transform to sRGB")));
    return srgb_with_note(fmt::format("“{}” is not supported yet; the photo is treated as sRGB.", name));
  }
  ProfileDecision d;
  // After open_transform the samples are sRGB for good, so the sRGB profile replaces the embedded
  // one and no display or save transform is set.
  d.colour.icc = srgb_profile();
  d.colour.note = fmt::format("“{}” was converted to sRGB; the saved file will be sRGB.", name);
  d.open_transform = std::move(t);
  return d;
}

template <class T>
void convert_chunks(std::span<T> data, std::size_t chunk, const ColourTransform& transform) {
  // Rounds up so a short last chunk is included: 30,000 samples in chunks of 12,288 make 3, the
  // last with 5,424. Empty data makes none.
  const std::size_t chunks = (data.size() + chunk - 1) / chunk;
  lq::par::for_chunks(chunks, 1, [&](std::size_t b, std::size_t e) {
    // One buffer serves all chunks of a range, so its memory is allocated once and then reused.
    std::vector<T> copy;
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t lo = c * chunk, n = std::min(chunk, data.size() - lo);
      auto part = data.subspan(lo, n);
      copy.assign(part.begin(), part.end());
      // The transform reads the copy and writes into the photo. If run refuses the chunk, the
      // copied samples go back and the photo keeps its values.
      if (!transform.run(std::span<const T>(copy), part)) std::copy(copy.begin(), copy.end(), part.begin());
    }
  });
}

}  // namespace

// Takes ownership of the handle, which the destructor deletes.
ColourTransform::ColourTransform(void* handle, Layout layout) : handle_(handle), layout_(layout) {}

ColourTransform::~ColourTransform() {
  if (handle_) cmsDeleteTransform(handle_);
}

// Refuses, without touching dst, a transform of the other layout, unequal lengths or a part pixel.
// Little CMS counts pixels, hence the division by 3. Empty input succeeds without a library call.
bool ColourTransform::run(std::span<const std::uint16_t> src, std::span<std::uint16_t> dst) const {
  if (layout_ != Layout::Rgb16 || src.size() != dst.size() || src.size() % 3 != 0) return false;
  if (!src.empty()) cmsDoTransform(handle_, src.data(), dst.data(), static_cast<cmsUInt32Number>(src.size() / 3));
  return true;
}

bool ColourTransform::run(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) const {
  if (layout_ != Layout::Rgba8 || src.size() != dst.size() || src.size() % 4 != 0) return false;
  if (!src.empty()) cmsDoTransform(handle_, src.data(), dst.data(), static_cast<cmsUInt32Number>(src.size() / 4));
  return true;
}

ProfileDecision apply_colour_profile(std::optional<std::span<const std::uint8_t>> icc) {
  // A photo without a profile gets the default decision and, unlike the fallbacks below, no note.
  if (!icc || icc->empty()) return {};
  install_error_handler();
  // Drops any text left by an earlier photo on this thread, so it cannot be logged as the reason
  // for this one.
  last_cms_error.clear();
  const char* unreadable_note = "The embedded colour profile could not be read; the photo is treated as sRGB.";
  std::optional<std::string> refusal;
  // The checks run from cheap to detailed, and the table sizes are measured only once truncated
  // has accepted the layout. Any refusal keeps the bytes from being opened.
  if (icc->size() > kMaxProfileBytes) refusal = fmt::format("profile of {} bytes is larger than 10 MiB", icc->size());
  else if (!(refusal = truncated(*icc))) refusal = over_parser_limits(*icc);
  Profile embedded = refusal ? nullptr : open_profile(*icc);
  if (embedded && !colour_tags_parse(embedded.get())) embedded.reset();
  if (!embedded) {
    const std::string why = refusal ? *refusal : take_cms_error("not an ICC profile");
    lq::core::write_log_line(fmt::format("[color] unreadable profile ({}); treating as sRGB", why));
    return srgb_with_note(unreadable_note);
  }
  std::string name = profile_description(*icc);
  if (name.empty()) name = "Embedded profile";
  if (cmsGetColorSpace(embedded.get()) != cmsSigRgbData)
    return srgb_with_note(fmt::format("“{}” is not an RGB profile; the photo is treated as sRGB.", name));
  if (auto d = matrix_route(*icc, embedded.get(), name)) return std::move(*d);
  return direct_conversion(embedded.get(), name);
}

void convert_chunks_parallel(std::span<std::uint16_t> samples, const ColourTransform& transform) {
  convert_chunks(samples, kChunkPixels * 3, transform);
}

void convert_rgba8_chunks_parallel(std::span<std::uint8_t> bytes, const ColourTransform& transform) {
  convert_chunks(bytes, kChunkPixels * 4, transform);
}

// Runs a 17 x 17 x 17 grid of colours through the transform and accepts it if each sample stays
// within 48 of 65,535. Grid step 8 is 32,767: an output of 32,800 passes, one of 32,820 does not.
// A transform with the Rgba8 layout is refused by run and so counts as not identity.
bool is_identity_transform(const ColourTransform& transform) {
  std::vector<std::uint16_t> in;
  in.reserve(17 * 17 * 17 * 3);
  for (int r = 0; r <= 16; ++r)
    for (int g = 0; g <= 16; ++g)
      for (int b = 0; b <= 16; ++b)
        for (int k : {r, g, b}) in.push_back(static_cast<std::uint16_t>(k * 65535 / 16));
  std::vector<std::uint16_t> out(in.size(), 0);
  if (!transform.run(std::span<const std::uint16_t>(in), std::span<std::uint16_t>(out))) return false;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::abs(static_cast<int>(out[i]) - static_cast<int>(in[i])) > 48) return false;
  return true;
}

// Built on first use and shared from then on; the static's initialisation is thread-safe. The
// result is empty if Little CMS fails at any step.
const std::vector<std::uint8_t>& srgb_profile() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    Profile p = srgb_handle();
    if (!p) return out;
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    const bool named = mlu && cmsMLUsetASCII(mlu, "en", "US", "sRGB IEC61966-2.1") &&
                       cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, mlu);
    if (mlu) cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, asks for the size needed. The second fills the buffer,
    // which is then cut to the size reported back.
    if (!named || !cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0) return out;
    out.resize(size);
    if (!cmsSaveProfileToMem(p.get(), out.data(), &size)) out.clear();
    else out.resize(size);
    return out;
  }();
  return bytes;
}

}  // namespace lq::app
