#include <gtest/gtest.h>

#include <cstdlib>

#include "lq/core/buffer.h"

namespace lq {
namespace {

TEST(LargeBlocks, AFreedBlockIsHandedOutAgainForTheSameSizeOnly) {
  release_large_blocks();
  const std::size_t n = std::size_t{3} << 20;  // 12 MiB of floats
  const float* first = nullptr;
  {
    Floats a(n);
    a[0] = 1.0f;
    first = a.data();
  }
  {
    Floats other(n * 2);  // another size class: not the kept block
    EXPECT_NE(other.data(), first);
    Floats again(n - 7);  // same rounded size: the kept block
    EXPECT_EQ(again.data(), first);
  }
  // Filled vectors are filled whatever the block held before.
  Floats zeros(n, 0.0f);
  EXPECT_EQ(zeros[0], 0.0f);
  EXPECT_EQ(zeros[n - 1], 0.0f);
  release_large_blocks();
  EXPECT_EQ(take_large_block(Floats::allocator_type::rounded_bytes(n * sizeof(float))), nullptr);
}

// A smaller tile at the picture's edge takes a kept block down to half the block's size, and the
// block then comes back whole and serves its own size again; a plane a third of its size does
// not take it. The kept block is a plain allocation of a whole number of huge pages, so that its
// size is known exactly wherever the system maps it (a block aligned to a huge page holds up to
// one huge page more, depending on its address).
TEST(LargeBlocks, AKeptBlockServesRequestsDownToHalfItsSizeAndComesBackWhole) {
  release_large_blocks();
  constexpr std::size_t kHugePage = Floats::allocator_type::kHugePage;
  constexpr std::size_t kBlockBytes = 12 * kHugePage;  // 24 MiB: a third and a half are whole huge pages
  constexpr std::size_t n = kBlockBytes / sizeof(float);
  void* const kept = std::malloc(kBlockBytes);
  ASSERT_NE(kept, nullptr);
  give_large_block(kept, kBlockBytes);
  {
    Floats plane(n / 3);
    EXPECT_NE(plane.data(), kept) << "a request for a third of the kept block took it";
  }
  {
    Floats edge_tile(n / 2);
    EXPECT_EQ(edge_tile.data(), kept) << "a request for half of the kept block did not take it";
  }
  {
    Floats tile(n);
    EXPECT_EQ(tile.data(), kept) << "the kept block did not come back whole";
  }
  release_large_blocks();
}

}  // namespace
}  // namespace lq
