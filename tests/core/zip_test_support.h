#pragma once
// What the ZIP reader tests share: an entry writer that keeps everything in memory, and
// the content function that the fixture script uses too.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/zip_reader.h"

namespace ziptest {

// Raised by the memory writer where the host would raise its file error.
struct FakeFileError {
  std::wstring path;
};

// Same as entry_content() in make_zip_fixtures.py.
inline std::string EntryContent(const std::string& name, int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i) + " of " + name + "\n";
  return s;
}

struct WrittenFile {
  std::string data;
  bool closed = false;
  std::uint16_t dosDate = 0, dosTime = 0;
  bool timesSet = false;
  int attributes = -1;
  int writes = 0;
  std::uint64_t reserved = 0;  // the size asked for before the first write, 0 for none
  bool finishedAfterClose = false;
  std::size_t largestWrite = 0;
};

class MemoryWriter : public zip::IEntryWriter {
 public:
  std::map<std::wstring, WrittenFile> files;
  std::set<std::wstring> folders;
  std::map<std::wstring, int> folderAttributes;
  std::set<std::wstring> readOnly;  // CreateOrTruncate raises for these
  bool failFolders = false, failTimes = false, failAttributes = false, failWrite = false;

  bool CreateFolders(const std::wstring& path) override {
    if (failFolders) return false;
    folders.insert(path);
    return true;
  }
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override {
    if (readOnly.count(path)) throw FakeFileError{path};
    WrittenFile& f = files[path];
    f = WrittenFile{};
    return std::make_unique<File>(*this, f, path);
  }
  bool SetAttributes(const std::wstring& path, std::uint8_t attributes) override {
    if (failAttributes) return false;
    folderAttributes[path] = attributes;
    return true;
  }

 private:
  class File : public zip::IEntryFile {
   public:
    File(MemoryWriter& owner, WrittenFile& f, std::wstring path) : owner_(owner), f_(f), path_(std::move(path)) {}
    void Write(const void* data, std::size_t n) override {
      if (owner_.failWrite) throw FakeFileError{path_};
      f_.data.append(static_cast<const char*>(data), n);
      ++f_.writes;
      if (n > f_.largestWrite) f_.largestWrite = n;
    }
    void Reserve(std::uint64_t size) override { f_.reserved = size; }
    // A file is finished through its open handle: a call after Close is a fault.
    bool SetTimes(std::uint16_t date, std::uint16_t time) override {
      if (f_.closed) f_.finishedAfterClose = true;
      if (owner_.failTimes) return false;
      f_.dosDate = date;
      f_.dosTime = time;
      f_.timesSet = true;
      return true;
    }
    bool SetAttributes(std::uint8_t attributes) override {
      if (f_.closed) f_.finishedAfterClose = true;
      if (owner_.failAttributes) return false;
      f_.attributes = attributes;
      return true;
    }
    void Close() override { f_.closed = true; }

   private:
    MemoryWriter& owner_;
    WrittenFile& f_;
    std::wstring path_;
  };
};

}  // namespace ziptest
