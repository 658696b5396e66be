#pragma once
// The two folders the wizard works out when it starts: the system drive (for the "*"
// placeholder) and the work folder below the user's temporary folder.

#include <optional>
#include <string>

#include "install/setup_host.h"

namespace ui {

// The first two characters of the colour-profile folder; "C:\" when it cannot be read.
std::wstring SystemDriveFrom(const std::optional<std::wstring>& colorDirectory);
// The temporary folder with "PelvaroPatch\" below it; "C:\temp\PelvaroPatch\" when the
// temporary folder cannot be read. Always ends in one backslash.
std::wstring WorkFolderFrom(const std::optional<std::wstring>& tempPath);

// Where a minimised window draws its icon: centred, the division truncating toward zero,
// so that a client area narrower than the icon gives a negative offset.
struct IconOrigin {
  int x;
  int y;
};
IconOrigin CenteredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

std::wstring QuerySystemDrive();
std::wstring QueryWorkFolder();
// Both into the Setup state: what the wizard does when it starts, and the quiet run too,
// so that both install from the same work folder.
void QuerySetupFolders(SetupState& state);

}  // namespace ui
