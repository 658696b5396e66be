#include "install/extract_package.h"

#include <optional>

#include "core/zip_paths.h"
#include "core/zip_reader.h"
#include "host/exit.h"
#include "host/file.h"
#include "host/zip_win.h"

const wchar_t kPackageName[] = L"Patch.zip";

namespace {

const wchar_t kMissingBox[] = L"Zip file does not exist (Patch.zip) !\nInstallation has failed.";
const wchar_t kExtractionBox[] = L"Error during extraction (Patch.zip) !\nInstallation has failed.";
const wchar_t kFileErrorTail[] = L"\nInstalltion has failed.";

// The path a leftover of an earlier run would occupy, or none where nothing may be
// deleted first.
//  - A file entry: its target path, for entries in subfolders too. Testing the name's
//    last component at the top of the work folder instead would delete an unrelated
//    top-level file of that name and leave a read-only leftover in the subfolder to
//    fail the extraction.
//  - A folder entry: none. Its folder may stand from an earlier run; deleting it cannot
//    succeed, and every second run of the same package would end in the pre-clean
//    failure.
//  - A name with a ".." component: none. The reader refuses to write it, and the
//    pre-clean must not delete outside the work folder either.
std::optional<std::wstring> PreCleanPath(const zip::EntryInfo& entry, const std::wstring& workFolder) {
  if (entry.IsFolder() || !zip::NameStaysInFolder(entry.name)) return std::nullopt;
  return zip::TargetPath(workFolder, entry.name);
}

// The box, then the package closed, then the end of the process. A close that fails
// here changes nothing: the process ends with the box already shown.
[[noreturn]] void FailClosingPackage(ISetupHost& host, zip::CZipReader& reader) {
  host.ErrorBox(kExtractionBox);
  try {
    reader.Close();
  } catch (const CFileException&) {
  }
  ExitWithCode(1);
}

}  // namespace

void ExtractPackage(ISetupHost& host) {
  if (GetPathKind(kPackageName) == 0) FatalError(host, kMissingBox);
  const std::wstring workFolder = host.State().workFolder;
  zip::CZipReader reader(host::DecodeOemName);
  try {
    reader.Open(host::OpenZipSource(kPackageName));
    host.AppendStatus(L"ZIP file opened...");
    const int count = reader.GetCount();
    host.AppendStatus(L"Extracting files to:\r\n" + workFolder);
    host::WinEntryWriter writer([&host] { host.KeepResponsive(); });
    for (int index = 0; index < count; ++index) {
      if (const auto path = PreCleanPath(reader.GetEntry(index), workFolder)) {
        try {
          RemoveClearingReadOnly(*path);
        } catch (const CFileException& e) {
          host.AppendStatus(L"File: " + *path + L" COULD NOT DELETE EXISTING FILE IN TEMP DIRECTORY !");
          host.AppendStatus(L"\t" + e.ErrorMessage());
          FailClosingPackage(host, reader);
        }
      }
      if (!reader.Extract(index, workFolder, writer)) FailClosingPackage(host, reader);
    }
    reader.Close();
  } catch (const CFileException& e) {
    // The package stays open: the process ends now.
    FatalError(host, e.ErrorMessage() + kFileErrorTail);
  }
}
