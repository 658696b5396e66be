#include "install/work_folder.h"

#include "host/security.h"
#include "host/system.h"

// The temporary folder itself is the user's to arrange (a redirected profile may well
// be a link); what the run adds below it is not.
void RefuseWorkFolderReparsePoints(const std::wstring& workFolder) {
  const std::optional<std::wstring> temp = host::GetTempFolder();
  const bool belowTemp = temp && host::FinalPathIsInside(workFolder, *temp);
  for (const std::wstring& folder : host::FoldersOnPath(workFolder)) {
    if (belowTemp && !host::FinalPathIsInside(folder, *temp)) continue;
    if (host::GetReparseKind(folder) != host::ReparseKind::None) ThrowFileError(ERROR_ACCESS_DENIED, folder);
  }
}

std::wstring SystemDriveFrom(const std::optional<std::wstring>& colorDirectory) {
  if (!colorDirectory) return L"C:\\";
  return colorDirectory->substr(0, 2);
}

std::wstring WorkFolderFrom(const std::optional<std::wstring>& tempPath) {
  if (!tempPath || tempPath->empty()) return L"C:\\temp\\PelvaroPatch\\";
  if (tempPath->back() == L'\\') return *tempPath + L"PelvaroPatch\\";
  return *tempPath + L"\\PelvaroPatch\\";
}

std::wstring QuerySystemDrive() { return SystemDriveFrom(host::GetColorDirectory()); }
std::wstring QueryWorkFolder() { return WorkFolderFrom(host::GetTempFolder()); }

void QuerySetupFolders(SetupState& state) {
  state.systemDrive = QuerySystemDrive();
  state.workFolder = QueryWorkFolder();
}

void CWorkFolder::Prepare(const std::wstring& workFolder) {
  held_.reset();
  std::wstring path = workFolder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  RefuseWorkFolderReparsePoints(path);
  if (GetPathKind(path) != PathKind::None) {
    try {
      host::RemoveTreeWithoutFollowingLinks(path);
    } catch (const CFileException& e) {
      throw LeftoverNotRemoved{e};
    }
  }
  host::UniqueFile created = host::CreateRunFolder(path);
  held_ = std::make_unique<host::CHeldFolder>(std::move(created), path, host::ExpectedFinalPath(path));
}

void CWorkFolder::CheckInside(HANDLE file, const std::wstring& path) const {
  // Nothing is trusted before the folder is held.
  if (!held_) ThrowFileError(ERROR_ACCESS_DENIED, path);
  held_->CheckInside(file, path);
}
