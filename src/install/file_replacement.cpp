#include "install/file_replacement.h"

#include <cwchar>
#include <cwctype>
#include <optional>

#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "host/file.h"
#include "host/links.h"
#include "host/probe.h"
#include "host/security.h"
#include "host/step_hook.h"
#include "host/system.h"

const wchar_t kBackupSuffix[] = L".PatchSetupBackup";
const wchar_t kCopySuffix[] = L".PatchSetupCopy";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring CompanionName(const std::wstring& name, unsigned n, const wchar_t* suffix) {
  return L"~" + name + L"." + std::to_wstring(n) + suffix;
}

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() &&
         CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()), end.data(),
                              static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

bool NameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The folder of the store for `folder` that takes the next backup, and the backup's name
// in it; null where the run keeps no record or no store can be made there (the backup
// then lies beside the old file, as without a store).
const host::CDestinationFolder* BackupPlaceIn(CReplacementRun& run, const host::CDestinationFolder& folder,
                                              std::wstring& name) {
  if (!run.record) return nullptr;
  auto [known, first] = run.stores.try_emplace(&folder);
  CBackupStore& store = known->second;
  if (first) {
    // Noted before it is made, so that a run cut off after making it leaves nothing
    // that its record does not name. A store that an earlier run left is its record's
    // to put back or remove.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned n = 1; n < 1000 && NameTaken(error); ++n) {
      RunStep step;
      step.kind = RunStep::Kind::Store;
      step.folder = folder.Path();
      step.name = StoreName(n);
      run.record->Note(step);
      error = host::CreateRunSubfolder(run.folders, folder, step.name, store.folder);
      if (error != ERROR_SUCCESS) run.record->Withdraw();
    }
  }
  if (!store.folder) return nullptr;
  // Part k (from 1) takes backups 64 (k - 1) + 1 to 64 k.
  if (store.backups % kBackupsPerStorePart == 0) {
    store.part = nullptr;
    const unsigned part = store.backups / kBackupsPerStorePart + 1;
    if (host::CreateRunSubfolder(run.folders, *store.folder, std::to_wstring(part), store.part) != ERROR_SUCCESS)
      return nullptr;
  }
  name = std::to_wstring(++store.backups);
  return store.part;
}

// The old file's content under a second name, so that a failed move does not leave the
// product without it: in the run's store for its folder (BackupPlaceIn), or beside it
// where no store can be made. Best effort: when it cannot be kept, the replacement goes
// on exactly as without it. The backup is opened only when it is used, each time
// relative to the held folder it lies in and checked to be the file that was made: a
// handle kept open on it would keep the old file's name in place after its removal (the
// system deletes a name when the last handle to its file closes).
class OldFileBackup {
 public:
  OldFileBackup(const host::CDestinationFolder& folder, const std::wstring& name, const host::CHeldItem& oldFile,
                const CFileStatus& status, CReplacementRun& run)
      : folder_(folder), at_(&folder), leaf_(name), old_(oldFile), original_(status) {
    const auto take = [&](const std::wstring& candidate) {
      const DWORD error = Keep(candidate);
      made_ = error == ERROR_SUCCESS;
      if (made_) name_ = candidate;
      elsewhere_ = error == host::kMoveLandedElsewhere;
      return error;
    };
    std::wstring inStore;
    if (const host::CDestinationFolder* part = BackupPlaceIn(run, folder, inStore)) {
      at_ = part;
      if (take(inStore) == ERROR_SUCCESS || elsewhere_) return;
      at_ = &folder;
    }
    // A unique name: a backup that an earlier run could not put back is the user's only
    // copy of that file and must never be overwritten.
    for (unsigned n = 1; n < 1000; ++n) {
      const DWORD error = take(CompanionName(name, n, kBackupSuffix));
      if (made_ || !NameTaken(error)) return;
    }
  }
  OldFileBackup(const OldFileBackup&) = delete;
  OldFileBackup& operator=(const OldFileBackup&) = delete;
  ~OldFileBackup() {
    if (made_ && !kept_) Discard();
  }

  bool Made() const { return made_; }
  const std::wstring& Name() const { return name_; }
  // The folder it lies in when that is a store's, else empty: beside the old file.
  std::wstring StoreFolder() const { return at_ == &folder_ ? std::wstring() : at_->Path(); }
  const host::FileIdentity& Identity() const { return id_; }
  // The run's record discards it once the run has committed, or puts it back.
  void KeepForRun() { kept_ = true; }
  bool Linked() const { return made_ && linked_; }
  // The folder's name led elsewhere when the backup was made: nothing of the old file
  // may be touched then.
  bool LandedElsewhere() const { return elsewhere_; }

