#pragma once
// What a run changes in the product, step by step, kept in memory and in a record file
// beside the version history, so that
//  - an unattended run that fails puts every step back, the last first;
//  - a run that was cut off (task manager, power cut) is put back by the next run
//    before that one touches anything;
//  - the backups of replaced files are kept until the history line is written and
//    flushed, and discarded only then.
// A step is noted before it is taken; putting it back checks every item by its file
// identity, so a step that never happened, or that the command itself undid, is a step
// with nothing to put back.

#include <functional>
#include <string>
#include <vector>

#include "host/destination.h"
#include "host/file.h"
#include "install/setup_host.h"

// The record's name in the version history's folder; hidden.
extern const wchar_t kRunRecordName[];

// The name of a run's store of backups in a destination folder: "~PatchSetup." + `n` +
// ".PatchSetupStore"; and whether a name is one.
std::wstring StoreName(unsigned n);
bool IsStoreName(const std::wstring& name);

struct RunStep {
  // Store: a store of backups (StoreName) made in `folder` under `name`, removed with
  // whatever is left in it once every step after it is put back or discarded.
  enum class Kind { Replaced, Added, History, Store };
  Kind kind = Kind::Added;
  std::wstring folder;  // the held folder's path
  std::wstring name;    // the item's name in it
  // Replaced: the old file's backup, in `backupFolder` (a store's folder) or, where that
  // is empty, hidden in the same folder.
  std::wstring backup;
  std::wstring backupFolder;
  host::FileIdentity newItem;     // Replaced, Added: what the run put under the name
  host::FileIdentity backupItem;  // Replaced: the backup's file
  CFileStatus before;             // Replaced, History: attributes, times, size before
  bool existed = true;            // History: false when the run creates the file

  std::wstring Path() const { return folder + L"\\" + name; }
  const std::wstring& BackupFolder() const { return backupFolder.empty() ? folder : backupFolder; }
};

// One line of the record per step; a line cut short by the end of a process reads as
// none. Exposed for the tests of the format.
std::wstring RecordLineOf(const RunStep& step);
bool ParseRecordLine(const std::wstring& line, RunStep& step);

// An item that could not be put back, with the system's reason.
struct ItemNotPutBack {
  std::wstring path;
  DWORD error;
};

class CRunRecord {
 public:
  explicit CRunRecord(host::CDestinationFolders& folders) : folders_(folders) {}
  CRunRecord(const CRunRecord&) = delete;
  CRunRecord& operator=(const CRunRecord&) = delete;

  // Reads what an earlier run left in `recordFolder` (the version history's folder):
  // a run that committed gets its backups discarded, one that did not is put back as
  // it was before it (each item in a `[note] ` line of the log); what cannot be put back
  // stays a step of this run. This run's own record goes to the same place, made at its
  // first step. A record that a link stands for, that has a second name or that an
  // account the run does not trust owns is not acted on, and the run keeps its steps
  // in memory only; so it does when the folder cannot be held. True when anything of
  // the earlier run was put back.
  bool Recover(ISetupHost& host, const std::wstring& recordFolder);

  // The first command is about to run: from now on a failure ends the run here.
  void Begin() { begun_ = true; }

  // Written to the record before the step is taken.
  void Note(const RunStep& step);

  // The step noted last was not taken after all (a move that found the name taken).
  void Withdraw();

  // The history line is written and flushed: the record says so on disk, every backup
  // is discarded and the record removed. A backup that cannot be deleted stays for the
  // next run's listing.
  void Commit();

  // The end of a run that failed. Unattended (`putBack`): every step put back, the last
  // first, each item in a status line, then how the product stands; the run's progress
  // says whether all came back. Otherwise (the wizard, which undoes nothing) the
  // backups are discarded as after a success.
  void EndFailed(ISetupHost& host, bool putBack);

  bool Ended() const { return ended_; }

 private:
  // Every step put back, the last first; what stays.
  std::vector<ItemNotPutBack> PutBack(const std::vector<RunStep>& steps,
                                      const std::function<void(const std::wstring&)>& report);
  void DiscardBackups(const std::vector<RunStep>& steps);
  // The stores the steps' backups lie in, with whatever is left in them.
  void RemoveStores(const std::vector<RunStep>& steps);
  void WriteLine(const std::wstring& line, bool flush);
  void Remove();

  host::CDestinationFolders& folders_;
  const host::CDestinationFolder* recordFolder_ = nullptr;
  host::CHeldItem file_;  // held without sharing for as long as the run lives
  bool usable_ = false;   // a record may be made in recordFolder_
  bool begun_ = false;
  bool ended_ = false;
  std::vector<RunStep> steps_;
};
