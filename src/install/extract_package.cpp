#include "install/extract_package.h"

#include <memory>
#include <optional>
#include <set>

#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "core/zip_reader.h"
#include "host/file.h"
#include "host/links.h"
#include "host/package_binding.h"
#include "host/probe.h"
#include "host/step_hook.h"
#include "host/zip_win.h"

// The path a leftover of an earlier run would occupy, or none where nothing may be
// deleted first.
//  - A file entry: its target path, for entries in subfolders too. Testing the name's
//    last component at the top of the work folder instead would delete an unrelated
//    top-level file of that name and leave a read-only leftover in the subfolder to
//    fail the extraction.
//  - A folder entry: none. Its folder may stand from an earlier run; deleting it cannot
//    succeed, and every second run of the same package would end in the pre-clean
//    failure.
//  - A name that the reader refuses to write (a ".." component, a control character, a
//    device name, a stream): none. Its path names something else than a file below
//    the work folder, which the pre-clean must not delete either.
std::optional<std::wstring> PreCleanPath(const zip::EntryInfo& entry, const std::wstring& workFolder) {
  if (entry.IsFolder() || !zip::NameMayBeWritten(entry.name)) return std::nullopt;
  return zip::TargetPath(workFolder, entry.name);
}

namespace {

// The box, then the package closed, then the end of the process. A close that fails
// here changes nothing: the process ends with the box already shown.
template <typename Package>
[[noreturn]] void FailClosingPackage(ISetupHost& host, Package& package) {
  host.ErrorBox(texts::kExtractionBox);
  try {
    package.Close();
  } catch (const CFileException&) {
  }
  ExitAfterFatalError(host);
}

// The pre-clean's failure items, then the box with the package closed.
[[noreturn]] void FailPreClean(ISetupHost& host, zip::CZipReader& reader, const std::wstring& path,
                               const CFileException& error) {
  host.AppendStatus(texts::LeftoverNotDeletedStatus(path));
  host.AppendStatus(texts::ErrorTextStatus(error.ErrorMessage()));
  FailClosingPackage(host, reader);
}

}  // namespace

void ExtractPackage(ISetupHost& host, CWorkFolder& workFolder) {
  const std::wstring packagePath = host.State().packagePath;
  if (GetPathKind(packagePath) == PathKind::None) FatalError(host, texts::kZipMissingBox);
  const std::wstring folder = host.State().workFolder;
  zip::CZipReader reader(host::DecodeOemName);
  try {
    std::unique_ptr<zip::IZipSource> package = host::OpenZipSource(packagePath);
    // A release exe installs only its own package. The check reads through the handle
    // the reader goes on with, and that handle keeps writers out, so no other bytes can
    // be extracted than the ones checked. It comes before the reader has parsed a single
    // byte, hence before "ZIP file opened...": a package that is not ours was never
    // opened as a package.
    if (!host::IsBoundPackage(*package)) FailClosingPackage(host, *package);
    reader.Open(std::move(package));
    host.AppendStatus(texts::kZipOpenedStatus);
    const int count = reader.GetCount();
    host.AppendStatus(texts::kExtractingToStatus + folder);
    // Before anything is written: a package that declares more than the volume holds
    // would fill it, with Cancel disabled, before its last entry failed.
    if (reader.DeclaredSize() > GetFreeSpaceForFolder(folder)) ThrowFileError(ERROR_DISK_FULL, folder);
    try {
      workFolder.Prepare(folder);
    } catch (const LeftoverNotRemoved& leftover) {
      FailPreClean(host, reader, leftover.error.Path(), leftover.error);
    }
    host::ReachStep(L"work-folder-ready");
    host::WinEntryWriter writer(workFolder.Held(), [&host] { host.KeepResponsive(); });
    // The work folder is new and held, so what stands at an entry's path can only be an
    // earlier entry of the same name; only those paths are pre-cleaned. Looking up every
    // other name first would scan a growing folder once per entry for nothing.
    std::set<std::wstring> written;
    for (int index = 0; index < count; ++index) {
      const auto path = PreCleanPath(reader.GetEntry(index), folder);
      if (path && written.count(host::PathKey(*path))) {
        try {
          host::RemoveFileWithoutFollowingLinks(*path);
        } catch (const CFileException& e) {
          FailPreClean(host, reader, *path, e);
        }
      }
      if (!reader.Extract(index, folder, writer)) FailClosingPackage(host, reader);
      if (path) written.insert(host::PathKey(*path));
      host::ReachStep(L"entry-written");
    }
    host::ReachStep(L"extracted");
    reader.Close();
  } catch (const CFileException& e) {
    // The package stays open: the process ends now.
    FatalError(host, e.ErrorMessage() + texts::kFileErrorTail);
  }
}