  // Called once the old file's own name is gone: from now on the backup is its content's
  // only name, and hidden (in a store, by its hidden folder).
  void OldFileRemoved() {
    if (at_ != &folder_) return;
    host::CHeldItem backup;
    if (!Open(backup)) return;
    try {
      // A file that has a name elsewhere too keeps its attributes for that name.
      if (backup.LinkCount() > 1) return;
      CFileStatus status = backup.Status();
      CFileStatus hidden;
      hidden.attribute = status.attribute | FILE_ATTRIBUTE_HIDDEN;
      backup.SetStatus(hidden);
    } catch (const CFileException&) {
      // Visible, but still the content's copy.
    }
  }

  // Puts the old file back where it stood, by a rename on its volume, with its
  // attributes and times. A backup that cannot be put back stays where it is: it may be
  // the only copy left.
  void Restore(const std::wstring& name) {
    if (!made_) return;
    host::CHeldItem backup;
    if (!Open(backup)) {
      kept_ = true;
      return;
    }
    if (const DWORD error = folder_.MoveHere(backup.Get(), name); error != ERROR_SUCCESS) {
      if (error == host::kMoveLandedElsewhere) at_->MoveHere(backup.Get(), name_);
      kept_ = true;
      return;
    }
    made_ = false;
    try {
      backup.SetStatus(original_);
    } catch (const CFileException&) {
      // The content is back; attributes and times are as the backup had them.
    }
  }

 private:
  bool Open(host::CHeldItem& backup) const {
    return made_ &&
           at_->Open(name_, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, backup) ==
               ERROR_SUCCESS &&
           at_->IdentityHere(backup.Get()) == id_;
  }

  // A hard link keeps the content without copying a byte; volumes without hard links
  // (FAT, many network shares) get a copy.
  DWORD Keep(const std::wstring& candidate) {
    const DWORD linkError = at_->LinkHere(old_.Get(), candidate);
    if (linkError == ERROR_SUCCESS) {
      linked_ = true;
      id_ = at_->IdentityHere(old_.Get());
      return ERROR_SUCCESS;
    }
    if (NameTaken(linkError) || linkError == host::kMoveLandedElsewhere) return linkError;
    // The old file is held for deletion only, which others allow more often than
    // reading; its content is read through a handle of its own, checked to be it.
    host::CHeldItem content;
    if (folder_.Open(leaf_, FILE_READ_DATA, kShareAll, content) != ERROR_SUCCESS ||
        !(folder_.IdentityHere(content.Get()) == folder_.IdentityHere(old_.Get())))
      return ERROR_ACCESS_DENIED;
    host::CHeldItem copy;
    const DWORD createError =
        at_->Create(candidate, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, FILE_ATTRIBUTE_HIDDEN, copy);
    if (createError != ERROR_SUCCESS) return createError;
    const DWORD copyError = host::CopyContent(content.Get(), copy.Get(), {});
    if (copyError != ERROR_SUCCESS) {
      try {
        copy.Delete();
      } catch (const CFileException&) {
      }
      return copyError == ERROR_ALREADY_EXISTS ? ERROR_GEN_FAILURE : copyError;
    }
    id_ = at_->IdentityHere(copy.Get());
    return ERROR_SUCCESS;
  }

  void Discard() {
    host::CHeldItem backup;
    const bool opened = Open(backup);
    made_ = false;
    if (!opened) return;
    try {
      // While the old file still stands (its removal failed), it is the backup's other
      // name and keeps its attributes as they are, as any other name would.
      backup.RemoveName();
    } catch (const CFileException&) {
      // Left where it is; the next successful run for this name removes it.
    }
  }

  const host::CDestinationFolder& folder_;
  const host::CDestinationFolder* at_;  // where the backup lies
  std::wstring leaf_;
  std::wstring name_;
  const host::CHeldItem& old_;
  CFileStatus original_;
  host::FileIdentity id_;
  bool made_ = false;
  bool linked_ = false;
  bool kept_ = false;
  bool elsewhere_ = false;
};

// A copy that will not be used: deleted through its handle.
void DropCopy(host::CHeldItem& copy) {
  try {
    copy.Delete();
  } catch (const CFileException&) {
  }
  copy.Close();
}

