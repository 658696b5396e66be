#include "install/run_record.h"

#include <atomic>
#include <cwchar>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/user_texts.h"
#include "host/links.h"
#include "host/security.h"
#include "host/step_hook.h"
#include "host/system.h"
#include "install/damage_warning.h"

const wchar_t kRunRecordName[] = L"~PatchSetup.run";

namespace {
constexpr wchar_t kStorePrefix[] = L"~PatchSetup.";
constexpr wchar_t kStoreSuffix[] = L".PatchSetupStore";
}  // namespace

std::wstring StoreName(unsigned n) { return kStorePrefix + std::to_wstring(n) + kStoreSuffix; }

bool IsStoreName(const std::wstring& name) {
  const size_t prefix = std::wcslen(kStorePrefix), suffix = std::wcslen(kStoreSuffix);
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kStorePrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kStoreSuffix) != 0)
    return false;
  const std::wstring number = name.substr(prefix, name.size() - prefix - suffix);
  return number.find_first_not_of(L"0123456789") == std::wstring::npos;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Records of version 1 have no field for the backup's folder: their backups lie beside
// the old files.
constexpr wchar_t kHeader[] = L"PatchSetup run record 2";
constexpr wchar_t kHeaderWithoutStores[] = L"PatchSetup run record 1";
constexpr wchar_t kCommitted[] = L"committed";
constexpr wchar_t kWithdrawn[] = L"withdrawn";
// More than any run writes; a larger file is not a record of ours.
constexpr size_t kMaxRecord = 64u << 20;

std::wstring IdText(const host::FileIdentity& id) {
  if (!id.known) return L"-";
  wchar_t text[40];
  std::swprintf(text, 40, L"%08lx.%08lx.%08lx", static_cast<unsigned long>(id.volume),
                static_cast<unsigned long>(id.high), static_cast<unsigned long>(id.low));
  return text;
}

std::optional<host::FileIdentity> IdOf(const std::wstring& text) {
  if (text == L"-") return host::FileIdentity{};
  unsigned long v = 0, h = 0, l = 0;
  wchar_t end = 0;
  if (text.size() != 26 || std::swscanf(text.c_str(), L"%8lx.%8lx.%8lx%lc", &v, &h, &l, &end) != 3) return std::nullopt;
  return host::FileIdentity{static_cast<DWORD>(v), static_cast<DWORD>(h), static_cast<DWORD>(l), true};
}

std::wstring TimeText(const std::optional<FILETIME>& t) {
  if (!t) return L"-";
  return std::to_wstring((static_cast<unsigned long long>(t->dwHighDateTime) << 32) | t->dwLowDateTime);
}

bool TimeOf(const std::wstring& text, std::optional<FILETIME>& t) {
  if (text == L"-") {
    t.reset();
    return true;
  }
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  const unsigned long long v = std::wcstoull(text.c_str(), nullptr, 10);
  t = FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  return true;
}

bool NumberOf(const std::wstring& text, unsigned long long& n) {
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  n = std::wcstoull(text.c_str(), nullptr, 10);
  return true;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t at) {
  std::vector<std::wstring> parts;
  size_t from = 0;
  for (size_t cut; (cut = text.find(at, from)) != std::wstring::npos; from = cut + 1)
    parts.push_back(text.substr(from, cut - from));
  parts.push_back(text.substr(from));
  return parts;
}

const wchar_t* KindText(RunStep::Kind kind) {
  switch (kind) {
    case RunStep::Kind::Replaced:
      return L"replaced";
    case RunStep::Kind::Added:
      return L"added";
    case RunStep::Kind::History:
      return L"history";
    case RunStep::Kind::Store:
      return L"store";
  }
  return L"";
}

bool SameTimes(const CFileStatus& a, const CFileStatus& b) {
  const auto same = [](const std::optional<FILETIME>& x, const std::optional<FILETIME>& y) {
    return !x || !y || (x->dwLowDateTime == y->dwLowDateTime && x->dwHighDateTime == y->dwHighDateTime);
  };
  return same(a.created, b.created) && same(a.modified, b.modified);
}

// Attributes and times as they were. The hidden bit a backup was given goes before the
// read-only bit comes back: Wine keeps the hidden bit where a read-only file no longer
// lets it change.
void GiveBack(const host::CHeldItem& item, const CFileStatus& before) {
  CFileStatus writable = before;
  writable.attribute &= static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
  item.SetStatus(writable);
  if (before.attribute & FILE_ATTRIBUTE_READONLY) item.SetStatus(before);
}

