#pragma once
// The one shared application state, created before the window and handed to every command.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lq/app/core/document.h"
#include "lq/core/guarded.h"

namespace lq::app {

// GPU mode, engine and last-preview figures; AI runtime, model files and models folders. Each
// has its own lock inside.
struct GpuState;
struct AiState;

// The watermark that the next save or export stamps on the photo.
struct Watermark {
  std::vector<std::uint8_t> light;  // encoded PNG of the brand mark for light surroundings
  std::vector<std::uint8_t> dark;   // the same for dark surroundings
  std::optional<std::string> art_pos;
  std::optional<std::string> logo_pos;
  std::optional<std::string> corner;
  std::uint32_t margin = 0;
  std::optional<std::string> image;  // path of the user's logo
  std::optional<std::uint32_t> image_width;
  std::optional<float> opacity;

  friend bool operator==(const Watermark&, const Watermark&) = default;
};

struct NoiseEstimate {
  std::uint32_t document_key = 0;
  float level = 0.0f;
};

// A mutex that counts the callers blocked waiting for it (tests read the count to know that a
// waiter has arrived).
class WorkLock {
 public:
  void lock() {
    if (mutex_.try_lock()) return;
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  int waiting() const { return waiting_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
};

struct AppState : std::enable_shared_from_this<AppState> {
  std::shared_ptr<std::atomic<bool>> ai_cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ai_busy = std::make_shared<std::atomic<bool>>(false);
  // Held by the AI tool commands for their whole run; the export and the send-back wait for it
  // without holding it.
  std::shared_ptr<WorkLock> work_lock = std::make_shared<WorkLock>();
  Guarded<std::optional<Watermark>> watermark;
  Guarded<std::optional<DocumentHandle>> document;
  Guarded<std::optional<DocumentHandle>> batch_photo;
  std::shared_ptr<GpuState> gpu;
  std::shared_ptr<AiState> ai;
  Guarded<std::optional<NoiseEstimate>> noise_estimate;
  std::atomic<std::uint32_t> next_document_key{0};
  // The folder the shipped plug-ins are looked for in first: the program's own folder (or why it
  // could not be found). Tests point it at a folder of their own.
  std::expected<std::filesystem::path, std::string> resources;
};

// Advances the key counter by one and answers its new value (the first photo of a run gets 1).
std::uint32_t take_document_key(AppState& state);

// The last noise estimate when it belongs to the document `key`; none when the lock is poisoned.
std::optional<float> noise_estimate_for(AppState& state, std::uint32_t key);
// Stores (key, level); nothing when the lock is poisoned.
void store_noise_estimate(AppState& state, std::uint32_t key, float level);

}  // namespace lq::app