// The copy of a new file from another volume, deleted on every way out unless it took
// its name.
struct StagedCopy {
  host::CHeldItem item;
  StagedCopy() = default;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy() {
    if (item.Valid()) DropCopy(item);
  }
};

// The new file, opened once: through the held work folder when there is one, so that
// what is moved is what lies inside it. With `forFlush`, writable too where it can be,
// only so that it can be flushed before it is moved.
DWORD OpenNewFile(const std::wstring& sourcePath, const std::wstring& foldedName, const CWorkFolder* workFolder,
                  bool forFlush, host::CHeldItem& source, bool& writable) {
  // Backup semantics, so that a folder source can be held and checked too. Held
  // against writing while it moves.
  constexpr ACCESS_MASK kAccess = GENERIC_READ | DELETE | WRITE_DAC | READ_CONTROL | FILE_WRITE_ATTRIBUTES;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const host::CHeldFolder* held = workFolder ? workFolder->Held() : nullptr;
  const host::FileIdentity* written = held ? workFolder->Own().WrittenIdentity(host::PathKey(sourcePath)) : nullptr;
  const auto open = [&](ACCESS_MASK access, host::UniqueFile& opened) {
    return held ? held->OpenInside(foldedName, sourcePath, access, kShare, opened, written)
                : host::OpenByPath(sourcePath, access, kShare, opened);
  };
  host::UniqueFile opened;
  DWORD error = forFlush ? open(kAccess | FILE_WRITE_DATA, opened) : ERROR_ACCESS_DENIED;
  writable = error == ERROR_SUCCESS;
  if (error == ERROR_ACCESS_DENIED) error = open(kAccess, opened);
  if (error == ERROR_SUCCESS) source = host::CHeldItem(std::move(opened), sourcePath);
  return error;
}

// The new file on another volume: copied into a hidden file that is created in the
// destination folder and given the new file's attributes and times. This happens before
// anything of the old file is touched, so that a full disk (or a volume where no backup
// can be kept) fails with the product as it was. A copy that fails leaves nothing.
DWORD CopyNewFileBeside(const host::CDestinationFolder& folder, const std::wstring& name, host::CHeldItem& source,
                        host::CHeldItem& copy) {
  CFileStatus status;
  try {
    status = source.Status();
  } catch (const CFileException& e) {
    return e.OsError();
  }
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned n = 1; n < 1000 && NameTaken(error); ++n)
    error = folder.Create(CompanionName(name, n, kCopySuffix), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                          FILE_ATTRIBUTE_HIDDEN, copy);
  if (error != ERROR_SUCCESS) return error;
  error = host::CopyContent(source.Get(), copy.Get(), [] { host::ReachStep(L"copy-part-written"); });
  // On the disk before the file it replaces can be discarded.
  if (error == ERROR_SUCCESS) error = copy.Flush();
  if (error == ERROR_SUCCESS) {
    try {
      // The hidden bit goes before the read-only bit comes: Wine keeps the hidden bit
      // in a place that a read-only file no longer lets it change.
      CFileStatus writable = status;
      writable.attribute &= static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
      copy.SetStatus(writable);
      if (status.attribute & FILE_ATTRIBUTE_READONLY) copy.SetStatus(status);
    } catch (const CFileException& e) {
      error = e.OsError();
    }
  }
  if (error != ERROR_SUCCESS) {
    DropCopy(copy);
    return error;
  }
  host::ReachStep(L"new-file-copied");
  return ERROR_SUCCESS;
}

// Whether the new file lies on another volume than its destination folder, by the
// volumes' serial numbers. A move onto a name that is taken reports the name before the
// volume, so this is asked where the move failed. Where two volumes share a serial
// number, the move after the old file's removal finds out all the same and copies then.
// Every new file taken through the held work folder lies on that folder's volume, which
// is asked for once a run.
bool OnAnotherVolume(const host::CHeldItem& source, const host::CDestinationFolder& folder, bool fromWorkFolder,
                     CReplacementRun& run) {
  host::FileIdentity from;
  if (fromWorkFolder && run.sourceVolume) {
    from = *run.sourceVolume;
  } else {
    from = host::IdentityOf(source.Get());
    if (fromWorkFolder) run.sourceVolume = from;
  }
  const host::FileIdentity to = folder.IdentityHere(folder.Handle());
  return from.known && to.known && from.volume != to.volume;
}

