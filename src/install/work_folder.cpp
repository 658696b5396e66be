/*
 * Works out where a package is unpacked and keeps the rules for that folder during a run.
 * Preparing it refuses links on its path, removes what an earlier run left, then creates the
 * folder, or takes over one that could not be removed, and holds it. ClearLeftover must run before
 * Hold, since it sets the path and the flag that Hold acts on. Names are compared as path keys,
 * and lookups climb towards the work folder by cutting at backslashes.
 */
#include "install/work_folder.h"

#include "host/probe.h"
#include "host/security.h"
#include "host/system.h"

// The temporary folder itself is the user's to arrange (a redirected profile may well
// be a link); what the run adds below it is not.
void RefuseWorkFolderReparsePoints(const std::wstring& workFolder) {
  const std::optional<std::wstring> temp = host::GetTempFolder();
  // Without a known temporary folder this is false, so nothing is skipped and each folder on the
  // path must be free of reparse points.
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

CLeftBehind::CLeftBehind(std::vector<host::ItemThatStays> stays, const std::wstring& workFolder)
    : items_(std::move(stays)), workFolderKey_(host::PathKey(workFolder)) {
  for (std::size_t i = 0; i < items_.size(); ++i) byKey_.emplace(host::PathKey(items_[i].path), i);
}

const host::ItemThatStays* CLeftBehind::InTheWay(const std::wstring& pathKey, bool folderEntry) const {
  if (items_.empty()) return nullptr;
  // Innermost first: the path itself, then each folder above it up to the work folder.
  for (std::wstring at = pathKey; at.size() > workFolderKey_.size();) {
    if (const auto found = byKey_.find(at); found != byKey_.end()) {
      const host::ItemThatStays& item = items_[found->second];
      const bool itself = at.size() == pathKey.size();
      // A plain folder that stayed at a\b lets a\b\c.dll through but blocks a file entry named
      // a\b; a link at a\b blocks both.
      if (!item.plainFolder || (itself && !folderEntry)) return &item;
    }
    const size_t cut = at.find_last_of(L'\\');
    if (cut == std::wstring::npos) break;
    at.resize(cut);
  }
  return nullptr;
}

void CWorkFolder::Prepare(const std::wstring& workFolder) {
  ClearLeftover(workFolder);
  Hold();
}

void CWorkFolder::ClearLeftover(const std::wstring& workFolder) {
  // Any earlier hold is released before the folder is checked and removed; Held() then stays null
  // until Hold succeeds again.
  held_.reset();
  leftBehind_ = CLeftBehind();
  folderStays_ = false;
  path_ = workFolder;
  while (path_.size() > 3 && path_.back() == L'\\') path_.pop_back();
  key_ = host::PathKey(path_);
  own_.Reset(path_);
  RefuseWorkFolderReparsePoints(path_);
  if (GetPathKind(path_) == PathKind::None) return;
  std::vector<host::ItemThatStays> stays;
  try {
    stays = host::RemoveTreeWithoutFollowingLinks(path_);
  } catch (const CFileException& e) {
    throw LeftoverNotRemoved{e};
  }
  // The work folder comes last when it stays; it is the run's to work in, not a leftover.
  if (!stays.empty() && host::PathKey(stays.back().path) == key_) {
    folderStays_ = true;
    stays.pop_back();
  }
  leftBehind_ = CLeftBehind(std::move(stays), path_);
}

void CWorkFolder::Hold() {
  if (!folderStays_) {
    host::UniqueFile created = host::CreateRunFolder(path_);
    // held_ is set only once the holder is built, so after a throw here CheckInside still refuses
    // every file.
    held_ = std::make_unique<host::CHeldFolder>(std::move(created), path_, host::ExpectedFinalPath(path_));
    return;
  }
  try {
    host::UniqueFile taken = host::TakeOverRunFolder(path_);
    held_ = std::make_unique<host::CHeldFolder>(std::move(taken), path_, host::ExpectedFinalPath(path_));
  } catch (const CFileException& e) {
    throw LeftoverNotRemoved{e};
  }
}

void COwnNames::Reset(const std::wstring& workFolder) {
  key_ = host::PathKey(workFolder);
  files_.clear();
  folders_.clear();
  identities_.clear();
}

void COwnNames::NoteWritten(const std::wstring& pathKey, bool isFolder, const host::FileIdentity& identity) {
  (isFolder ? folders_ : files_).insert(pathKey);
  // A folder, or a file of unknown identity, drops the identity noted earlier at this key, so
  // WrittenIdentity cannot return a stale one.
  if (!isFolder && identity.known)
    identities_[pathKey] = identity;
  else
    identities_.erase(pathKey);
  // Every folder on the way was made for it, unless an earlier entry made it already
  // (and with it every folder above).
  for (size_t cut = pathKey.find_last_of(L'\\'); cut != std::wstring::npos && cut > key_.size();
       cut = pathKey.find_last_of(L'\\', cut - 1)) {
    // For a\b\c.dll this adds a\b, then a; the loop ends at the work folder's length, so its own
    // key is not added.
    if (!folders_.insert(pathKey.substr(0, cut)).second) break;
  }
}

const host::FileIdentity* COwnNames::WrittenIdentity(const std::wstring& pathKey) const {
  const auto known = identities_.find(pathKey);
  return known == identities_.end() ? nullptr : &known->second;
}

bool COwnNames::IsOwn(const std::wstring& path) const {
  const std::wstring key = host::PathKey(path);
  // A file matches only by its full key, while a folder covers all names below it. The climb stops
  // short of the work folder, so lying directly in it is not enough.
  if (files_.count(key)) return true;
  for (std::wstring at = key; at.size() > key_.size();) {
    if (folders_.count(at)) return true;
    const size_t cut = at.find_last_of(L'\\');
    if (cut == std::wstring::npos) break;
    at.resize(cut);
  }
  return false;
}

DWORD COwnNames::MissingFileError(const std::wstring& path) const {
  const std::wstring key = host::PathKey(path);
  const size_t cut = key.find_last_of(L'\\');
  // A cut at the work folder's length means the file would lie directly in it, and that folder is
  // not in folders_.
  if (cut == std::wstring::npos || cut <= key_.size()) return ERROR_FILE_NOT_FOUND;
  return folders_.count(key.substr(0, cut)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void CWorkFolder::CheckInside(HANDLE file, const std::wstring& path) const {
  // Nothing is trusted before the folder is held.
  if (!held_) ThrowFileError(ERROR_ACCESS_DENIED, path);
  held_->CheckInside(file, path);
}