// What stands under a name that the run put there goes through the held folder: a file
// by its handle (a name someone else added to it keeps its attributes), a folder as a
// tree that follows no link, once the run has let go of the folders it holds in it.
DWORD RemoveItem(host::CDestinationFolders& folders, const host::CDestinationFolder& folder, host::CHeldItem& item,
                 const std::wstring& name) {
  if (item.IsFolder()) {
    item.Close();
    folders.Release(folder.PathOf(name));
    try {
      const std::vector<host::ItemThatStays> stays = folder.RemoveTree(name);
      return stays.empty() ? ERROR_SUCCESS : stays.front().error;
    } catch (const CFileException& e) {
      return e.OsError();
    }
  }
  try {
    item.RemoveName();
  } catch (const CFileException& e) {
    return e.OsError();
  }
  item.Close();
  return ERROR_SUCCESS;
}

// The backup's own name goes from the held folder it lies in; one that still shares its
// file with the old name (the step was never taken) leaves that name its attributes.
void RemoveBackupIn(const host::CDestinationFolder& folder, const RunStep& step) {
  host::CHeldItem backup;
  if (folder.Open(step.backup, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, backup) != ERROR_SUCCESS ||
      !(folder.IdentityHere(backup.Get()) == step.backupItem) || backup.IsFolder())
    return;
  try {
    backup.RemoveName();
  } catch (const CFileException&) {
    // Left for the next run's listing of this folder.
  }
}

void DropBackup(host::CDestinationFolders& folders, const RunStep& step) {
  if (step.backup.empty()) return;
  try {
    RemoveBackupIn(folders.Hold(step.BackupFolder()), step);
  } catch (const CFileException&) {
  }
}

}  // namespace

std::wstring RecordLineOf(const RunStep& s) {
  const std::vector<std::wstring> fields = {KindText(s.kind),       s.folder,
                                            s.name,                 s.backup,
                                            IdText(s.newItem),      IdText(s.backupItem),
                                            std::to_wstring(s.before.attribute), TimeText(s.before.created),
                                            TimeText(s.before.accessed), TimeText(s.before.modified),
                                            std::to_wstring(s.before.size),      s.existed ? L"1" : L"0",
                                            s.backupFolder};
  std::wstring line;
  for (const std::wstring& field : fields) line += (line.empty() ? L"" : L"\t") + field;
  return line;
}

bool ParseRecordLine(const std::wstring& line, RunStep& step) {
  const std::vector<std::wstring> f = Split(line, L'\t');
  if (f.size() != 12 && f.size() != 13) return false;
  RunStep s;
  if (f[0] == L"replaced")
    s.kind = RunStep::Kind::Replaced;
  else if (f[0] == L"added")
    s.kind = RunStep::Kind::Added;
  else if (f[0] == L"history")
    s.kind = RunStep::Kind::History;
  else if (f[0] == L"store" && IsStoreName(f[2]))
    s.kind = RunStep::Kind::Store;
  else
    return false;
  // A name that is no single component could reach beyond its folder.
  if (f[1].empty() || f[2].empty() || f[2].find(L'\\') != std::wstring::npos || f[3].find(L'\\') != std::wstring::npos ||
      f[2] == L"." || f[2] == L".." || f[3] == L"." || f[3] == L"..")
    return false;
  s.folder = f[1];
  s.name = f[2];
  s.backup = f[3];
  const auto newItem = IdOf(f[4]), backupItem = IdOf(f[5]);
  unsigned long long attribute = 0, size = 0;
  if (!newItem || !backupItem || !NumberOf(f[6], attribute) || attribute > 0xFF || !TimeOf(f[7], s.before.created) ||
      !TimeOf(f[8], s.before.accessed) || !TimeOf(f[9], s.before.modified) || !NumberOf(f[10], size) ||
      (f[11] != L"0" && f[11] != L"1"))
    return false;
  s.newItem = *newItem;
  s.backupItem = *backupItem;
  s.before.attribute = static_cast<BYTE>(attribute);
  s.before.size = size;
  s.existed = f[11] == L"1";
  // A backup's folder is a part of a store in the step's own folder, and nothing else.
  if (f.size() == 13 && !f[12].empty()) {
    const std::vector<std::wstring> below = Split(f[12].substr(std::min(f[12].size(), f[1].size() + 1)), L'\\');
    if (f[12].compare(0, f[1].size() + 1, f[1] + L"\\") != 0 || below.size() != 2 || !IsStoreName(below[0]) ||
        below[1].empty() || below[1].find_first_not_of(L"0123456789") != std::wstring::npos)
      return false;
    s.backupFolder = f[12];
  }
  step = std::move(s);
  return true;
}

