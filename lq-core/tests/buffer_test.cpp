#include <gtest/gtest.h>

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

// A smaller tile at the picture's edge takes a kept block up to twice its size, which then comes
// back whole and serves its own size again; a plane a quarter of the size does not take it.
TEST(LargeBlocks, AKeptBlockServesRequestsDownToHalfItsSizeAndComesBackWhole) {
  release_large_blocks();
  const std::size_t n = std::size_t{6} << 20;  // 24 MiB of floats
  const float* kept = nullptr;
  {
    Floats tile(n);
    kept = tile.data();
  }
  {
    Floats plane(n / 4);
    EXPECT_NE(plane.data(), kept);
  }
  {
    Floats edge_tile(n * 6 / 10);
    EXPECT_EQ(edge_tile.data(), kept);
  }
  {
    Floats tile(n);
    EXPECT_EQ(tile.data(), kept);
  }
  release_large_blocks();
}

}  // namespace
}  // namespace lq
