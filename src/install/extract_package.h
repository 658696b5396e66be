#pragma once
// The first step of the installation: the Setup state's package (Patch.zip) unpacked
// into the work folder. Returns with every entry written, or ends the process.

#include <optional>
#include <string>

#include "core/zip_reader.h"
#include "install/setup_host.h"
#include "install/work_folder.h"


// The path that is deleted before an entry is extracted, or none where nothing may be.
std::optional<std::wstring> PreCleanPath(const zip::EntryInfo& entry, const std::wstring& workFolder);

// Raises a ZIP error (CZipException) for a damaged package: the run's catch-all turns it
// into the critical error. Every other failure ends the process with its own box. Before
// the first entry the work folder is prepared afresh (CWorkFolder::Prepare); it is held
// by `workFolder` from then on, for the caller to keep until the run ends.
void ExtractPackage(ISetupHost& host, CWorkFolder& workFolder);
