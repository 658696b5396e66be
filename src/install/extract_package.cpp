#include "install/extract_package.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "core/zip_reader.h"
#include "host/file.h"
#include "host/links.h"
#include "host/package_binding.h"
#include "host/probe.h"
#include "host/step_hook.h"
#include "host/zip_win.h"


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

std::uint64_t SpaceTheExtractionNeeds(const zip::CZipReader& reader, const std::wstring& workFolder) {
  // A name held twice takes the space of one copy once the later one has replaced the
  // earlier, but for a moment its earlier copy's, should that be the larger: the most
  // the entries ever hold at once is what counts.
  std::map<std::wstring, std::uint64_t> current;
  std::uint64_t total = 0, most = 0;
  for (int index = 0; index < reader.GetCount(); ++index) {
    const zip::EntryInfo& entry = reader.GetEntry(index);
    if (entry.IsFolder()) continue;
    std::uint64_t& held = current[host::PathKey(zip::TargetPath(workFolder, entry.name))];
    total = total - held + entry.uncompressedSize;
    held = entry.uncompressedSize;
    most = std::max(most, total);
  }
  return most;
}

std::wstring LeftBehindNote(const host::ItemThatStays& item) {
  return L"Left in the work folder by an earlier run, and not deleted: " + item.path + L" (" +
         CFileException(item.error).ErrorMessage() + L"). The package does not write it; it is not used.";
}

std::wstring FreeSpaceUnknownNote(const CFileException& error) {
  return L"The free space of the work folder's drive could not be read (" + error.ErrorMessage() +
         L"); the extraction goes on without checking it.";
}

void ExtractPackage(ISetupHost& host, CWorkFolder& workFolder) {
  const std::wstring packagePath = host.State().packagePath;
  // Until the reader has it open, every way this ends is the package's: missing, not to
  // be opened, damaged, or not the release's own.
  bool& packageFailed = host.State().progress.packageMissing;
  packageFailed = true;
  if (GetPathKind(packagePath) == PathKind::None) FatalError(host, texts::kZipMissingBox);
  const std::wstring folder = host.State().workFolder;
  zip::CZipReader reader(host::DecodeOemName);
  try {
    // A release exe installs only its own package. The check reads through the handle
    // the reader goes on with, and that handle keeps writers out, so no other bytes can
    // be extracted than the ones checked; where the log's header hashed the package
    // already, through a handle kept open since, its digest is the check's. It comes
    // before the reader has parsed a single byte, hence before "ZIP file opened...": a
    // package that is not ours was never opened as a package.
    std::string digest;
    std::unique_ptr<zip::IZipSource> package = host::TakeCheckedPackage(packagePath, digest);
    if (!package) package = host::OpenZipSource(packagePath);
    if (!(digest.empty() ? host::IsBoundPackage(*package) : host::IsBoundDigest(digest)))
      FailClosingPackage(host, *package);
    reader.Open(std::move(package));
    packageFailed = false;
    host.AppendStatus(texts::kZipOpenedStatus);
    const int count = reader.GetCount();
    host.AppendStatus(texts::kExtractingToStatus + folder);
    try {
      workFolder.ClearLeftover(folder);
    } catch (const LeftoverNotRemoved& leftover) {
      FailPreClean(host, reader, leftover.error.Path(), leftover.error);
    }
    host::ReachStep(L"leftover-cleared");
    // Before anything is written, and with what an earlier run left gone: a package
    // that declares more than the volume holds would fill it, with Cancel disabled,
    // before its last entry failed. A drive that cannot say how much it holds is no
    // reason not to try.
    std::optional<ULONGLONG> freeSpace;
    try {
      freeSpace = GetFreeSpaceForFolder(folder);
    } catch (const CFileException& e) {
      host.LogNote(FreeSpaceUnknownNote(e));
    }
    if (freeSpace && SpaceTheExtractionNeeds(reader, folder) > *freeSpace) ThrowFileError(ERROR_DISK_FULL, folder);
    try {
      workFolder.Hold();
    } catch (const LeftoverNotRemoved& leftover) {
      FailPreClean(host, reader, leftover.error.Path(), leftover.error);
    }
    if (workFolder.TakenOver())
      host.LogNote(L"The work folder of an earlier run could not be deleted as a whole; it is kept, with the "
                   L"run's own rights given to it.");
    for (const host::ItemThatStays& item : workFolder.LeftBehind().Items()) host.LogNote(LeftBehindNote(item));
    host::ReachStep(L"work-folder-ready");
    const auto keepResponsive = [&host] { host.KeepResponsive(); };
    // Each file is flushed while the next ones are written: it must be on the disk
    // before the backup of what it replaces can be discarded.
    host::CFlushBehind flushBehind;
    host::WinEntryWriter writer(workFolder.Held(), keepResponsive, &flushBehind);
    for (int index = 0; index < count; ++index) {
      const zip::EntryInfo& entry = reader.GetEntry(index);
      // A name the reader refuses to write (a ".." component, a control character, a
      // device name, a stream) names something else than a file below the work folder:
      // the reader gives false for it, and nothing may be deleted in its name.
      if (zip::NameMayBeWritten(entry.name)) {
        const std::wstring path = zip::TargetPath(folder, entry.name);
        const std::wstring key = host::PathKey(path);
        // What an earlier run left and could not delete blocks an entry of its own name,
        // and the names below it unless it is a plain folder, which an entry can still be
        // written into (a file that is held open there stops no other name).
        if (const host::ItemThatStays* left = workFolder.LeftBehind().InTheWay(key, entry.IsFolder()))
          FailPreClean(host, reader, left->path, CFileException(left->error, left->path));
        // Whatever else stands at an entry's path, this run put there: an earlier entry
        // of that name, or a folder made for one. Only those are pre-cleaned; asking the
        // file system about every other name would scan a growing folder per entry for
        // nothing. A folder entry deletes nothing first: its folder may stand already,
        // made for an earlier entry, and could not be deleted anyway.
        if (!entry.IsFolder() && (workFolder.Own().IsFile(key) || workFolder.Own().IsFolder(key))) {
          // The earlier entry's file may still be open for its flush.
          flushBehind.Wait(keepResponsive);
          try {
            // Relative to the held work folder, as the entry was written.
            const std::wstring below = path.substr(text::TrimRight(folder, L'\\').size() + 1);
            if (const std::optional<std::wstring> relative = zip::FoldNameBelowFolder(below))
              workFolder.Held()->RemoveFileInside(*relative, path);
          } catch (const CFileException& e) {
            FailPreClean(host, reader, path, e);
          }
        }
        if (!reader.Extract(index, folder, writer)) FailClosingPackage(host, reader);
        workFolder.Own().NoteWritten(key, entry.IsFolder(), writer.TakeWrittenIdentity());
      } else if (!reader.Extract(index, folder, writer)) {
        FailClosingPackage(host, reader);
      }
      host::ReachStep(L"entry-written");
    }
    if (flushBehind.Wait(keepResponsive)) workFolder.NoteWrittenFilesFlushed();
    host::ReachStep(L"extracted");
    reader.Close();
  } catch (const CFileException& e) {
    // The package stays open: the process ends now.
    FatalError(host, e.ErrorMessage() + texts::kFileErrorTail);
  }
}
