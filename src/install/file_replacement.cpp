#include "install/file_replacement.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "host/file.h"
#include "host/links.h"
#include "host/probe.h"
#include "host/security.h"
#include "host/step_hook.h"
#include "host/system.h"
#include "host/win_handle.h"

const wchar_t kBackupSuffix[] = L".PatchSetupBackup";

namespace {

// The n-th hidden name beside the file at `destinationPath` that keeps its old content.
std::wstring BackupName(const std::wstring& destinationPath, unsigned n) {
  const size_t cut = destinationPath.find_last_of(L'\\');
  return destinationPath.substr(0, cut + 1) + L"~" + destinationPath.substr(cut + 1) + L"." + std::to_wstring(n) +
         kBackupSuffix;
}

// The old file's content under a second name beside it, so that a failed move does not
// leave the product without it. Best effort: when it cannot be kept, the replacement
// goes on exactly as without it.
class OldFileBackup {
 public:
  // `oldFile` is what the caller found at the path: no backup is made of anything else.
  OldFileBackup(const std::wstring& destinationPath, const std::optional<CFileStatus>& oldFile)
      : destination_(destinationPath) {
    if (!oldFile || (oldFile->attribute & FILE_ATTRIBUTE_DIRECTORY)) return;
    original_ = *oldFile;
    // An old file that cannot be deleted (held open without delete sharing) stays as it
    // is, and so would a hard link to it, which shares its sharing: no backup then.
    if (!host::UniqueFile(CreateFileW(destinationPath.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)))
      return;
    // A unique name: a backup that an earlier run could not put back is the user's only
    // copy of that file and must never be overwritten.
    for (unsigned n = 1; n < 1000; ++n) {
      const std::wstring candidate = BackupName(destinationPath, n);
      const DWORD error = Keep(candidate);
      if (error == ERROR_SUCCESS) {
        path_ = candidate;
        return;
      }
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return;
    }
  }
  OldFileBackup(const OldFileBackup&) = delete;
  OldFileBackup& operator=(const OldFileBackup&) = delete;
  ~OldFileBackup() {
    if (!kept_) Discard();
  }

  // Called once the old file's own name is gone: from now on the backup is its content's
  // only name, and hidden.
  void OldFileRemoved() {
    oldFileGone_ = true;
    if (path_.empty()) return;
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path_.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }

  // Puts the old file back where it stood, by renaming, with its attributes and times.
  // A backup that cannot be put back stays where it is: it may be the only copy left.
  void Restore() {
    if (path_.empty()) return;
    if (!MoveFileW(path_.c_str(), destination_.c_str())) {
      kept_ = true;
      return;
    }
    path_.clear();
    try {
      CFile::SetStatus(destination_, original_);
    } catch (const CFileException&) {
      // The content is back; attributes and times are as the backup had them.
    }
  }

 private:
  // A hard link keeps the content without copying a byte; volumes without hard links
  // (FAT, many network shares) get a copy.
  DWORD Keep(const std::wstring& candidate) {
    if (CreateHardLinkW(candidate.c_str(), destination_.c_str(), nullptr)) {
      linked_ = true;
      return ERROR_SUCCESS;
    }
    const DWORD linkError = GetLastError();
    if (linkError == ERROR_ALREADY_EXISTS || linkError == ERROR_FILE_EXISTS) return linkError;
    if (CopyFileW(destination_.c_str(), candidate.c_str(), TRUE)) return ERROR_SUCCESS;
    const DWORD copyError = GetLastError();
    return copyError == ERROR_SUCCESS ? ERROR_GEN_FAILURE : copyError;
  }

  void Discard() {
    if (path_.empty()) return;
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path_.c_str());
      // A hard link shares its attributes with the old file, which still stands when its
      // removal failed.
      if (linked_ && !oldFileGone_) SetFileAttributesW(destination_.c_str(), attributes);
    } else {
      DeleteFileW(path_.c_str());
    }
    path_.clear();
  }

  std::wstring destination_;
  std::wstring path_;
  CFileStatus original_;
  bool linked_ = false;
  bool oldFileGone_ = false;
  bool kept_ = false;
};