namespace {

// Puts one step back. 0 when it is back or had nothing to put back (`changed` says
// which); else the system's reason why it stays as it is.
DWORD PutBackStep(host::CDestinationFolders& folders, const RunStep& step, bool& changed) {
  changed = false;
  // A store has nothing to put back: it goes once every step is back (RemoveStores).
  if (step.kind == RunStep::Kind::Store) return ERROR_SUCCESS;
  const host::CDestinationFolder* held = nullptr;
  try {
    held = &folders.Hold(step.folder);
  } catch (const CFileException& e) {
    return e.OsError();
  }
  const host::CDestinationFolder& folder = *held;
  // Looked at first without asking for anything that another program's handle could
  // refuse: a step that changed nothing needs nothing put back, held or not.
  host::FileIdentity there;
  CFileStatus status;
  {
    host::CHeldItem look;
    const DWORD error = folder.Open(step.name, FILE_READ_ATTRIBUTES, kShareAll, look);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
    if (look.Valid()) {
      there = folder.IdentityHere(look.Get());
      try {
        status = look.Status();
      } catch (const CFileException& e) {
        return e.OsError();
      }
    }
  }
  const bool present = there.known;
  if (step.kind == RunStep::Kind::Added && !(present && there == step.newItem)) return ERROR_SUCCESS;
  if (step.kind == RunStep::Kind::History &&
      (!present || (step.existed && status.size == step.before.size && status.attribute == step.before.attribute &&
                    SameTimes(status, step.before))))
    return ERROR_SUCCESS;
  if (step.kind == RunStep::Kind::Replaced && present && there == step.backupItem) {
    // The old file stands under its name: the step was never taken, or the command put
    // it back itself.
    DropBackup(folders, step);
    return ERROR_SUCCESS;
  }
  // Something the run did not put there is not the run's to take away.
  if (step.kind == RunStep::Kind::Replaced && present && !(there == step.newItem)) return ERROR_FILE_EXISTS;
  host::CHeldItem now;
  DWORD error = ERROR_SUCCESS;
  if (present) {
    error = folder.Open(step.name, DELETE | FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA, kShareAll, now);
    if (error == ERROR_ACCESS_DENIED) error = folder.Open(step.name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, now);
    if (error != ERROR_SUCCESS) return error;
    // Swapped since the look: not the run's to act on.
    if (!(folder.IdentityHere(now.Get()) == there)) return ERROR_FILE_EXISTS;
  }

  switch (step.kind) {
    case RunStep::Kind::Added:
      error = RemoveItem(folders, folder, now, step.name);
      changed = error == ERROR_SUCCESS;
      return error;

    case RunStep::Kind::History: {
      if (!step.existed) {
        error = RemoveItem(folders, folder, now, step.name);
        changed = error == ERROR_SUCCESS;
        return error;
      }
      if (status.size > step.before.size && (error = now.CutTo(step.before.size)) != ERROR_SUCCESS) return error;
      try {
        GiveBack(now, step.before);
      } catch (const CFileException& e) {
        return e.OsError();
      }
      changed = true;
      return ERROR_SUCCESS;
    }

    case RunStep::Kind::Replaced:
    case RunStep::Kind::Store:
      break;
  }

  if (step.backup.empty()) return ERROR_FILE_NOT_FOUND;
  const host::CDestinationFolder* store = nullptr;
  try {
    store = &folders.Hold(step.BackupFolder());
  } catch (const CFileException& e) {
    return e.OsError();
  }
  host::CHeldItem backup;
  if ((error = store->Open(step.backup, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, backup)) != ERROR_SUCCESS)
    return error;
  if (!(store->IdentityHere(backup.Get()) == step.backupItem)) return ERROR_FILE_NOT_FOUND;
  if (now.Valid()) {
    if (now.IsFolder()) {
      if ((error = RemoveItem(folders, folder, now, step.name)) != ERROR_SUCCESS) return error;
    } else {
      try {
        if (now.Status().attribute & FILE_ATTRIBUTE_READONLY) now.ClearReadOnly();
      } catch (const CFileException& e) {
        return e.OsError();
      }
    }
  }
  // In one step where the system lets the name be replaced, so that it is never empty.
  if (now.Valid()) {
    now.Close();
    error = folder.ReplaceHere(backup.Get(), step.name);
    if (error != ERROR_SUCCESS) {
      host::CHeldItem again;
      if (folder.Open(step.name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, again) == ERROR_SUCCESS &&
          folder.IdentityHere(again.Get()) == step.newItem) {
        if ((error = RemoveItem(folders, folder, again, step.name)) != ERROR_SUCCESS) return error;
      }
      error = folder.MoveHere(backup.Get(), step.name);
    }
  } else {
    error = folder.MoveHere(backup.Get(), step.name);
  }
  if (error != ERROR_SUCCESS) return error;
  changed = true;
  try {
    GiveBack(backup, step.before);
  } catch (const CFileException&) {
    // The content is back under its name; attributes and times as the backup had them.
  }
  return ERROR_SUCCESS;
}

std::wstring ReasonText(DWORD error) {
  const auto text = host::SystemErrorText(error);
  return text ? *text : std::to_wstring(error);
}

}  // namespace