// The copy has taken the new file's name: the new file in the work folder goes.
void CopyTookItsName(host::CHeldItem& copy, host::CHeldItem& source) {
  copy.Close();
  try {
    if (source.Status().attribute & FILE_ATTRIBUTE_READONLY) source.ClearReadOnly();
    source.Delete();
  } catch (const CFileException&) {
    // The work folder keeps its copy; the product has its file.
  }
  source.Close();
}

// The copy takes the new file's name; the new file in the work folder is deleted then.
DWORD PutCopyInPlace(const host::CDestinationFolder& folder, const std::wstring& name, host::CHeldItem& copy,
                     host::CHeldItem& source) {
  if (const DWORD error = folder.MoveHere(copy.Get(), name); error != ERROR_SUCCESS) {
    DropCopy(copy);
    return error;
  }
  CopyTookItsName(copy, source);
  return ERROR_SUCCESS;
}

bool HeldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// A step noted in the run's record before it is taken.
void NoteAdded(CReplacementRun& run, const host::CDestinationFolder& folder, const std::wstring& name,
               const host::CHeldItem& incoming) {
  if (!run.record) return;
  RunStep step;
  step.kind = RunStep::Kind::Added;
  step.folder = folder.Path();
  step.name = name;
  step.newItem = folder.IdentityHere(incoming.Get());
  run.record->Note(step);
}

// A new file that is not to stay where a move took it goes back into the work folder
// under its own name, relative to the held work folder. False when it could not.
bool PutBackInWorkFolder(host::CHeldItem& source, const CWorkFolder* workFolder, const std::wstring& foldedName) {
  return source.Valid() && workFolder && workFolder->Held() &&
         workFolder->Held()->MoveInside(source.Get(), foldedName) == ERROR_SUCCESS;
}

// The new file left the work folder with the DACL that folder gave it; it must take its
// new folder's instead. When that cannot be done, the file goes back where it came from,
// so that it never stays in the product with rights the user could use.
bool TakeFolderRights(const host::CDestinationFolder& folder, host::CHeldItem& moved, const CWorkFolder* workFolder,
                      const std::wstring& foldedName, const std::wstring& destinationPath, host::CFolderRights& rights,
                      DWORD& error) {
  error = rights.Inherit(folder, moved.Get(), destinationPath);
  if (error == ERROR_SUCCESS) return true;
  if (!PutBackInWorkFolder(moved, workFolder, foldedName)) {
    try {
      moved.RemoveName();
    } catch (const CFileException&) {
    }
  }
  return false;
}

// The number in a leftover's name ("~a.dll.7.PatchSetupBackup" gives 7).
unsigned LeftoverNumber(const std::wstring& entry, const std::wstring& name) {
  return static_cast<unsigned>(std::wcstoul(entry.c_str() + name.size() + 2, nullptr, 10));
}

// Whether the folder's listing, made once a run before its first command there, showed
// `name`: a hint of which way a command goes first, never what it relies on.
bool WasListed(const CReplacementRun& run, const host::CDestinationFolder& folder, const std::wstring& name) {
  const auto known = run.listed.find(&folder);
  return known != run.listed.end() && known->second.count(host::NameKey(name)) > 0;
}

