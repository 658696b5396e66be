#include "install/file_replacement.h"

#include <iterator>

#include "core/text.h"
#include "core/user_texts.h"
#include "host/file.h"

const wchar_t kBackupFolderName[] = L"~PatchSetupBackup";

namespace {

// A copy of the file about to be removed, so that a failed move does not leave the
// product without it. Making the copy is best effort: when it cannot be made (the old
// file cannot be read, no space), the replacement goes on exactly as without it.
class OldFileBackup {
 public:
  OldFileBackup(const std::wstring& workFolder, const std::wstring& destinationPath)
      : destination_(destinationPath), folder_(workFolder + kBackupFolderName) {
    if (GetPathKind(destinationPath) != 1 || !CFile::GetStatus(destinationPath, original_)) return;
    CreateDirectoryW(folder_.c_str(), nullptr);
    // A unique name: a backup left by a restore that failed in an earlier run is the
    // user's only copy of that file and must never be overwritten.
    wchar_t unique[MAX_PATH + 1] = {};
    if (GetTempFileNameW(folder_.c_str(), L"old", 0, unique)) {
      path_ = unique;
      if (!CopyFileW(destinationPath.c_str(), path_.c_str(), FALSE)) Discard();
    }
    RemoveDirectoryW(folder_.c_str());  // only when nothing is in it
  }
  OldFileBackup(const OldFileBackup&) = delete;
  OldFileBackup& operator=(const OldFileBackup&) = delete;
  ~OldFileBackup() { Discard(); }

  // Puts the old file back where it stood, with its attributes and times. A backup whose
  // restore fails stays in the backup folder.
  void Restore() {
    if (path_.empty() || GetPathKind(destination_) != 0) return;
    if (!MoveFileW(path_.c_str(), destination_.c_str())) return;
    path_.clear();
    RemoveDirectoryW(folder_.c_str());
    try {
      CFile::SetStatus(destination_, original_);
    } catch (const CFileException&) {
      // The content is back; attributes and times are as the copy had them.
    }
  }

  void Discard() {
    if (path_.empty()) return;
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path_.c_str());
    path_.clear();
    RemoveDirectoryW(folder_.c_str());
  }

 private:
  std::wstring destination_;
  std::wstring folder_;
  std::wstring path_;
  CFileStatus original_;
};

// The source path is moved whatever it names, a folder included. The one refusal is a
// source that is the work folder itself (an empty file name, say): moving it would
// carry every extracted file, and the folder the run still works in, into the product.
// It fails as a missing file would.
bool IsWorkFolderItself(const std::wstring& sourcePath, const std::wstring& workFolder) {
  const auto full = [](const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    std::wstring result = n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : path;
    return text::TrimRight(result, L'\\');
  };
  return CompareStringOrdinal(full(sourcePath).c_str(), -1, full(workFolder).c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool MoveNewFile(const std::wstring& sourcePath, const std::wstring& destinationPath,
                 const std::wstring& workFolder, DWORD& error) {
  if (IsWorkFolderItself(sourcePath, workFolder)) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (MoveFileW(sourcePath.c_str(), destinationPath.c_str())) return true;
  error = GetLastError();
  if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  return false;
}

}  // namespace

ReplacementPaths PathsOfReplacement(const std::wstring& workFolder, const std::wstring& fileName,
                                    const std::wstring& destinationFolder) {
  return {workFolder + fileName, text::TrimRight(destinationFolder, L'\\') + L"\\" + fileName};
}

bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder) {
  const auto [sourcePath, destinationPath] = PathsOfReplacement(host.State().workFolder, fileName, destinationFolder);

  OldFileBackup backup(host.State().workFolder, destinationPath);
  try {
    RemoveClearingReadOnly(destinationPath);
  } catch (const CFileException& e) {
    host.AppendStatus(texts::OldFileNotDeletedStatus(fileName));
    host.AppendStatus(texts::ErrorTextStatus(e.ErrorMessage()));
    return false;
  }

  DWORD error = ERROR_SUCCESS;
  if (MoveNewFile(sourcePath, destinationPath, host.State().workFolder, error)) {
    host.AppendStatus(texts::FileUpdatedStatus(fileName));
    return true;
  }
  backup.Restore();
  const auto systemText = SystemErrorText(error);
  host.AppendStatus(texts::FileNotReplacedStatus(sourcePath, destinationPath));
  host.AppendStatus(texts::ErrorTextStatus(systemText ? *systemText : std::to_wstring(error)));
  return false;
}