std::vector<ItemNotPutBack> CRunRecord::PutBack(const std::vector<RunStep>& steps,
                                                const std::function<void(const std::wstring&)>& report) {
  std::vector<ItemNotPutBack> stays;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    bool changed = false;
    const DWORD error = PutBackStep(folders_, *step, changed);
    host::ReachStep(L"step-put-back");
    if (error != ERROR_SUCCESS) {
      stays.push_back({step->Path(), error});
    } else if (changed) {
      report(step->kind == RunStep::Kind::Added ||
                     (step->kind == RunStep::Kind::History && !step->existed)
                 ? texts::TakenOutStatus(step->Path())
                 : texts::PutBackStatus(step->Path()));
    }
  }
  return stays;
}

void CRunRecord::DiscardBackups(const std::vector<RunStep>& steps) {
  // Every backup's folder is held here first, so that the threads below only read what
  // the held folders keep; the names then go on two threads, each through handles of its
  // own: a removal spends most of its time waiting on the system, and the next one can be
  // on its way meanwhile.
  std::vector<std::pair<const host::CDestinationFolder*, const RunStep*>> drops;
  for (const RunStep& step : steps) {
    if (step.kind != RunStep::Kind::Replaced || step.backup.empty()) continue;
    try {
      drops.emplace_back(&folders_.Hold(step.BackupFolder()), &step);
    } catch (const CFileException&) {
    }
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < drops.size(); i = next++) RemoveBackupIn(*drops[i].first, *drops[i].second);
  };
  std::thread other;
  try {
    if (drops.size() > 1) other = std::thread(work);
  } catch (const std::system_error&) {
    // One thread does them all.
  }
  work();
  if (other.joinable()) other.join();
}

void CRunRecord::RemoveStores(const std::vector<RunStep>& steps) {
  for (const RunStep& step : steps) {
    if (step.kind != RunStep::Kind::Store || !IsStoreName(step.name)) continue;
    folders_.Release(step.Path());
    try {
      folders_.Hold(step.folder).RemoveTree(step.name);
    } catch (const CFileException&) {
      // What stays there stays: no later run acts on a store that no record names.
    }
  }
}