// Backups and copies that earlier runs left for `name`, cleared before this run makes
// anything for it, so that they never take the room it needs. A name whose file exists
// only as such a backup (a run of an earlier release cut off between the removal and
// the move) first gets its content back from the last one made. The folder is listed
// once per run.
void ClearLeftovers(CReplacementRun& run, const host::CDestinationFolder& folder, const std::wstring& name) {
  auto known = run.leftovers.find(&folder);
  if (known == run.leftovers.end()) {
    std::vector<std::wstring> found;
    std::set<std::wstring>& listed = run.listed[&folder];
    for (std::wstring& entry : folder.Names()) {
      listed.insert(host::NameKey(entry));
      if (!entry.empty() && entry[0] == L'~' &&
          (EndsWithIgnoringCase(entry, kBackupSuffix) || EndsWithIgnoringCase(entry, kCopySuffix)))
        found.push_back(std::move(entry));
    }
    known = run.leftovers.emplace(&folder, std::move(found)).first;
  }
  std::vector<std::wstring>& names = known->second;
  std::vector<std::wstring> mine;
  for (auto entry = names.begin(); entry != names.end();) {
    if (IsLeftoverOf(*entry, name)) {
      mine.push_back(std::move(*entry));
      entry = names.erase(entry);
    } else {
      ++entry;
    }
  }
  if (mine.empty()) return;
  host::CHeldItem there;
  if (folder.Open(name, FILE_READ_ATTRIBUTES, kShareAll, there) == ERROR_FILE_NOT_FOUND) {
    const std::wstring* last = nullptr;
    for (const std::wstring& entry : mine)
      if (EndsWithIgnoringCase(entry, kBackupSuffix) &&
          (!last || LeftoverNumber(entry, name) > LeftoverNumber(*last, name)))
        last = &entry;
    host::CHeldItem backup;
    if (last && folder.Open(*last, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, backup) == ERROR_SUCCESS &&
        folder.MoveHere(backup.Get(), name) == ERROR_SUCCESS) {
      try {
        CFileStatus shown;
        shown.attribute = static_cast<BYTE>(backup.Status().attribute & ~FILE_ATTRIBUTE_HIDDEN);
        backup.SetStatus(shown);
      } catch (const CFileException&) {
      }
      mine.erase(mine.begin() + (last - mine.data()));
    }
  }
  there.Close();
  for (const std::wstring& entry : mine) {
    host::CHeldItem leftover;
    if (folder.Open(entry, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, leftover) != ERROR_SUCCESS) continue;
    // A folder that an earlier release put aside goes once the run has succeeded: until
    // then nothing of this run depends on it being gone.
    if (leftover.IsFolder()) {
      run.foldersAside.emplace_back(&folder, entry);
      continue;
    }
    // A backup made just before a run was cut off still shares its file with the name,
    // and a planted hard link someone else's file: each loses only this name.
    try {
      leftover.RemoveName();
    } catch (const CFileException&) {
    }
  }
}

void LogRemovalFailure(ISetupHost& host, const std::wstring& fileName, const CFileException& e) {
  host.AppendStatus(texts::OldFileNotDeletedStatus(fileName));
  host.AppendStatus(texts::ErrorTextStatus(e.ErrorMessage()));
}

// A name that folds to the work folder itself (empty, ".", "Bin\..") names the
// destination folder itself as the old file: that folder is never removed, and the
// work folder is never moved (ERROR_INVALID_NAME).
bool ReplaceWithWorkFolderItself(ISetupHost& host, const std::wstring& fileName, const std::wstring& sourcePath,
                                 const std::wstring& destinationPath, const std::wstring& destinationFolder,
                                 CReplacementRun& run) {
  try {
    run.folders.Hold(PlaceOfDestination(destinationFolder, L"").folder);
  } catch (const CFileException& e) {
    if (e.OsError() == ERROR_ACCESS_DENIED) {
      LogRemovalFailure(host, fileName, e);
      return false;
    }
    LogMoveFailure(host, sourcePath, destinationPath, ERROR_INVALID_NAME);
    return false;
  }
  LogRemovalFailure(host, fileName, CFileException(ERROR_ACCESS_DENIED, destinationPath));
  return false;
}

