#pragma once
// Carries out one command: the file of that name in the work folder takes the place of
// the file of the same name in the destination folder.

#include "install/setup_host.h"

#include <string>

// The folder inside the work folder where the file being replaced is kept until the new
// one is in place.
extern const wchar_t kBackupFolderName[];

// The file a command replaces: the destination folder without its trailing backslashes,
// one backslash, the file name.
std::wstring DestinationPath(const std::wstring& fileName, const std::wstring& destinationFolder);

// Removes the old file (read-only bit cleared first) and moves the new one in; logs
// its own status items. True when the new file is in place. When the move fails after
// the old file was removed, the old file is put back before the failure is logged.
bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder);
