#include "lq/core/buffer.h"

#include "lq/core/allocator.h"
#include "lq/core/par.h"

#include <malloc.h>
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

// Enough for the pixels and the blur planes of one full-size tile of core.basic, the heaviest
// common step; more keeps blocks of sizes no later tile asks for and raises the peak memory of
// an export. A full-size picture's float buffers are larger and go straight back; an open photo's
// 16-bit source (144 MB at 24 MP) fits and is kept once its document closes, so opening a photo
// first empties the pool (a kept source would otherwise serve the next decode's smaller buffer).
constexpr std::size_t kKeptBytes = std::size_t{160} << 20;
constexpr std::size_t kMaxKeptBlocks = 64;
constexpr std::size_t kHugePage = DefaultInitAllocator<float>::kHugePage;
// Free memory a heap keeps at its top: twice the largest threshold the allocator would have
// chosen by itself.
constexpr std::size_t kTrimBytes = std::size_t{64} << 20;
// Heaps for the small blocks of all threads together.
constexpr int kArenas = 4;

struct BlockPool {
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> blocks;  // oldest first
  std::size_t bytes = 0;
};

BlockPool& pool() {
  // Never destroyed: buffers freed by other static objects at exit may still arrive.
  static BlockPool* const p = [] {
    tune_allocator();
    auto* made = new BlockPool;
    made->blocks.reserve(kMaxKeptBlocks + 1);
    return made;
  }();
  return *p;
}

// What a block can hold: at least the size it was asked for, and all of a larger kept block that
// served a smaller request (the allocator knows its real size).
std::size_t block_capacity(void* block, std::size_t rounded_bytes) noexcept {
  const std::size_t usable = ::malloc_usable_size(block) / kHugePage * kHugePage;
  return usable > rounded_bytes ? usable : rounded_bytes;
}

}  // namespace

void tune_allocator() noexcept {
  static const bool tuned = [] {
    // Blocks from 4 MiB are mapped on their own and go back to the system when freed. Left to
    // itself the allocator raises this threshold after each such block it unmaps, and then
    // serves tile-sized blocks from its heaps, which keep freed memory: repeated exports would
    // grow the program's memory by a few hundred megabytes.
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(DefaultInitAllocator<float>::kHugeThreshold));
    // Fixing that threshold also fixes the heaps' trim threshold at its 128 KiB start: every
    // freed block at a heap's top went back to the system, and the next one of its size faulted
    // all its pages in again (a 960-px preview's planes and 8-bit copies: about half of its
    // render time). Heaps keep up to the most the allocator would have let them keep.
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimBytes));
    // A few heaps shared by all threads: with one per pool thread (the default allows eight per
    // processor) every thread's small blocks fault in pages of their own.
    (void)::mallopt(M_ARENA_MAX, kArenas);
    return true;
  }();
  (void)tuned;
}

void touch_pages(void* p, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  auto* const bytes_at = static_cast<volatile unsigned char*>(p);
  par::for_chunks((bytes + kPage - 1) / kPage, 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) bytes_at[i * kPage] = 0;
  });
}

void* take_large_block(std::size_t rounded_bytes) noexcept {
  BlockPool& p = pool();
  std::lock_guard guard(p.lock);
  // The smallest kept block that holds the request and is at most twice as large (the tiles at
  // the picture's right and bottom edges are up to 40 % smaller than the others, and a plane is
  // a quarter of its tile's pixels); newest first among equals. The block comes back under its
  // own size, not the request's.
  const std::size_t most = rounded_bytes * 2;
  std::size_t best = p.blocks.size();
  for (std::size_t i = p.blocks.size(); i-- > 0;) {
    const std::size_t size = p.blocks[i].second;
    if (size < rounded_bytes || size > most) continue;
    if (best == p.blocks.size() || size < p.blocks[best].second) best = i;
    if (size == rounded_bytes) break;
  }
  if (best == p.blocks.size()) return nullptr;
  void* block = p.blocks[best].first;
  p.bytes -= p.blocks[best].second;
  p.blocks.erase(p.blocks.begin() + static_cast<std::ptrdiff_t>(best));
  return block;
}

void give_large_block(void* block, std::size_t rounded_bytes) noexcept {
  if (!block) return;
  rounded_bytes = block_capacity(block, rounded_bytes);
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
    while (drop < p.blocks.size() &&
           (p.bytes + rounded_bytes > kKeptBytes || p.blocks.size() - drop >= kMaxKeptBlocks)) {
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
