// The Windows side of posix_files.h: the same interface over the host's files, so that
// list, extract and check read and write exactly as the installer does on Windows.

#include <windows.h>

#include "core/text.h"
#include "host/file.h"
#include "host/package_binding.h"
#include "host/system.h"
#include "host/zip_win.h"
#include "posix_files.h"

namespace patchpkg {

namespace {

std::string ErrorText(int error) {
  const std::optional<std::wstring> text = host::SystemErrorText(static_cast<DWORD>(error));
  std::wstring s = text ? *text : L"error " + std::to_wstring(error);
  while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
  return text::ToUtf8(s);
}

[[noreturn]] void Rethrow(const std::string& what, const std::string& path, const CFileException& e) {
  throw FileError(what, path, static_cast<int>(e.OsError()));
}

// The host's source, with its file errors turned into the tool's.
class ArchiveFile : public zip::IZipSource {
 public:
  ArchiveFile(std::unique_ptr<zip::IZipSource> source, std::string path) : source_(std::move(source)), path_(std::move(path)) {}
  std::uint64_t Size() override {
    try {
      return source_->Size();
    } catch (const CFileException& e) {
      Rethrow("cannot read", path_, e);
    }
  }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    try {
      return source_->ReadAt(offset, buffer, n);
    } catch (const CFileException& e) {
      Rethrow("cannot read", path_, e);
    }
  }
  void Close() override {
    try {
      source_->Close();
    } catch (const CFileException& e) {
      Rethrow("cannot close", path_, e);
    }
  }

 private:
  std::unique_ptr<zip::IZipSource> source_;
  std::string path_;
};

}  // namespace

FileError::FileError(const std::string& what, const std::string& path, int error)
    : std::runtime_error(what + " " + path + ": " + ErrorText(error)) {}

std::string ToPosixPath(const std::wstring& path) { return text::ToUtf8(path); }

std::unique_ptr<zip::IZipSource> OpenArchive(const std::string& path) {
  try {
    // Command line arguments arrive in the ANSI code page, as std::filesystem reads them too.
    return std::make_unique<ArchiveFile>(host::OpenZipSource(host::WidenFromCodePage(path, CP_ACP)), path);
  } catch (const CFileException& e) {
    Rethrow("cannot open", path, e);
  }
}

bool PosixEntryWriter::CreateFolders(const std::wstring& path) { return host::WinEntryWriter().CreateFolders(path); }

std::unique_ptr<zip::IEntryFile> PosixEntryWriter::CreateOrTruncate(const std::wstring& path) {
  try {
    return host::WinEntryWriter().CreateOrTruncate(path);
  } catch (const CFileException& e) {
    Rethrow("cannot create", text::ToUtf8(path), e);
  }
}

bool PosixEntryWriter::SetAttributes(const std::wstring& path, std::uint8_t attributes) {
  return host::WinEntryWriter().SetAttributes(path, attributes);
}

void RemoveLeftover(const std::wstring& path) {
  // A folder in the way is left to fail the extraction, as on POSIX.
  if (GetPathKind(path) != PathKind::File) return;
  try {
    RemoveClearingReadOnly(path);
  } catch (const CFileException& e) {
    Rethrow("cannot delete", text::ToUtf8(path), e);
  }
}

std::string PackageSha256(zip::IZipSource& source) {
  try {
    return host::PackageSha256(source);
  } catch (const CFileException& e) {
    Rethrow("cannot hash", "the package", e);
  }
}

}  // namespace patchpkg
