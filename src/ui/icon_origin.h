#pragma once
// Where the wizard draws its icon while minimised.

namespace ui {

// Centred, the division truncating toward zero, so that a client area narrower than the
// icon gives a negative offset.
struct IconOrigin {
  int x;
  int y;
};
IconOrigin CenteredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

}  // namespace ui
