// Where the minimised wizard draws its icon.

#include "ui/icon_origin.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(IconOrigin, CentresAndTruncatesTowardZero) {
  struct Case {
    int client, icon, expected;
  };
  // The rows match (client - icon + 1) / 2 in integer division: client 0 and icon 32 give -31 / 2,
  // cut to -15 where rounding down would give -16.
  const Case cases[] = {{0, 32, -15}, {32, 32, 0}, {100, 32, 34}, {101, 32, 35}, {1, 32, -15}};
  for (const Case& c : cases) {
    const IconOrigin at = CenteredIconOrigin(c.client, c.client, c.icon, c.icon);
    EXPECT_EQ(at.x, c.expected) << "client " << c.client;
    EXPECT_EQ(at.y, c.expected) << "client " << c.client;
  }
}

}  // namespace
}  // namespace ui
