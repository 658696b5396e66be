#pragma once
// The ZIP reader's file interfaces over Win32 files, and the name conversion of the
// system's code pages. Every failure of a file operation is raised as CFileException.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/zip_reader.h"
#include "host/links.h"
#include "host/win_handle.h"

namespace host {

// Opens the package for reading; others may go on reading it but not write it while it
// is open.
std::unique_ptr<zip::IZipSource> OpenZipSource(const std::wstring& path);

// A stored name's bytes in the OEM code page, through the ANSI code page, as UTF-16:
// names of characters the ANSI code page lacks come out as the system's substitutes,
// as they always have for this program.
std::wstring DecodeOemName(std::string_view bytes);

// Files written in turn, each flushed to the disk and closed on a thread of their own,
// so that the writing goes on while the disk catches up: waiting for each file's flush
// in turn costs about as much as writing it.
class CFlushBehind {
 public:
  CFlushBehind();
  ~CFlushBehind();
  CFlushBehind(const CFlushBehind&) = delete;
  CFlushBehind& operator=(const CFlushBehind&) = delete;

  // The handle is flushed, then closed; until then the file stays open as it was.
  void Add(UniqueFile file);
  // A large file that is still being written: what it holds so far is flushed through a
  // copy of the handle while the writing goes on, when a thread is free for it (true),
  // so that the flush once it is finished has only its last part left to do.
  bool FlushSoFarIfIdle(HANDLE file);
  // Returns once every file added so far is flushed and closed, calling keepResponsive
  // (when given) while it waits; false when any flush so far failed.
  bool Wait(const std::function<void()>& keepResponsive = {});

 private:
  void Run();
  // Flushes and closes one file; a failure is noted for Wait.
  void Finish(UniqueFile file);

  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<UniqueFile> pending_;
  unsigned busy_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class WinEntryWriter : public zip::IEntryWriter {
 public:
  // With a folder: every file is checked to lie inside it once opened, before any of its
  // bytes are changed (a planted link fails as a file error). keepResponsive, when
  // given, is called after every piece written: a large entry takes seconds on the
  // window's thread, and the caller keeps its window painting. With flushBehind, each
  // finished file is handed to it instead of being closed.
  explicit WinEntryWriter(const CHeldFolder* inside = nullptr, std::function<void()> keepResponsive = {},
                          CFlushBehind* flushBehind = nullptr);

  bool CreateFolders(const std::wstring& path) override;
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override;
  bool SetAttributes(const std::wstring& path, std::uint8_t attributes) override;
  // The identity of the file that the last CreateOrTruncate made and checked to lie
  // inside the folder, once; unknown without a folder, or when none was made since.
  FileIdentity TakeWrittenIdentity();

 private:
  const CHeldFolder* inside_;
  std::wstring insideNt_;  // the folder's NT path, with a trailing backslash; empty without one
  std::function<void()> keepResponsive_;
  CFlushBehind* flushBehind_;
  FileIdentity written_;
};

// Writes nothing anywhere: every entry is still inflated and its CRC-32 checked by the
// reader, and its stored time converted as the real writer converts it, so that an
// entry the installation would refuse is refused here too. The bytes of the file that
// lands at `keepPath` (the last one, as on disk) are kept in memory.
class ProbeEntryWriter : public zip::IEntryWriter {
 public:
  explicit ProbeEntryWriter(std::wstring keepPath);
  bool CreateFolders(const std::wstring& path) override;
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override;
  bool SetAttributes(const std::wstring& path, std::uint8_t attributes) override;

  // The kept file's bytes; nullopt when no entry landed there.
  const std::optional<std::string>& Kept() const { return kept_; }
  // False after an entry whose stored time the real writer could not have set.
  bool TimesValid() const { return timesValid_; }
  // The SHA-256 (hex) of every file as it would land, by PathKey of its path; empty for a
  // file whose entry did not end.
  const std::map<std::wstring, std::string>& Digests() const { return digests_; }

 private:
  std::wstring keepKey_;
  std::map<std::wstring, std::string> digests_;
  std::optional<std::string> kept_;
  bool timesValid_ = true;
};

}  // namespace host
