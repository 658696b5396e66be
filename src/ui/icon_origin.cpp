/*
 * Centres an icon by halving the leftover space.
 */
#include "ui/icon_origin.h"

namespace ui {

IconOrigin CenteredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  // An odd leftover rounds up: 5 gives 3.
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace ui