// The backups of earlier runs for the file at `destinationPath`: files, or folders that a
// folder command put aside, beside it under the hidden backup name.
std::vector<std::wstring> EarlierBackups(const std::wstring& destinationPath) {
  const size_t cut = destinationPath.find_last_of(L'\\');
  const std::wstring folder = destinationPath.substr(0, cut + 1);
  const std::wstring prefix = L"~" + destinationPath.substr(cut + 1) + L".";
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data{};
  const host::UniqueFind find(FindFirstFileW((folder + prefix + L"*" + kBackupSuffix).c_str(), &data));
  if (!find) return found;
  do {
    // The pattern also matches shorter names (8.3 aliases): only the exact form counts.
    const std::wstring name = data.cFileName;
    const size_t suffix = std::size(kBackupSuffix) - 1;
    if (name.size() <= prefix.size() + suffix || !name.starts_with(prefix) || !name.ends_with(kBackupSuffix)) continue;
    const std::wstring number = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
    if (number.find_first_not_of(L"0123456789") == std::wstring::npos) found.push_back(folder + name);
  } while (FindNextFileW(find.Get(), &data));
  return found;
}

// Once the new file holds the name, a backup that an earlier run left for it (a run that
// was ended between making it and discarding it) can never be put back: it would only
// stay forever, hidden. Best effort: one that cannot be removed now goes next time.
void RemoveEarlierBackups(const std::wstring& destinationPath) {
  for (const std::wstring& backup : EarlierBackups(destinationPath)) {
    try {
      host::RemoveTreeWithoutFollowingLinks(backup);
    } catch (const CFileException&) {
    }
  }
}

// A folder command that finds the folder of an earlier run at its destination: that folder
// is renamed aside under the hidden backup name and removed once the new folder is in
// place, or renamed back when the move fails. Without this, a run ended after a folder
// command could never be mended by running it again.
class FolderAside {
 public:
  explicit FolderAside(std::wstring destinationPath) : destination_(std::move(destinationPath)) {}
  FolderAside(const FolderAside&) = delete;
  FolderAside& operator=(const FolderAside&) = delete;

  // ERROR_SUCCESS once the folder's name is free.
  DWORD PutAside() {
    for (unsigned n = 1; n < 1000; ++n) {
      const std::wstring candidate = BackupName(destination_, n);
      if (MoveFileW(destination_.c_str(), candidate.c_str())) {
        path_ = candidate;
        return ERROR_SUCCESS;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_SUCCESS) return ERROR_GEN_FAILURE;
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
    }
    return ERROR_ALREADY_EXISTS;
  }
  void Restore() {
    if (!path_.empty() && MoveFileW(path_.c_str(), destination_.c_str())) path_.clear();
  }

