/*
 * Reads and replaces the open document under its lock, turning a lock that cannot be taken into an
 * internal error.
 */
#include "lq/app/core/guards.h"

namespace lq::app {

// The handle is returned by value, so the caller's document stays alive even if another replaces
// it meanwhile.
std::expected<DocumentHandle, std::string> require_document(AppState& state) {
  auto lock = state.document.lock();
  if (!lock) return std::unexpected(std::string(kInternalStateError));
  if (!lock->has_value()) return std::unexpected(std::string(kNoPhotoOpen));
  return **lock;
}

std::expected<void, std::string> commit_document(AppState& state, DocumentHandle updated) {
  DocumentHandle old;  // released after the lock
  {
    auto lock = state.document.lock();
    if (!lock) return std::unexpected(std::string(kInternalStateError));
    // An update counts only for the photo it was made from. If key 3 was edited while key 4 was
    // opened, the update is dropped and the call still succeeds.
    if (lock->has_value() && **lock && updated && (**lock)->key == updated->key) {
      old = std::exchange(**lock, std::move(updated));
    }
  }
  return {};
}

std::expected<void, std::string> install_document(AppState& state, DocumentHandle doc) {
  // Declared outside the block so that freeing a large photo does not hold up others waiting for
  // the lock.
  std::optional<DocumentHandle> old;
  {
    auto lock = state.document.lock();
    if (!lock) return std::unexpected(std::string(kInternalStateError));
    old = std::exchange(*lock, std::optional<DocumentHandle>(std::move(doc)));
  }
  return {};
}

}  // namespace lq::app
