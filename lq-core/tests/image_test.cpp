#include <gtest/gtest.h>
#include "lq/core/image.h"
TEST(Smoke, Builds) { EXPECT_EQ(lq::core::new_image(2, 3).pixels.size(), 24u); }