 private:
  std::wstring destination_;
  std::wstring path_;
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Moves the new file in. With a work folder, `moved` keeps the handle the move was made
// through, which also serves to set the file's rights.
bool MoveNewFile(const std::wstring& sourcePath, const std::wstring& destinationPath, const std::wstring& workFolderPath,
                 const CWorkFolder* workFolder, host::UniqueFile& moved, DWORD& error) {
  if (IsWorkFolderItself(sourcePath, workFolderPath)) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (workFolder) {
    // Backup semantics, so that a folder source can be held and checked too.
    host::UniqueFile source(CreateFileW(sourcePath.c_str(), GENERIC_READ | DELETE | WRITE_DAC,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
      return false;
    }
    try {
      workFolder->CheckInside(source.Get(), sourcePath);
    } catch (const CFileException& e) {
      error = e.OsError();
      return false;
    }
    // Renamed through the handle that was checked, not by its name, which another
    // process could have pointed elsewhere since; that also spares a move by name its
    // own opening of the source and look at the destination.
    error = RenameOpenFile(source.Get(), destinationPath);
    if (error != ERROR_SUCCESS) return false;
    moved = std::move(source);
    return true;
  }
  if (MoveFileW(sourcePath.c_str(), destinationPath.c_str())) return true;
  error = GetLastError();
  if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  return false;
}

// The new file left the work folder with the DACL that folder gave it; it must take its
// new folder's instead. When that cannot be done, the file goes back where it came from,
// so that it never stays in the product with rights the user could use.
bool TakeFolderRights(const std::wstring& sourcePath, const std::wstring& destinationPath, host::UniqueFile moved,
                      host::CFolderRights& rights, DWORD& error) {
  // Wine keeps a file's rights as Unix permission bits, from which it also derives the
  // read-only bit: the new DACL must not change the attributes that the file brought.
  const DWORD attributes = GetFileAttributesW(destinationPath.c_str());
  error = rights.Inherit(destinationPath, moved.Valid() ? moved.Get() : nullptr);
  moved.Reset();
  if (error == ERROR_SUCCESS) {
    if (attributes != INVALID_FILE_ATTRIBUTES && GetFileAttributesW(destinationPath.c_str()) != attributes)
      SetFileAttributesW(destinationPath.c_str(), attributes);
    return true;
  }
  if (!MoveFileW(destinationPath.c_str(), sourcePath.c_str())) {
    SetFileAttributesW(destinationPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(destinationPath.c_str());
  }
  return false;
}

void LogMoveFailure(ISetupHost& host, const std::wstring& sourcePath, const std::wstring& destinationPath,
                    DWORD error) {
  const auto systemText = host::SystemErrorText(error);
  host.AppendStatus(texts::FileNotReplacedStatus(sourcePath, destinationPath));
  host.AppendStatus(texts::ErrorTextStatus(systemText ? *systemText : std::to_wstring(error)));
}

void LogRemovalFailure(ISetupHost& host, const std::wstring& fileName, const CFileException& e) {
  host.AppendStatus(texts::OldFileNotDeletedStatus(fileName));
  host.AppendStatus(texts::ErrorTextStatus(e.ErrorMessage()));
}

}  // namespace

// A command names a file below the work folder: ".." would climb out of it, and a root
// or a drive prefix would name any file of the machine.
bool NameStaysInWorkFolder(const std::wstring& fileName) {
  std::wstring name = fileName;
  std::replace(name.begin(), name.end(), L'/', L'\\');
  if (!name.empty() && name.front() == L'\\') return false;
  if (name.size() >= 2 && name[1] == L':') return false;
  return zip::CheckEntryName(name) != zip::NameFault::ClimbsOut;
}

// A junction or symbolic link on the destination's path, planted in a folder that the
// user can write, would carry the elevated removal and move anywhere. Volume mount
// points and reparse points that are no links (cloud files, deduplication) are the
// machine's own arrangement.
std::optional<std::wstring> LinkOnDestinationPath(const std::wstring& destinationPath) {
  const std::wstring folder = destinationPath.substr(0, destinationPath.find_last_of(L'\\') + 1);
  for (const std::wstring& step : host::FoldersOnPath(folder))
    if (host::GetReparseKind(step) == host::ReparseKind::Link) return step;
  return std::nullopt;
}

// The source path is moved whatever it names, a folder included. The one refusal is a
// source that is the work folder itself (an empty file name, say): moving it would
// carry every extracted file, and the folder the run still works in, into the product.
// It fails as a missing file would. The source is held against writing while it
// moves, and with a work folder it must lie inside it.
bool IsWorkFolderItself(const std::wstring& sourcePath, const std::wstring& workFolder) {
  return host::PathKey(sourcePath) == host::PathKey(workFolder);
}

ReplacementPaths PathsOfReplacement(const std::wstring& workFolder, const std::wstring& fileName,
                                    const std::wstring& destinationFolder) {
  return {workFolder + fileName, text::TrimRight(destinationFolder, L'\\') + L"\\" + fileName};
}

bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder,
                            const CWorkFolder* workFolder, bool* oldFileGone, host::CFolderRights* runRights) {
  host::ReachStep(L"command-start");
  host::CFolderRights ownRights;
  host::CFolderRights& rights = runRights ? *runRights : ownRights;
  const auto [sourcePath, destinationPath] = PathsOfReplacement(host.State().workFolder, fileName, destinationFolder);
  if (oldFileGone) *oldFileGone = false;

  if (!NameStaysInWorkFolder(fileName)) {
    LogMoveFailure(host, sourcePath, destinationPath, ERROR_INVALID_NAME);
    return false;
  }
  if (const auto link = LinkOnDestinationPath(destinationPath)) {
    LogRemovalFailure(host, fileName, CFileException(ERROR_ACCESS_DENIED, *link));
    return false;
  }

  const auto succeeded = [&] {
    host.AppendStatus(texts::FileUpdatedStatus(fileName));
    RemoveEarlierBackups(destinationPath);
    host::ReachStep(L"command-done");
    return true;
  };

  DWORD error = ERROR_SUCCESS;
  // Most commands bring a file that is not there yet, and under Wine every name that is
  // not found in a folder costs a scan of that folder, which grows with each file
  // installed. A move that does not replace fails on anything at the destination and
  // then has changed nothing, so it goes first and a new file costs one such scan. When
  // it fails for whatever reason, the way below does it all again and reports it. (A
  // command whose destination is its own source would move the file onto itself.)
  host::UniqueFile moved;
  if (host::PathKey(sourcePath) != host::PathKey(destinationPath) &&
      MoveNewFile(sourcePath, destinationPath, host.State().workFolder, workFolder, moved, error)) {
    host::ReachStep(L"new-file-moved");
    if (TakeFolderRights(sourcePath, destinationPath, std::move(moved), rights, error)) return succeeded();
    LogMoveFailure(host, sourcePath, destinationPath, error);
    return false;
  }

  std::optional<CFileStatus> oldFile;
  if (CFileStatus found; CFile::GetStatus(destinationPath, found)) oldFile = found;
  const bool oldFileThere = oldFile && !(oldFile->attribute & FILE_ATTRIBUTE_DIRECTORY);
  const auto failed = [&] {
    if (oldFileGone) *oldFileGone = oldFileThere && GetPathKind(destinationPath) != PathKind::File;
    return false;
  };

  OldFileBackup backup(destinationPath, oldFile);
  if (oldFileThere) host::ReachStep(L"backup-made");
  FolderAside folderAside(destinationPath);
  try {
    if (oldFile && !oldFileThere && IsFolder(sourcePath) && !IsWorkFolderItself(sourcePath, host.State().workFolder)) {
      if (const DWORD asideError = folderAside.PutAside(); asideError != ERROR_SUCCESS)
        ThrowFileError(asideError, destinationPath);
    } else if (oldFile) {
      RemoveClearingReadOnly(destinationPath, *oldFile);
    }
  } catch (const CFileException& e) {
    LogRemovalFailure(host, fileName, e);
    return failed();
  }
  backup.OldFileRemoved();
  if (oldFile) host::ReachStep(L"old-file-removed");

  error = ERROR_SUCCESS;
  if (MoveNewFile(sourcePath, destinationPath, host.State().workFolder, workFolder, moved, error)) {
    host::ReachStep(L"new-file-moved");
    if (TakeFolderRights(sourcePath, destinationPath, std::move(moved), rights, error)) return succeeded();
  }
  folderAside.Restore();
  backup.Restore();
  LogMoveFailure(host, sourcePath, destinationPath, error);
  return failed();
}
