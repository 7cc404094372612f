#pragma once
// The open photograph: an immutable bundle of pixels, the photo's details, its link back to a
// host application and a few inner caches (each behind its own lock), shared by handle.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lq/app/icc.h"
#include "lq/app/photo.h"
#include "lq/core/guarded.h"
#include "lq/core/image.h"

namespace lq::core {
struct AiMaps;
}

namespace lq::app {

// Converts runs of RGBA 8-bit pixels from the working space to the display (sRGB); made by the
// photo's colour-profile handling.
using DisplayTransform = ColourTransform;
// The open photo prepared at one preview width, and the cached render state of one width.
struct PreviewSource;
struct RecipeCache;
// A prepared full-size render kept for region requests.
struct PreparedRender;
// The AI restore layers of a photo (lq/app/ai/restore_layers.h).
struct AiRestoreLayers;

// The photo's details as reading the photo gives them, all that the writers need to convert a
// result back to the photo's own profile and carry its EXIF: profile, its name and note, the
// display and save transforms, the parsed EXIF block.
using PhotoInfo = PhotoMeta;

// Where the result goes back to.
struct LightroomLink {};
struct PhotoshopJobLink {
  std::filesystem::path output;  // where the result image goes
  std::filesystem::path done;    // the job's result file ("done.json"); the progress file sits beside it
  std::string document;          // the host document's name
  bool filter = false;           // true for a job of the filter plug-in, false for the panel
  // The job file the job was read from ("edit.lqjob"): the plug-in waits for an answer while it
  // stands, and deletes it first once it stops waiting.
  std::filesystem::path job;
};
using ReturnLink = std::variant<LightroomLink, PhotoshopJobLink>;

// This run's hold on its Photoshop job: not claimed yet; claimed by this run, the one run that
// writes the job's picture and answer; or closed to this run (another run claimed the job, or the
// plug-in no longer waits for it), so that this one writes nothing.
enum class JobClaim : std::uint8_t { None, Held, Closed };

// How far this run has answered the host a document came from. One per opened photo, shared by
// the documents made from one another (same key), so that an answer given through an older
// handle still counts after a commit replaced it.
struct HostAnswer {
  // Held while the job is claimed or answered, so that an "applied" answer and a "cancelled" one
  // never interleave.
  std::mutex lock;
  // This run's hold on the job (changed under `lock`).
  std::atomic<JobClaim> claim{JobClaim::None};
  // True once the host application has been told the outcome of the filter job, or a Lightroom
  // edit copy was given up.
  std::atomic<bool> answered{false};
  // True once this run's answer to the filter job was its send-back (set under `lock`, before
  // `answered`), so that a later send-back or cancel can say that it was sent back.
  std::atomic<bool> sent_back{false};

  // Sets `answered`: true when this call did (a Lightroom edit copy is given up once).
  bool give_up_once() { return !answered.exchange(true); }
};

struct Document {
  std::string name;
  std::filesystem::path path;
  PhotoInfo photo_info;
  // The full-size working pixels and the working copy (long side at most 2048), shared between
  // the documents made from one another.
  std::shared_ptr<const lq::core::Rgb16Image> source;
  std::shared_ptr<const lq::core::RgbaImage> proxy;
  mutable Guarded<std::unordered_map<std::uint32_t, std::shared_ptr<const PreviewSource>>> preview_cache;
  mutable Guarded<std::optional<std::pair<std::string, std::shared_ptr<PreparedRender>>>> region_prep;
  std::optional<ReturnLink> return_link;
  mutable Guarded<std::optional<std::shared_ptr<const lq::core::AiMaps>>> ai_maps;
  std::optional<std::shared_ptr<const AiRestoreLayers>> ai_layers;
  mutable Guarded<std::unordered_map<std::uint32_t, std::shared_ptr<const PreviewSource>>> unrestored_cache;
  mutable Guarded<std::unordered_map<std::uint32_t, std::shared_ptr<RecipeCache>>> render_cache;

  std::uint64_t open_ms = 0;
  std::uint32_t key = 0;
  std::uint8_t bits = 8;
  // The answer to the host (HostAnswer), shared with the documents made from this one.
  std::shared_ptr<HostAnswer> host_answer = std::make_shared<HostAnswer>();
};

using DocumentHandle = std::shared_ptr<const Document>;

// Builds a document from its parts: empty caches, no AI maps or layers, nothing answered. The
// caller shares it as a `DocumentHandle` once it is complete.
std::shared_ptr<Document> new_document(std::uint32_t key, std::string name, std::filesystem::path path,
                                       std::uint8_t bits, PhotoInfo photo_info, lq::core::Rgb16Image source,
                                       lq::core::RgbaImage proxy, std::optional<ReturnLink> return_link,
                                       std::uint64_t open_ms);

// A new value with the same plain fields, details, pixels (shared), link, key and AI layers as
// `doc`, for commands that change the document (they never change it in place). Caches start
// empty; the host answer is shared with `doc`.
std::shared_ptr<Document> copy_document(const Document& doc);

}  // namespace lq::app
