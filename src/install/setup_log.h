#pragma once
// The support log that /log asks for: every status item as the status box gets it, and
// every box the wizard shows or, in a quiet run, would show. Both the wizard and the
// quiet run write through this one writer, so the two logs cannot drift apart.

#include <string>

#include "core/setup_log_text.h"
#include "host/win_handle.h"

class CSetupLog {
 public:
  CSetupLog() = default;
  CSetupLog(const CSetupLog&) = delete;
  CSetupLog& operator=(const CSetupLog&) = delete;

  // Creates the file, or empties the one that is there, so that the log holds one run.
  // Others may read it while the run goes on. False when it cannot be created.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return file_.Valid(); }

  // One status item with the CR LF that AppendStatus gave it.
  void WriteStatusItem(const std::wstring& itemWithLineEnd);
  // A box, its lines marked. caption: empty when the box shows the program's title.
  void WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text);
  // A note of the run's, its lines marked.
  void WriteNote(const std::wstring& text);

 private:
  // As UTF-8, straight to the system: no buffer of ours holds anything back, so a run
  // that is killed leaves every item written before.
  void Write(const std::wstring& text);

  host::UniqueFile file_;
};
