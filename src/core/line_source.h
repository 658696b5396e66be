#pragma once
// Single-byte text read line by line, the way the command list and the version history
// are read: a line ends at LF, a CR directly before that LF belongs to the line end, a CR
// anywhere else is an ordinary character, and the last line needs no line end. Each byte
// becomes the character with the same code (0x80..0xFF as U+0080..U+00FF).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the command list reader needs of its file.
class ILineSource {
 public:
  virtual ~ILineSource() = default;
  // The next line without its line end; false only when no character at all is left.
  // A read failure other than the end of the file is raised by the source.
  virtual bool ReadLine(std::wstring& line) = 0;
  // Bytes consumed so far, line ends included.
  virtual std::uint64_t Position() = 0;
  // The length of the whole file in bytes.
  virtual std::uint64_t Length() = 0;
};

// The line rules over any byte stream; `read` fills up to n bytes and returns how many
// it gave, 0 at the end (and raises its own failure).
class LineSplitter {
 public:
  using ReadFn = std::function<std::size_t(char* buffer, std::size_t n)>;
  explicit LineSplitter(ReadFn read, std::size_t chunk = 64 * 1024);

  bool ReadLine(std::wstring& line);
  std::uint64_t Position() const { return position_; }
  // Forget buffered bytes, for a source that has moved its own file position.
  void Reset(std::uint64_t position);

 private:
  bool Fill();

  ReadFn read_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::uint64_t position_ = 0;
};

// A line source over bytes in memory: for tests, fuzzing and the patch author's tools.
class MemoryLineSource : public ILineSource {
 public:
  explicit MemoryLineSource(std::string bytes);
  bool ReadLine(std::wstring& line) override { return splitter_.ReadLine(line); }
  std::uint64_t Position() override { return splitter_.Position(); }
  std::uint64_t Length() override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  LineSplitter splitter_;
};
