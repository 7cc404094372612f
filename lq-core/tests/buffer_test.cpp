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

}  // namespace
}  // namespace lq
