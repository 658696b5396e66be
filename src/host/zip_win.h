#pragma once
// The ZIP reader's file interfaces over Win32 files, and the name conversion of the
// system's code pages. Every failure of a file operation is raised as CFileException.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/zip_reader.h"

namespace host {

// Opens the package for reading; others may go on reading it but not write it while it
// is open.
std::unique_ptr<zip::IZipSource> OpenZipSource(const std::wstring& path);

// A stored name's bytes in the OEM code page, through the ANSI code page, as UTF-16:
// names of characters the ANSI code page lacks come out as the system's substitutes,
// as they always have for this program.
std::wstring DecodeOemName(std::string_view bytes);

class WinEntryWriter : public zip::IEntryWriter {
 public:
  // keepResponsive, when given, is called after every piece written: a large entry
  // takes seconds on the window's thread, and the caller keeps its window painting.
  explicit WinEntryWriter(std::function<void()> keepResponsive = {}) : keepResponsive_(std::move(keepResponsive)) {}

  bool CreateFolders(const std::wstring& path) override;
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override;
  bool SetAttributes(const std::wstring& path, std::uint8_t attributes) override;

 private:
  std::function<void()> keepResponsive_;
};

}  // namespace host
