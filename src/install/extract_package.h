#pragma once
// The first step of the installation: the Setup state's package (Patch.zip) unpacked
// into the work folder. Returns with every entry written, or ends the process.

#include <cstdint>
#include <string>

#include "core/zip_reader.h"
#include "install/setup_host.h"
#include "install/work_folder.h"


// The most that the package's files take in the work folder at any one moment, by their
// declared sizes: a name held twice counts once, the earlier copy until the later one
// replaces it.
std::uint64_t SpaceTheExtractionNeeds(const zip::CZipReader& reader, const std::wstring& workFolder);

// The support log's line for an item of an earlier run that stays in the work folder,
// and for a free space that could not be read.
std::wstring LeftBehindNote(const host::ItemThatStays& item);
std::wstring FreeSpaceUnknownNote(const CFileException& error);

// Raises a ZIP error (CZipException) for a damaged package: the run's catch-all turns it
// into the critical error. Every other failure ends the process with its own box. Before
// the first entry the work folder is prepared (CWorkFolder::ClearLeftover, then Hold);
// it is held by `workFolder` from then on, for the caller to keep until the run ends,
// and tells which names are the run's own.
void ExtractPackage(ISetupHost& host, CWorkFolder& workFolder);