// `notExtracted`, when not 0, is the system's code for a source that this run did not
// extract: the command goes as far as the old file's removal, which fails as for any
// command, and then fails with that code, the old file left as it is.
bool Replace(ISetupHost& host, const std::wstring& fileName, const std::wstring& destinationFolder,
             const CWorkFolder* workFolder, bool* oldFileGone, CReplacementRun& run, DWORD notExtracted) {
  const auto [sourcePath, destinationPath] = PathsOfReplacement(host.State().workFolder, fileName, destinationFolder);

  const std::optional<std::wstring> folded = zip::FoldNameBelowFolder(fileName);
  if (!folded) {
    // Inside, but the work folder itself.
    if (host::PathKey(host.State().workFolder + fileName) == host::PathKey(host.State().workFolder))
      return ReplaceWithWorkFolderItself(host, fileName, sourcePath, destinationPath, destinationFolder, run);
    LogMoveFailure(host, sourcePath, destinationPath, ERROR_INVALID_NAME);
    return false;
  }
  const DestinationPlace place = PlaceOfDestination(destinationFolder, *folded);
  const host::CDestinationFolder* held = nullptr;
  try {
    held = &run.folders.Hold(place.folder);
  } catch (const CFileException& e) {
    // A link that is not trusted, or a folder that cannot be entered: nothing is removed.
    if (e.OsError() == ERROR_ACCESS_DENIED) {
      LogRemovalFailure(host, fileName, e);
      return false;
    }
    // No folder there: nothing to remove, and the move fails as a move into it would
    // (the system looks for the source first).
    run.heldByOther = HeldByAnother(e.OsError());
    LogMoveFailure(host, sourcePath, destinationPath, notExtracted ? notExtracted : e.OsError());
    return false;
  }
  const host::CDestinationFolder& folder = *held;
  host::ReachStep(L"folder-held");
  ClearLeftovers(run, folder, place.name);

  // A command whose destination is its own source would move the file onto itself, and
  // report success for a file that the end of the run deletes with the work folder.
  const bool ontoItself = host::PathKey(host.State().workFolder + *folded) == host::PathKey(folder.PathOf(place.name));
  // On the disk before the backup of what it replaces can be discarded: flushed here
  // unless the extraction flushed it already. A folder's files, and a file the run may
  // not write, are not flushed here.
  const bool forFlush = !(workFolder && workFolder->WrittenFilesFlushed());
  host::CHeldItem source;
  bool writable = false;
  DWORD sourceError = notExtracted ? notExtracted
                      : ontoItself ? ERROR_FILE_NOT_FOUND
                                   : OpenNewFile(sourcePath, *folded, workFolder, forFlush, source, writable);
  if (source.Valid() && writable && !source.IsFolder()) {
    if (const DWORD flushError = source.Flush(); flushError != ERROR_SUCCESS) {
      LogMoveFailure(host, sourcePath, destinationPath, flushError);
      return false;
    }
  }

  const auto finish = [&]() -> bool {
    host::ReachStep(L"new-file-moved");
    DWORD error = ERROR_SUCCESS;
    if (source.Valid() &&
        !TakeFolderRights(folder, source, workFolder, *folded, destinationPath, run.rights, error)) {
      LogMoveFailure(host, sourcePath, destinationPath, error);
      return false;
    }
    source.Close();
    host.AppendStatus(texts::FileUpdatedStatus(fileName));
    return true;
  };

  // Under Wine every name that is not found in a folder costs a scan of that folder,
  // which grows with each file installed. A move that does not replace fails on anything
  // at the destination and then has changed nothing, so for a name that the folder's
  // listing did not show it goes first, and a new file costs one such scan. When it
  // fails for whatever reason, the way below does it all again and reports it. A name
  // that was listed (a hotfix replacing what is installed) goes the way below at once.
  // A file from another volume is copied beside its destination first (a folder is
  // moved, never copied, as a move to another volume moves no folder).
  StagedCopy staged;
  DWORD copyError = ERROR_SUCCESS;
  const bool listed = WasListed(run, folder, place.name);
  if (source.Valid() && listed) {
    if (!source.IsFolder() && OnAnotherVolume(source, folder, workFolder && workFolder->Held(), run))
      copyError = CopyNewFileBeside(folder, place.name, source, staged.item);
  } else if (source.Valid()) {
    NoteAdded(run, folder, place.name, source);
    const DWORD moveError = folder.MoveHere(source.Get(), place.name);
    if (moveError == ERROR_SUCCESS) return finish();
    if (run.record) run.record->Withdraw();
    // The folder's name no longer leads to the folder held: nothing else is tried.
    if (moveError == host::kMoveLandedElsewhere) {
      PutBackInWorkFolder(source, workFolder, *folded);
      LogMoveFailure(host, sourcePath, destinationPath, moveError);
      return false;
    }
    if (!source.IsFolder() &&
        (moveError == ERROR_NOT_SAME_DEVICE || OnAnotherVolume(source, folder, workFolder && workFolder->Held(), run)))
      copyError = CopyNewFileBeside(folder, place.name, source, staged.item);
  }

  host::CHeldItem old;
  const DWORD openError = folder.Open(place.name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, old);
  if (openError != ERROR_SUCCESS && openError != ERROR_FILE_NOT_FOUND) {
    run.heldByOther = HeldByAnother(openError);
    LogRemovalFailure(host, fileName, CFileException(openError, destinationPath));
    return false;
  }
  // The copy could not be made: the old file stays as it is.
  if (copyError != ERROR_SUCCESS) {
    LogMoveFailure(host, sourcePath, destinationPath, copyError);
    return false;
  }
  // A folder at the destination, whether the command brings a file or a folder, is
  // never removed: deleting a folder as a file fails, and what a user has put into it
  // since stays.
  if (old.Valid() && old.IsFolder()) {
    LogRemovalFailure(host, fileName, CFileException(ERROR_ACCESS_DENIED, destinationPath));
    return false;
  }
  std::optional<CFileStatus> oldStatus;
  try {
    if (old.Valid()) oldStatus = old.Status();
  } catch (const CFileException& e) {
    LogRemovalFailure(host, fileName, CFileException(e.OsError(), destinationPath));
    return false;
  }
  // Nothing of this run to move in: the old file could have been removed, and is kept.
  if (notExtracted) {
    LogMoveFailure(host, sourcePath, destinationPath, notExtracted);
    return false;
  }

  const auto failed = [&] {
    // For the exit code: a file stood there, and its name is empty now.
    if (oldFileGone && oldStatus) {
      host::CHeldItem now;
      *oldFileGone = folder.Open(place.name, FILE_READ_ATTRIBUTES, kShareAll, now) == ERROR_FILE_NOT_FOUND;
    }
    return false;
  };

  std::optional<OldFileBackup> backup;
  // The old file and the new one change places in one rename that replaces, so that
  // the name never stands empty; where the system refuses that (the old file open
  // elsewhere, a folder on either side), the old file is removed and the new one moved.
  bool replacedInOneStep = false;
  if (oldStatus) {
    const host::FileIdentity oldId = folder.IdentityHere(old.Get());
    backup.emplace(folder, place.name, old, *oldStatus, run);
    if (backup->Made()) host::ReachStep(L"backup-made");
    if (backup->LandedElsewhere()) {
      LogRemovalFailure(host, fileName, CFileException(host::kMoveLandedElsewhere, destinationPath));
      return failed();
    }
    host::CHeldItem* incoming = staged.item.Valid() ? &staged.item : source.Valid() ? &source : nullptr;
    if (run.record) {
      RunStep step;
      step.kind = RunStep::Kind::Replaced;
      step.folder = folder.Path();
      step.name = place.name;
      if (backup->Made()) {
        step.backup = backup->Name();
        step.backupFolder = backup->StoreFolder();
        step.backupItem = backup->Identity();
      }
      if (incoming) step.newItem = folder.IdentityHere(incoming->Get());
      step.before = *oldStatus;
      run.record->Note(step);
    }
    // Our backup, when it is a hard link, is the old file's one other name of ours; any
    // further name is someone else's, and its file keeps its read-only bit: such a file
    // is not replaced in one step, which would need the bit cleared.
    const ULONG namesOfOurs = backup->Linked() ? 2 : 1;
    try {
      const bool oneStep = backup->Made() && incoming && !incoming->IsFolder() &&
                           (!(oldStatus->attribute & FILE_ATTRIBUTE_READONLY) || old.LinkCount() <= namesOfOurs);
      if (oneStep) {
        if (oldStatus->attribute & FILE_ATTRIBUTE_READONLY) old.ClearReadOnly();
        old.Close();
        const DWORD replaceError = folder.ReplaceHere(incoming->Get(), place.name);
        if (replaceError == host::kMoveLandedElsewhere) {
          if (incoming == &source) PutBackInWorkFolder(source, workFolder, *folded);
          LogMoveFailure(host, sourcePath, destinationPath, replaceError);
          return failed();
        }
        replacedInOneStep = replaceError == ERROR_SUCCESS;
        if (!replacedInOneStep) {
          const DWORD again = folder.Open(place.name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, old);
          if (again != ERROR_SUCCESS) ThrowFileError(again, destinationPath);
          if (!(folder.IdentityHere(old.Get()) == oldId)) ThrowFileError(ERROR_ACCESS_DENIED, destinationPath);
        }
      }
      if (!replacedInOneStep) old.RemoveName(namesOfOurs);
    } catch (const CFileException& e) {
      run.heldByOther = HeldByAnother(e.OsError());
      LogRemovalFailure(host, fileName, CFileException(e.OsError(), destinationPath));
      return failed();
    }
    old.Close();
    host::ReachStep(L"old-file-removed");
    backup->OldFileRemoved();
    if (run.record) backup->KeepForRun();
  }

  DWORD error = sourceError;
  if (replacedInOneStep) {
    error = ERROR_SUCCESS;
    if (staged.item.Valid()) {
      CopyTookItsName(staged.item, source);
      source = host::CHeldItem();
    }
  } else if (staged.item.Valid()) {
    if (!oldStatus) NoteAdded(run, folder, place.name, staged.item);
    error = PutCopyInPlace(folder, place.name, staged.item, source);
    if (error == ERROR_SUCCESS) source = host::CHeldItem();
  } else if (source.Valid()) {
    if (!oldStatus && listed) NoteAdded(run, folder, place.name, source);
    error = folder.MoveHere(source.Get(), place.name);
    // Two volumes that share a serial number get here.
    if (error == ERROR_NOT_SAME_DEVICE && !source.IsFolder() &&
        (error = CopyNewFileBeside(folder, place.name, source, staged.item)) == ERROR_SUCCESS) {
      error = PutCopyInPlace(folder, place.name, staged.item, source);
      if (error == ERROR_SUCCESS) source = host::CHeldItem();
    }
  }
  if (error == ERROR_SUCCESS) {
    if (finish()) return true;
    if (backup) backup->Restore(place.name);
    return failed();
  }
  if (error == host::kMoveLandedElsewhere) PutBackInWorkFolder(source, workFolder, *folded);
  if (backup) backup->Restore(place.name);
  run.heldByOther = HeldByAnother(error);
  LogMoveFailure(host, sourcePath, destinationPath, error);
  return failed();
}

}  // namespace

