#pragma once
// File services in the form the installer is written against: status read and write,
// removal, path kinds, and the file error that they raise instead of returning.

#include <windows.h>

#include <exception>
#include <optional>
#include <string>

#include "host/win_handle.h"

// A failed file operation: the operating-system error code, and a description of at
// most 1,024 characters (terminator included) for the user.
class CFileException : public std::exception {
 public:
  static constexpr size_t kMaxMessage = 1024;

  explicit CFileException(DWORD osError, std::wstring path = {});

  DWORD OsError() const { return osError_; }
  const std::wstring& Path() const { return path_; }
  // The description, NUL-terminated in a buffer of `size` units; false when empty.
  bool GetErrorMessage(wchar_t* buffer, size_t size) const;
  // The same text as a string: what GetErrorMessage puts in a 1,024-unit buffer.
  std::wstring ErrorMessage() const;
  const char* what() const noexcept override { return "file error"; }

 private:
  DWORD osError_;
  std::wstring path_;
};

// Raises a CFileException for `code`; a code of 0 still means failure, never success.
[[noreturn]] void ThrowFileError(DWORD code, const std::wstring& path = {});

// A file's attribute byte (FILE_ATTRIBUTE_* bits 0..7) and times.
struct CFileStatus {
  BYTE attribute = 0;
  std::optional<FILETIME> created;
  std::optional<FILETIME> modified;
  std::optional<FILETIME> accessed;
  ULONGLONG size = 0;
};

class CFile {
 public:
  // False when the path cannot be found.
  static bool GetStatus(const std::wstring& path, CFileStatus& status);
  // Sets the times when a modification time is given (the others with it where given),
  // then the attributes. Raises a file error on failure.
  static void SetStatus(const std::wstring& path, const CFileStatus& status);
  // Deletes a file; raises a file error (also for a folder).
  static void Remove(const std::wstring& path);
};

// Removes what stands at the path, if anything: its read-only bit is cleared first (the
// other attributes kept), then it is deleted. Raises the file error of either step; a
// folder at the path fails as Remove does.
void RemoveClearingReadOnly(const std::wstring& path);
// The same for what CFile::GetStatus has just found at the path, without looking again.
void RemoveClearingReadOnly(const std::wstring& path, CFileStatus found);

// Gives the open file or folder the new path (its full path), which must not name
// anything yet: what is renamed is what the handle holds, whatever its old name names by
// now. The handle needs delete access. 0 on success, else the system's error code, as
// MoveFileW without flags would give it.
DWORD RenameOpenFile(HANDLE file, const std::wstring& newPath);

namespace host {
// Writes all of `bytes`; false when a write fails or writes nothing.
bool WriteAll(HANDLE file, const std::string& bytes);
// Reads from the current position to the end, at most `limit` bytes; false when a read
// fails or the file holds more.
bool ReadAll(HANDLE file, std::string& bytes, size_t limit);

// A file of the program's own to write at a path that others may have prepared (a log
// in a folder where every user can create files). It is opened, or created only where
// nothing stands at the name, and checked through the handle before a byte changes: a
// reparse point, a folder, a file with more than one name, or one whose final path is
// another (a link the system followed) is refused, so that an account that may create
// files in that folder cannot aim the program's writes at a file of its choice. Only
// then is it emptied or positioned at its end, through the same handle. Others may read
// it meanwhile.
enum class OwnFileOpen { Yes, NotWritable, Link };
enum class OwnFileStart { Empty, AtEnd };
OwnFileOpen OpenOwnFileForWriting(const std::wstring& path, OwnFileStart start, UniqueFile& file);
}  // namespace host

// What stands at a path. A trailing backslash and a drive root count as a folder;
// a malformed path as nothing.
enum class PathKind { None = 0, File = 1, Directory = -1 };
PathKind GetPathKind(const std::wstring& path);

// The bytes that this process may still write to the volume that holds the folder. A
// folder that does not exist yet is asked about through its nearest existing parent.
// Raises the file error of the query.
ULONGLONG GetFreeSpaceForFolder(const std::wstring& folder);

// Opens the file for reading without sharing and closes it again. False only when it
// is not there or the path cannot name it; true for every other refusal (access,
// sharing, a folder).
bool FileExists(const std::wstring& path);
