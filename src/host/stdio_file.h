#pragma once
// The single-byte text file: one byte per character, lines read with CR LF or LF ends,
// lines written with LF turned into CR LF. Positions and lengths count bytes.

#include "core/line_source.h"
#include "host/win_handle.h"

#include <string>

class CStdioFile : public ILineSource {
 public:
  CStdioFile();
  ~CStdioFile() override = default;
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  // Read-only, no sharing with other openers. False when it cannot be opened.
  bool OpenRead(const std::wstring& path);
  // For writing: created when missing, contents kept, no sharing. False on failure.
  bool OpenAppend(const std::wstring& path);
  // For writing, a file that the caller opened (and checked) itself.
  void AttachForWriting(host::UniqueFile file, const std::wstring& path);
  bool IsOpen() const { return file_.Valid(); }
  HANDLE Handle() const { return file_.Get(); }
  // A file opened for writing on a network folder or removable media is flushed first:
  // a write that the system had only accepted (it writes it later) fails here, not
  // after a report of success. Raises the file error of the flush or the close; the
  // file is released either way.
  void Close();
  // Writes through what the system holds of the file's data. Raises the file error.
  void Flush();

  // ILineSource. A read failure raises a CFileException.
  bool ReadLine(std::wstring& line) override;
  std::uint64_t Position() override;
  std::uint64_t Length() override;

  // Returns the length, where the next write goes.
  std::uint64_t SeekToEnd();
  // Each character as one byte; "\n" is written as CR LF. Raises on failure.
  void WriteString(const std::wstring& text);
  // Ends the file at `length` again, dropping what a failed write left of its text.
  // Best effort: false when the system refuses.
  bool CutBackTo(std::uint64_t length);

 private:
  std::size_t ReadRaw(char* buffer, std::size_t n);

  host::UniqueFile file_;
  bool forWriting_ = false;
  std::wstring path_;
  LineSplitter splitter_;
};
