#pragma once
// The ZIP reader's two interfaces over POSIX files. Paths come from the reader with "\"
// separators, as the installer builds them; they are turned into "/" here.

#include <stdexcept>
#include <string>

#include "core/zip_reader.h"

namespace patchpkg {

// A file operation that failed: the tool's counterpart of the installer's file error.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& what, const std::string& path, int error);
};

std::string ToPosixPath(const std::wstring& path);

// Opens the archive for reading; raises FileError.
std::unique_ptr<zip::IZipSource> OpenArchive(const std::string& path);

class PosixEntryWriter : public zip::IEntryWriter {
 public:
  bool CreateFolders(const std::wstring& path) override;
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override;
  // A folder's attributes; only read-only has a POSIX form (the write permissions go).
  bool SetAttributes(const std::wstring& path, std::uint8_t attributes) override;
};

// Removes a file left at path, as the installer's pre-clean does; raises FileError.
void RemoveLeftover(const std::wstring& path);

// The SHA-256 that a release exe bound to this archive carries, in hex: on Windows by
// the installer's own code, here by the build machine's crypto library. Raises FileError.
std::string PackageSha256(zip::IZipSource& source);

}  // namespace patchpkg
