#include "install/already_installed.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/text.h"
#include "host/file.h"
#include "host/package_binding.h"
#include "host/probe.h"
#include "host/win_handle.h"
#include "host/zip_win.h"
#include "install/command_list.h"

namespace {

// Every file below `folder` by its relative path (PathKey form), with its digest;
// nullopt when a part cannot be read or is a link: a tree reached through a link is not
// one the run would have written, so it counts as different.
std::optional<std::map<std::wstring, std::string>> FilesBelow(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  std::vector<std::wstring> pending{L""};
  while (!pending.empty()) {
    const std::wstring relative = pending.back();
    pending.pop_back();
    const std::wstring here = relative.empty() ? folder : folder + L"\\" + relative;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((here + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    host::UniqueFind guard(find);
    for (bool more = true; more; more = FindNextFileW(find, &found) != 0) {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::nullopt;
      const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(child);
      } else {
        const auto digest = FileSha256(folder + L"\\" + child);
        if (!digest) return std::nullopt;
        files[host::NameKey(child)] = *digest;
      }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  }
  return files;
}

std::optional<std::string> FileBytes(const std::wstring& path) {
  host::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
    if (read == 0) return bytes;
    bytes.append(buffer, read);
  }
}

// A line of the history, read as the command list is (CR LF or LF), equal to the patch's.
bool HistoryHolds(const std::wstring& path, const std::wstring& line) {
  const auto bytes = FileBytes(path);
  if (!bytes) return false;
  const std::string wanted = text::ToSingleByte(line);
  size_t at = 0;
  while (at < bytes->size()) {
    size_t end = bytes->find('\n', at);
    if (end == std::string::npos) end = bytes->size();
    std::string_view one(bytes->data() + at, end - at);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (one == wanted) return true;
    at = end + 1;
  }
  return false;
}

// Two pieces' room for SameBytes, made once for all the files it compares.
struct ComparePieces {
  std::vector<char> one = std::vector<char>(1 << 20), other = std::vector<char>(1 << 20);
};

// Whether two files hold the same bytes, read side by side and compared as they come:
// a hotfix's file differs from the installed one within its first piece mostly, or in
// its size, where two digests would read both files whole.
bool SameBytes(const std::wstring& a, const std::wstring& b, ComparePieces& pieces) {
  const auto open = [](const std::wstring& path) {
    return host::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  };
  const host::UniqueFile first = open(a), second = open(b);
  LARGE_INTEGER firstSize{}, secondSize{};
  if (!first || !second || !GetFileSizeEx(first.Get(), &firstSize) || !GetFileSizeEx(second.Get(), &secondSize) ||
      firstSize.QuadPart != secondSize.QuadPart)
    return false;
  std::vector<char>& one = pieces.one;
  std::vector<char>& other = pieces.other;
  for (;;) {
    DWORD readOne = 0, readOther = 0;
    if (!ReadFile(first.Get(), one.data(), static_cast<DWORD>(one.size()), &readOne, nullptr) ||
        !ReadFile(second.Get(), other.data(), static_cast<DWORD>(other.size()), &readOther, nullptr) ||
        readOne != readOther || std::memcmp(one.data(), other.data(), readOne) != 0)
      return false;
    if (readOne == 0) return true;
  }
}

// What this run extracted, read back from the work folder.
class ExtractedContent : public IPackageContent {
 public:
  explicit ExtractedContent(const CWorkFolder& workFolder) : workFolder_(workFolder) {}

  std::optional<bool> FileHeldAt(const std::wstring& source, const std::wstring& destination) const override {
    if (!workFolder_.Own().IsOwn(source) || GetPathKind(source) != PathKind::File) return std::nullopt;
    if (!pieces_) pieces_ = std::make_unique<ComparePieces>();
    return GetPathKind(destination) == PathKind::File && SameBytes(source, destination, *pieces_);
  }

  std::optional<std::string> FileDigest(const std::wstring& source) const override {
    if (!workFolder_.Own().IsOwn(source) || GetPathKind(source) != PathKind::File) return std::nullopt;
    return FileSha256(source);
  }

  std::optional<std::map<std::wstring, std::string>> FolderFiles(const std::wstring& source) const override {
    if (!workFolder_.Own().IsOwn(source) || GetPathKind(source) != PathKind::Directory) return std::nullopt;
    return FilesBelow(source);
  }

 private:
  const CWorkFolder& workFolder_;
  mutable std::unique_ptr<ComparePieces> pieces_;
};

}  // namespace

std::optional<std::string> FileSha256(const std::wstring& path) {
  try {
    const std::unique_ptr<zip::IZipSource> source = host::OpenZipSource(path);
    return host::PackageSha256(*source);
  } catch (const CFileException&) {
    return std::nullopt;
  }
}

std::optional<bool> IPackageContent::FileHeldAt(const std::wstring& source, const std::wstring& destination) const {
  const auto digest = FileDigest(source);
  if (!digest) return std::nullopt;
  return GetPathKind(destination) == PathKind::File && FileSha256(destination) == digest;
}

bool HoldsThePackage(const std::vector<CommandTarget>& commands, const std::wstring& historyPath,
                     const std::wstring& historyLine, const IPackageContent& package) {
  // The history first: a patch not yet installed lacks its line, and no file need be read.
  if (!HistoryHolds(historyPath, historyLine)) return false;
  for (const CommandTarget& command : commands) {
    if (const std::optional<bool> held = package.FileHeldAt(command.source, command.destination)) {
      if (!*held) return false;
    } else if (const auto files = package.FolderFiles(command.source)) {
      if (GetPathKind(command.destination) != PathKind::Directory || FilesBelow(command.destination) != files)
        return false;
    } else {
      return false;  // the command would fail as for a missing file
    }
  }
  return true;
}

bool PatchAlreadyInstalled(ISetupHost& host, const CWorkFolder& workFolder) {
  const SetupState& state = host.State();
  std::optional<PatchTargets> targets;
  try {
    CCommandList list;
    if (!list.Open(state.workFolder + kCommandListName, workFolder)) return false;
    targets = ReadPatchTargets(list, state.workFolder, state.systemDrive);
    list.Close();
  } catch (const CFileException&) {
    return false;
  }
  return targets &&
         HoldsThePackage(targets->commands, targets->historyPath, targets->historyLine, ExtractedContent(workFolder));
}
