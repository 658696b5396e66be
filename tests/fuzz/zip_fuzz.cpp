// The ZIP reader on arbitrary bytes: opening, every name, and every entry's extraction
// must end in a result or a CZipException, never a crash, a leak or a hang; and no path
// that reaches the writer may leave the folder or name a device or a stream.
//   fuzz_zip -dict=tests/fuzz/zip.dict -rss_limit_mb=1024 -timeout=10 NEW_DIR tests/fuzz/corpus/zip
// then fold what it found back in, minimised: fuzz_zip -merge=1 tests/fuzz/corpus/zip NEW_DIR

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "core/zip_exception.h"
#include "core/zip_reader.h"

namespace {

constexpr wchar_t kFolder[] = L"C:\\Temp\\W\\";

// Every path handed to the writer lies below the folder, and what follows the folder
// passes the same name check as an entry name.
void CheckWritable(const std::wstring& path) {
  const std::wstring_view folder(kFolder, std::size(kFolder) - 2);  // without its backslash
  if (path.compare(0, folder.size(), folder) != 0) __builtin_trap();
  std::wstring_view rest(path);
  rest.remove_prefix(folder.size());
  if (!zip::NameMayBeWritten(rest)) __builtin_trap();
}

// Raised by the writer when an input inflates to more than is worth checking; it also
// shows that the writer's own failures pass through the reader.
struct OverBudget {};

class CountingWriter : public zip::IEntryWriter {
 public:
  // A deflate stream expands about a thousandfold; entries may share one stream.
  static constexpr std::uint64_t kBudget = 64ull << 20;
  std::uint64_t written = 0;

  bool CreateFolders(const std::wstring& path) override {
    CheckWritable(path);
    return !path.empty();
  }
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override {
    CheckWritable(path);
    return std::make_unique<File>(*this);
  }
  bool SetAttributes(const std::wstring&, std::uint8_t attributes) override { return attributes != 0x27; }

 private:
  class File : public zip::IEntryFile {
   public:
    explicit File(CountingWriter& owner) : owner_(owner) {}
    void Write(const void*, std::size_t n) override {
      owner_.written += n;
      if (owner_.written > kBudget) throw OverBudget{};
    }
    bool SetTimes(std::uint16_t date, std::uint16_t) override { return date != 0xFFFF; }
    bool SetAttributes(std::uint8_t attributes) override { return attributes != 0x27; }
    void Close() override {}

   private:
    CountingWriter& owner_;
  };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zip::CZipReader reader;
  try {
    reader.Open(std::make_unique<zip::MemoryZipSource>(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const CZipException&) {
    return 0;
  }
  CountingWriter writer;
  for (int i = 0; i < reader.GetCount(); ++i) {
    (void)zip::TargetPath(kFolder, reader.GetEntryName(i));
    try {
      reader.Extract(i, kFolder, writer);
    } catch (const CZipException&) {
    } catch (const OverBudget&) {
      break;
    }
  }
  reader.Close();
  return 0;
}