void RemoveFoldersAside(CReplacementRun& run) {
  for (const auto& [folder, name] : run.foldersAside) {
    try {
      folder->RemoveTree(name);
    } catch (const CFileException&) {
    }
  }
  run.foldersAside.clear();
}

void LogMoveFailure(ISetupHost& host, const std::wstring& sourcePath, const std::wstring& destinationPath,
                    DWORD error) {
  const auto systemText = host::SystemErrorText(error);
  host.AppendStatus(texts::FileNotReplacedStatus(sourcePath, destinationPath));
  host.AppendStatus(texts::ErrorTextStatus(systemText ? *systemText : std::to_wstring(error)));
}

bool IsLeftoverOf(const std::wstring& entry, const std::wstring& name) {
  for (const wchar_t* suffix : {kBackupSuffix, kCopySuffix}) {
    const std::wstring end = suffix;
    if (entry.size() <= name.size() + 2 + end.size() || entry[0] != L'~') continue;
    if (!EndsWithIgnoringCase(entry, end)) continue;
    if (CompareStringOrdinal(entry.data() + 1, static_cast<int>(name.size()), name.data(),
                             static_cast<int>(name.size()), TRUE) != CSTR_EQUAL)
      continue;
    if (entry[name.size() + 1] != L'.') continue;
    const size_t digits = name.size() + 2, stop = entry.size() - end.size();
    bool allDigits = digits < stop;
    for (size_t i = digits; i < stop; ++i) allDigits = allDigits && std::iswdigit(entry[i]);
    if (allDigits) return true;
  }
  return false;
}

