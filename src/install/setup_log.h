#pragma once
// The support log that /log asks for (and /quiet or /passive without it): a header about
// the run, every status item as the status box gets it, every box the wizard shows or,
// unattended, would show, and the result as its last line. Both the wizard and the quiet
// run write through this one writer, so the two logs cannot drift apart.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/setup_log_text.h"
#include "host/win_handle.h"

class CSetupLog {
 public:
  CSetupLog() = default;
  CSetupLog(const CSetupLog&) = delete;
  CSetupLog& operator=(const CSetupLog&) = delete;

  enum class Opened { Yes, NotWritable, Link };
  // The copy that runs empties what an earlier run left there; a copy that is refused
  // must leave the log of the copy that runs as it is, and only adds to it.
  enum class Mode { Empty, Append };

  // Opens the file at `path` or creates it, with host::OpenOwnFileForWriting: what stands
  // there is checked through the handle before a byte changes (no link, no second name),
  // so that an account that may create files in the log's folder cannot aim the run's
  // writes at a file of its choice; only then is it emptied, through the same handle.
  Opened Open(const std::wstring& path, Mode mode = Mode::Empty);
  bool IsOpen() const { return file_.Valid(); }
  const std::wstring& Path() const { return path_; }

  // One status item with the CR LF that AppendStatus gave it.
  void WriteStatusItem(const std::wstring& itemWithLineEnd);
  // A box, its lines marked. caption: empty when the box shows the program's title.
  void WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text);
  // Marked lines of the given tag ("[tag] text"), for what is neither a status item
  // nor a box: the header, the result, notes of the run.
  void WriteMarked(std::wstring_view tag, std::wstring_view text);
  void WriteHeaderLine(std::wstring_view name, std::wstring_view value);
  // A detail for support (a full path, an error number): kept back until the result, so
  // that the status items stay together as the status box shows them.
  void WriteDetail(std::wstring_view text);
  // The details kept back, then the last line: what happened, the exit code and the time
  // since Open.
  void WriteResult(std::wstring_view meaning, int exitCode);

 private:
  // As UTF-8, straight to the system: no buffer of ours holds anything back, so a run
  // that is killed leaves every item written before.
  void Write(const std::wstring& text);

  host::UniqueFile file_;
  std::wstring details_;
  // What the status items and boxes said, for the numbers of the system texts among it.
  std::wstring shown_;
  std::wstring path_;
  ULONGLONG openedAt_ = 0;
};