bool CRunRecord::Recover(ISetupHost& host, const std::wstring& recordFolder) {
  try {
    recordFolder_ = &folders_.Hold(recordFolder);
  } catch (const CFileException&) {
    return false;
  }
  const std::wstring path = recordFolder_->PathOf(kRunRecordName);
  host::CHeldItem found;
  // Without sharing: a record that another live run holds is not read.
  const DWORD error =
      recordFolder_->Open(kRunRecordName, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES | READ_CONTROL, 0, found);
  if (error == ERROR_FILE_NOT_FOUND) {
    usable_ = true;
    return false;
  }
  if (error != ERROR_SUCCESS) {
    host.LogNote(L"the run record " + path + L" is not read: " + text::TrimRight(ReasonText(error), L'\n'));
    return false;
  }
  // Only what the run's own account or an administrator wrote is acted on: a record is a
  // list of names to delete and rename.
  const auto oneName = [&] {
    try {
      return found.LinkCount() == 1;
    } catch (const CFileException&) {
      return false;
    }
  };
  if (found.IsFolder() || !oneName() || !host::OwnedByTheRunsOwn(found.Get())) {
    host.LogNote(L"the run record " + path + L" is not acted on: it is not the program's own");
    return false;
  }
  std::string bytes;
  std::vector<RunStep> steps;
  bool committed = false;
  bool putBack = false;
  if (host::ReadAll(found.Get(), bytes, kMaxRecord)) {
    const std::vector<std::wstring> lines = Split(text::FromUtf8(bytes), L'\n');
    if (!lines.empty() && (lines.front() == kHeader || lines.front() == kHeaderWithoutStores)) {
      for (size_t i = 1; i < lines.size(); ++i) {
        RunStep step;
        if (lines[i] == kCommitted)
          committed = true;
        else if (lines[i] == kWithdrawn && !steps.empty())
          steps.pop_back();
        else if (ParseRecordLine(lines[i], step)) steps.push_back(std::move(step));
      }
    }
  }
  if (committed) {
    // Cut off after its history was written and flushed: only its backups were left.
    DiscardBackups(steps);
    RemoveStores(steps);
    host.LogNote(L"an earlier run that completed left backups; they are removed");
  } else if (!steps.empty()) {
    putBack = true;
    host.LogNote(L"an earlier run was cut off; what it changed is put back first");
    const std::vector<ItemNotPutBack> stays =
        PutBack(steps, [&](const std::wstring& line) { host.LogNote(line); });
    for (const ItemNotPutBack& item : stays)
      host.LogNote(texts::NotPutBackStatus(item.path) + L": " + text::TrimRight(ReasonText(item.error), L'\n'));
    // What could not be put back stays this run's to put back or to discard.
    if (!stays.empty())
      steps_ = steps;
    else
      RemoveStores(steps);
  }
  try {
    found.ClearReadOnly();
    found.Delete();
  } catch (const CFileException&) {
    host.LogNote(L"the run record " + path + L" could not be deleted");
    return putBack;
  }
  found.Close();
  usable_ = true;
  host::ReachStep(L"earlier-run-recovered");
  return putBack;
}

void CRunRecord::WriteLine(const std::wstring& line, bool flush) {
  if (!file_.Valid()) return;
  if (!host::WriteAll(file_.Get(), text::ToUtf8(line + L"\n")) || (flush && file_.Flush() != ERROR_SUCCESS)) {
    // A record that cannot be written is no record: the next run must not act on half
    // of it. The run goes on with its steps in memory.
    try {
      file_.Delete();
    } catch (const CFileException&) {
    }
    file_.Close();
    usable_ = false;
  }
}

void CRunRecord::Note(const RunStep& step) {
  steps_.push_back(step);
  if (!usable_ || ended_) return;
  if (file_.Valid()) {
    WriteLine(RecordLineOf(step), false);
    return;
  }
  if (host::CreateRunFile(*recordFolder_, kRunRecordName, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                          FILE_ATTRIBUTE_HIDDEN, file_) != ERROR_SUCCESS) {
    usable_ = false;
    return;
  }
  // The record is on disk before the first change it describes.
  std::wstring text = kHeader;
  for (const RunStep& noted : steps_) text += L"\n" + RecordLineOf(noted);
  WriteLine(text, true);
}

void CRunRecord::Withdraw() {
  if (steps_.empty()) return;
  steps_.pop_back();
  if (usable_ && !ended_) WriteLine(kWithdrawn, false);
}

void CRunRecord::Remove() {
  if (!file_.Valid()) return;
  try {
    file_.Delete();
  } catch (const CFileException&) {
  }
  file_.Close();
}

void CRunRecord::Commit() {
  if (ended_) return;
  ended_ = true;
  // From here on the next run finishes this one instead of putting it back.
  WriteLine(kCommitted, true);
  host::ReachStep(L"run-committed");
  DiscardBackups(steps_);
  RemoveStores(steps_);
  Remove();
}

void CRunRecord::EndFailed(ISetupHost& host, bool putBack) {
  if (ended_ || !begun_) return;
  ended_ = true;
  if (!putBack) {
    DiscardBackups(steps_);
    RemoveStores(steps_);
    Remove();
    return;
  }
  const std::vector<ItemNotPutBack> stays = PutBack(steps_, [&](const std::wstring& line) { host.AppendStatus(line); });
  RunProgress& progress = host.State().progress;
  if (stays.empty()) {
    RemoveStores(steps_);
    Remove();
    host.AppendStatus(texts::kProductAsItWasStatus);
    progress.rolledBack = true;
    DisarmDamageWarning();
    return;
  }
  // The record stays: the next run tries again, and what it finds put back by now is a
  // step with nothing left to do.
  file_.Close();
  host.AppendStatus(texts::kProductNotAsItWasStatus);
  for (const ItemNotPutBack& item : stays) {
    host.AppendStatus(texts::NotPutBackStatus(item.path));
    host.AppendStatus(texts::ErrorTextStatus(ReasonText(item.error)));
  }
  progress.rollbackIncomplete = true;
}