ReplacementPaths PathsOfReplacement(const std::wstring& workFolder, const std::wstring& fileName,
                                    const std::wstring& destinationFolder) {
  return {workFolder + fileName, text::TrimRight(destinationFolder, L'\\') + L"\\" + fileName};
}

DestinationPlace PlaceOfDestination(const std::wstring& destinationFolder, const std::wstring& foldedName) {
  const size_t cut = foldedName.find_last_of(L'\\');
  // Ending in a backslash, as it does on the way to the file: the system's path rules
  // then fold its last component as an inner one ("Bin " stays, "C:" is the drive's
  // root, not its current folder). All backslashes: the root of the current drive.
  std::wstring folder = text::TrimRight(destinationFolder, L'\\') + L"\\";
  if (cut != std::wstring::npos) folder += foldedName.substr(0, cut) + L"\\";
  return {folder, cut == std::wstring::npos ? foldedName : foldedName.substr(cut + 1)};
}

bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder,
                            const CWorkFolder* workFolder, bool* oldFileGone, CReplacementRun* run) {
  CReplacementRun own;
  if (oldFileGone) *oldFileGone = false;
  host::ReachStep(L"command-start");
  const bool replaced = Replace(host, fileName, destinationFolder, workFolder, oldFileGone, run ? *run : own, 0);
  host::ReachStep(L"command-done");
  return replaced;
}

bool FailForSourceNotExtracted(ISetupHost& host, const std::wstring& fileName, const std::wstring& destinationFolder,
                               DWORD sourceError, CReplacementRun& run) {
  return Replace(host, fileName, destinationFolder, nullptr, nullptr, run, sourceError);
}
