#pragma once
// Who may change what the elevated process works on: the process's elevation, folders
// that only the run's own account can write, files that take their new folder's rights,
// and the system's refusal of redirections that a standard user planted.

#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "host/destination.h"
#include "host/win_handle.h"

namespace host {

bool ProcessIsElevated();

// The process token's user (TokenUser) or default owner (TokenOwner) as the SID's bytes;
// empty when it cannot be read.
std::vector<BYTE> ProcessTokenSid(TOKEN_INFORMATION_CLASS which);

// The DACL a folder of the run gets: protected, inherited by every child, full control
// for SYSTEM and Administrators when elevated, otherwise for the current user alone.
std::wstring RunFolderSddl();

// Creates the folder (missing parents as usual) with the run's DACL, and opens it in
// the same step, for listing, without delete sharing: nothing can take its place
// between the creation and the open. Raises a CFileException, also when something
// already stands at the path.
UniqueFile CreateRunFolder(const std::wstring& path);

// Opens a folder that stands at the path for listing, without delete sharing, as
// CreateRunFolder's handle is, and gives it the run's DACL through that handle. Only a
// folder whose owner the run trusts (RunMayTakeOverFolderOwnedBy) is taken: any other
// owner could give itself back what the DACL took away, or already hold a handle that
// lets it. Raises a CFileException otherwise (access denied) and whenever the folder
// cannot be opened or its DACL not set.
UniqueFile TakeOverRunFolder(const std::wstring& path);
// The same opening and the same owner check, changing nothing; raises what the takeover
// would raise before it sets the DACL.
void CheckRunFolderTakeOver(const std::wstring& path);

// The owner rule of the takeover, on its own: SYSTEM, Administrators and the process's
// default owner (`defaultOwner`, the owner its new objects get) always; the user
// (`user`) unelevated, and elevated only where the default owner is neither SYSTEM nor
// Administrators. SIDs as their bytes; empty when they could not be read.
bool RunMayTakeOverFolderOwnedBy(PSID owner, const std::vector<BYTE>& user, const std::vector<BYTE>& defaultOwner,
                                 bool elevated);

// Creates a new file in the held folder that only the run's own account and the
// administrators may write (a protected DACL: SYSTEM, Administrators, the current
// user), failing when anything stands at the name. 0 or the error code.
DWORD CreateRunFile(const CDestinationFolder& folder, const std::wstring& name, ACCESS_MASK access, DWORD attributes,
                    CHeldItem& item);
// Creates a new hidden folder in the held folder with the run's DACL (RunFolderSddl), held
// from its creation on, failing when anything stands at the name. 0 or the error code.
DWORD CreateRunSubfolder(CDestinationFolders& folders, const CDestinationFolder& parent, const std::wstring& name,
                         const CDestinationFolder*& made);
// Whether the open item's owner is one whose writing the run trusts, by the rule of
// RunMayTakeOverFolderOwnedBy; false when the owner cannot be read.
bool OwnedByTheRunsOwn(HANDLE item);

// Replaces an item's DACL by one without entries of its own, unprotected, so that it
// inherits from the folder it now lies in; a folder takes it as a whole tree, every
// child through its own handle. A folder that hands nothing down leaves the item as it
// is. Each folder's DACL is read once for as long as the object lives (one run): a
// product's folders are the administrators' and do not change their rights while the
// run moves files into them, and reading them took a quarter of each command's time
// under Wine.
class CFolderRights {
 public:
  // `item` is the file or folder just moved into `folder`, with READ_CONTROL,
  // WRITE_DAC and FILE_WRITE_ATTRIBUTES (a folder also listable); `path` names it for
  // messages. 0 on success, else the system's error code.
  DWORD Inherit(const CDestinationFolder& folder, HANDLE item, const std::wstring& path);

 private:
  std::map<std::wstring, std::vector<BYTE>> dacls_;  // by the folder's final path
};

// Opts the process into the redirection trust policy where the system has it (junctions
// that a non-administrator made are then not followed). Goes on silently without it.
void TrustOnlyAdministratorRedirections();

}  // namespace host
