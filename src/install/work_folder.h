#pragma once
// The folder that the package is unpacked into, below the user's temporary folder, and
// the system drive of the "*" placeholder: where they lie on this machine, and the work
// folder as the run holds it. The elevated run works in a folder of the user's profile,
// which every unelevated process of that user can write; so the run starts it afresh,
// lets only its own account in, and holds it until the run ends.

#include <memory>
#include <optional>
#include <string>

#include "host/file.h"
#include "host/links.h"
#include "install/setup_host.h"

// The first two characters of the colour-profile folder; "C:\" when it cannot be read.
std::wstring SystemDriveFrom(const std::optional<std::wstring>& colorDirectory);
// The temporary folder with "PelvaroPatch\" below it; "C:\temp\PelvaroPatch\" when the
// temporary folder cannot be read. Always ends in one backslash.
std::wstring WorkFolderFrom(const std::optional<std::wstring>& tempPath);

std::wstring QuerySystemDrive();
std::wstring QueryWorkFolder();
// Both into the Setup state: what the wizard does when it starts, and the quiet run too,
// so that both install from the same work folder.
void QuerySetupFolders(SetupState& state);

// A leftover of an earlier run that could not be removed: the item named in the error.
struct LeftoverNotRemoved {
  CFileException error;
};

// Step 1 of CWorkFolder::Prepare on its own, for a caller that must not write.
void RefuseWorkFolderReparsePoints(const std::wstring& workFolder);

class CWorkFolder {
 public:
  // 1. No folder on the path below the temporary folder (every folder of the path, when
  //    it does not lie below it) may be a reparse point: a file error, and nothing has
  //    been deleted or written.
  // 2. What an earlier run left there is removed as a whole, links as links:
  //    LeftoverNotRemoved when something cannot be removed.
  // 3. The folder is created anew with the run's DACL and held: a file error otherwise.
  void Prepare(const std::wstring& workFolder);

  // The held folder; null before Prepare has succeeded.
  const host::CHeldFolder* Held() const { return held_.get(); }
  // Raises a file error unless the open file lies inside the held folder.
  void CheckInside(HANDLE file, const std::wstring& path) const;

 private:
  std::unique_ptr<host::CHeldFolder> held_;
};
