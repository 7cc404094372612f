#include "lq/core/buffer.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace lq {

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  // Only advice: without transparent huge pages the block works as it is.
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
}

namespace {

// Enough for the working set of one full-size tile (its pixels and the blur planes of the
// heaviest stages); a full-size picture's own buffers are larger and go straight back.
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxKeptBlocks = 64;

struct BlockPool {
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> blocks;  // oldest first
  std::size_t bytes = 0;
};

BlockPool& pool() {
  // Never destroyed: buffers freed by other static objects at exit may still arrive.
  static BlockPool* const p = [] {
    auto* made = new BlockPool;
    made->blocks.reserve(kMaxKeptBlocks + 1);
    return made;
  }();
  return *p;
}

}  // namespace

void* take_large_block(std::size_t rounded_bytes) noexcept {
  BlockPool& p = pool();
  std::lock_guard guard(p.lock);
  for (std::size_t i = p.blocks.size(); i-- > 0;) {
    if (p.blocks[i].second != rounded_bytes) continue;
    void* block = p.blocks[i].first;
    p.blocks.erase(p.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    p.bytes -= rounded_bytes;
    return block;
  }
  return nullptr;
}

void give_large_block(void* block, std::size_t rounded_bytes) noexcept {
  if (!block) return;
  if (rounded_bytes > kKeptBytes) {
    std::free(block);
    return;
  }
  // Oldest blocks make room; they are freed outside the lock.
  std::pair<void*, std::size_t> evicted[kMaxKeptBlocks];
  std::size_t drop = 0;
  {
    BlockPool& p = pool();
    std::lock_guard guard(p.lock);
    while (drop < p.blocks.size() && (p.bytes + rounded_bytes > kKeptBytes || p.blocks.size() - drop >= kMaxKeptBlocks)) {
      evicted[drop] = p.blocks[drop];
      p.bytes -= p.blocks[drop].second;
      ++drop;
    }
    p.blocks.erase(p.blocks.begin(), p.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
    p.blocks.emplace_back(block, rounded_bytes);  // capacity reserved up front: cannot throw
    p.bytes += rounded_bytes;
  }
  for (std::size_t i = 0; i < drop; ++i) std::free(evicted[i].first);
}

void release_large_blocks() noexcept {
  BlockPool& p = pool();
  std::pair<void*, std::size_t> kept[kMaxKeptBlocks];
  std::size_t n = 0;
  {
    std::lock_guard guard(p.lock);
    for (const auto& block : p.blocks) kept[n++] = block;
    p.blocks.clear();  // keeps its capacity
    p.bytes = 0;
  }
  for (std::size_t i = 0; i < n; ++i) std::free(kept[i].first);
}

}  // namespace lq
