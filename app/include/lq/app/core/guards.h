#pragma once
// The two guards over the open-document slot: hand out a shared handle, store an updated one
// back. The lock is held only for the test and one handle copy or swap.
#include <expected>
#include <string>

#include "lq/app/core/state.h"

namespace lq::app {

inline constexpr const char* kInternalStateError = "Internal state error";
inline constexpr const char* kWaitForAiTool = "Wait until the AI tool finishes";
inline constexpr const char* kNoPhotoOpen = "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.";

// The open document, or "Internal state error" (poisoned lock) or the no-photo refusal.
std::expected<DocumentHandle, std::string> require_document(AppState& state);

// Stores `updated` when the open document has the same key; otherwise drops it silently.
// "Internal state error" when the lock is poisoned.
std::expected<void, std::string> commit_document(AppState& state, DocumentHandle updated);

// Installs `doc` as the open document (opening a photo); "Internal state error" when poisoned.
std::expected<void, std::string> install_document(AppState& state, DocumentHandle doc);

}  // namespace lq::app
