// The two things a package is read from: a ZIP archive, extracted into nothing by the
// installer's own reader, and a patch folder, listed as `patchpkg build` packs it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "check.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_exception.h"
#include "core/zip_paths.h"

namespace patchpkg {

namespace {

// The work folder is only a name here: nothing is written.
constexpr wchar_t kProbeFolder[] = L"W\\";

// Windows compares file names without regard to case; entries and command file names
// meet there, so they are matched the same way. ASCII and Latin-1 letters cover what
// the single-byte command list can hold.
wchar_t FoldCase(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  return c;
}

bool IsUtf8(std::string_view bytes) {
  const std::wstring decoded = text::FromUtf8(bytes);
  return decoded.find(L'\uFFFD') == std::wstring::npos && text::ToUtf8(decoded) == bytes;
}

Diagnostic PackageProblem(std::string code, const wchar_t* note, std::wstring message, std::wstring help) {
  return Diagnostic{Severity::Error, std::move(code), 0, 0, std::move(message), note, std::move(help)};
}

// Entry writer that writes nothing and keeps the command list's bytes; the reader does
// everything else as in the installer, inflating and checking every entry.
class ProbeWriter : public zip::IEntryWriter {
 public:
  bool CreateFolders(const std::wstring&) override { return true; }
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override {
    const bool keep = PathKey(path.substr(std::size(kProbeFolder) - 1)) == PathKey(kCommandListName);
    if (keep) kept_.clear();
    return std::make_unique<File>(keep ? &kept_ : nullptr, timesValid_);
  }
  bool SetAttributes(const std::wstring&, std::uint8_t) override { return true; }

  bool TimesValid() const { return timesValid_; }
  const std::string& Kept() const { return kept_; }

 private:
  class File : public zip::IEntryFile {
   public:
    File(std::string* sink, bool& timesValid) : sink_(sink), timesValid_(timesValid) {}
    void Write(const void* data, std::size_t n) override {
      if (sink_) sink_->append(static_cast<const char*>(data), n);
    }
    // Windows refuses a date it cannot convert, and the installer then reports the entry
    // as not extracted; tools that store no time write a zero date, which is such a date.
    bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) override {
      static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const int year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 0x0F, day = dosDate & 0x1F;
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      timesValid_ = month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] && (month != 2 || leap || day <= 28) &&
                    (dosTime >> 11) <= 23 && ((dosTime >> 5) & 0x3F) <= 59 && (dosTime & 0x1F) <= 29;
      return timesValid_;
    }
    bool SetAttributes(std::uint8_t) override { return true; }
    void Close() override {}

   private:
    std::string* sink_;
    bool& timesValid_;
  };

  std::string kept_;
  bool timesValid_ = true;
};

// The same archive file for a second reader, which must not close it.
class BorrowedSource : public zip::IZipSource {
 public:
  explicit BorrowedSource(zip::IZipSource& source) : source_(source) {}
  std::uint64_t Size() override { return source_.Size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override { return source_.ReadAt(offset, buffer, n); }
  void Close() override {}

 private:
  zip::IZipSource& source_;
};


// Why the installer's extraction gives false for an entry, and what to do about it.
std::pair<std::wstring, std::wstring> ExtractionFailure(const zip::EntryInfo& entry, const ProbeWriter& writer) {
  constexpr wchar_t kRename[] = L"rename the file in the patch folder";
  switch (zip::CheckEntryName(entry.name)) {
    case zip::NameFault::None: break;
    case zip::NameFault::ClimbsOut: return {L"its name has a \"..\" component, which would lead out of the work folder", kRename};
    case zip::NameFault::ControlCharacter:
      return {L"its name holds a control character, at which Windows would cut the path short", kRename};
    case zip::NameFault::DeviceName:
      return {L"its name has a component that Windows takes for a device (such as NUL or COM1)", kRename};
    case zip::NameFault::Stream: return {L"its name has a \":\", which would write a stream of another file", kRename};
  }
  if (entry.Encrypted()) return {L"it is encrypted, and the installer never has a password", L"pack the patch without encryption"};
  if (!writer.TimesValid())
    return {L"its stored modification time is not a valid date and time",
            L"give the file a modification time (touch it) and pack it again"};
  return {L"its data ends before its stored size", L"pack the patch again with patchpkg build"};
}

}  // namespace

std::wstring Quoted(std::wstring_view s) { return L"\"" + std::wstring(s) + L"\""; }

std::wstring PathKey(std::wstring_view relative) {
  std::wstring name(relative);
  std::replace(name.begin(), name.end(), L'/', L'\\');
  // The name as the system takes it before it opens it below the work folder, by the
  // installer's own rule (".." taken back, trailing dots and blanks dropped); a name the
  // rule refuses is keyed as it stands.
  if (const std::optional<std::wstring> folded = zip::FoldNameBelowFolder(name)) name = *folded;
  std::wstring key = zip::TargetPath(kProbeFolder, name);
  std::transform(key.begin(), key.end(), key.begin(), FoldCase);
  return key;
}

// Editors and file systems write UTF-8; anything that is not UTF-8 is taken as the
// reader of its side takes it (the command list byte for byte, an entry through the
// installer's decoder).
std::wstring AuthoredName(std::string_view bytes, const std::wstring& asRead) {
  return IsUtf8(bytes) ? text::FromUtf8(bytes) : asRead;
}

PackageContents ReadZipPackage(std::unique_ptr<zip::IZipSource> source, zip::NameDecoder decode) {
  PackageContents package;
  zip::CZipReader reader(decode);
  // The names exactly as stored, for the check of their characters; the installer's
  // own conversion may map unusual bytes to ordinary-looking substitutes.
  zip::CZipReader rawNames(text::FromSingleByte);
  try {
    rawNames.Open(std::make_unique<BorrowedSource>(*source));
    reader.Open(std::move(source));
  } catch (const CZipException& e) {
    package.problems.push_back(PackageProblem("zip-error", texts::kCriticalErrorBox,
                                              L"the file is not a ZIP archive the installer can open: " +
                                                  text::FromUtf8(e.Reason()),
                                              L"give the patch folder, or a Patch.zip that patchpkg build wrote"));
    return package;
  }
  ProbeWriter writer;
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& info = reader.GetEntry(i);
    std::wstring raw = rawNames.GetEntryName(i);
    package.entries.push_back({info.name, text::ToSingleByte(raw), info.DosAttributes(), info.IsFolder(), info.uncompressedSize});
    const std::wstring entryName = L"entry " + Quoted(info.name);
    try {
      const bool keeps = !info.IsFolder() && PathKey(info.name) == PathKey(kCommandListName);
      if (reader.Extract(i, kProbeFolder, writer)) {
        if (keeps) package.commandList = writer.Kept();
      } else {
        auto [why, help] = ExtractionFailure(info, writer);
        package.problems.push_back(PackageProblem("entry-not-extracted", texts::kExtractionBox,
                                                  entryName + L" cannot be extracted: " + why, std::move(help)));
      }
    } catch (const CZipException& e) {
      package.problems.push_back(PackageProblem("zip-error", texts::kCriticalErrorBox,
                                                entryName + L" cannot be read: " + text::FromUtf8(e.Reason()),
                                                L"pack the patch again with patchpkg build"));
    }
  }
  rawNames.Close();
  reader.Close();
  return package;
}

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

bool IsBelow(const fs::path& path, const fs::path& root) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

class FolderWalk {
 public:
  explicit FolderWalk(const fs::path& root) : root_(fs::canonical(root)) {}

  void Walk(const fs::path& folder, const std::string& relative) {
    ancestors_.push_back(fs::canonical(folder));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // The name comes from the walk, never from the target: a link is stored under
      // its own name, as zip stores it.
      const std::string name = (relative.empty() ? "" : relative + "/") + Utf8(entry.path().filename());
      const std::wstring shown = Quoted(text::FromUtf8(name));
      std::error_code ec;
      const fs::file_status status = fs::status(entry.path(), ec);
      if (entry.is_symlink()) {
        const std::wstring target = text::FromUtf8(Utf8(fs::read_symlink(entry.path(), ec)));
        if (!fs::exists(status)) {
          Add(Severity::Error, "broken-link", L"the link " + shown + L" points to " + Quoted(target) + L", which does not exist",
              L"restore its target, or remove the link");
          continue;
        }
        const fs::path resolved = fs::canonical(entry.path());
        if (fs::is_directory(status) &&
            std::find(ancestors_.begin(), ancestors_.end(), resolved) != ancestors_.end()) {
          Add(Severity::Error, "link-loop",
              L"the link " + shown + L" leads back to " + Quoted(text::FromUtf8(Utf8(resolved))) +
                  L", a folder that holds it: the folder would be packed without end",
              L"remove the link");
          continue;
        }
        if (!IsBelow(resolved, root_))
          Add(Severity::Warning, "link-outside",
              L"the link " + shown + L" leads out of the patch folder, to " + Quoted(text::FromUtf8(Utf8(resolved))) +
                  L"; its content is packed under the link's name",
              L"make sure that file belongs in the patch, or copy it into the folder");
      }
      if (fs::is_directory(status)) {
        Walk(entry.path(), name);
      } else if (fs::is_regular_file(status)) {
        FolderFile file;
        file.path = entry.path();
        file.storedName = name;
        file.readOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
        file.size = fs::file_size(entry.path());
        listing_.files.push_back(std::move(file));
      }
    }
    ancestors_.pop_back();
  }

  FolderListing Take() { return std::move(listing_); }

 private:
  void Add(Severity severity, std::string code, std::wstring message, std::wstring help) {
    listing_.findings.push_back({severity, std::move(code), 0, 0, std::move(message), {}, std::move(help)});
  }

  fs::path root_;
  std::vector<fs::path> ancestors_;  // the folders being walked, resolved
  FolderListing listing_;
};

}  // namespace

FolderListing ListFolderFiles(const std::string& folder) {
  FolderWalk walk{fs::path(folder)};
  walk.Walk(fs::path(folder), "");
  FolderListing listing = walk.Take();
  // The command list first, then the rest in a fixed order, so that a package built
  // twice from the same folder is the same package.
  const std::wstring listKey = PathKey(kCommandListName);
  std::sort(listing.files.begin(), listing.files.end(), [&](const FolderFile& a, const FolderFile& b) {
    const bool aList = PathKey(text::FromUtf8(a.storedName)) == listKey;
    const bool bList = PathKey(text::FromUtf8(b.storedName)) == listKey;
    if (aList != bList) return aList;
    return a.storedName < b.storedName;
  });
  return listing;
}

PackageContents ReadFolderPackage(const std::string& folder, zip::NameDecoder decode) {
  PackageContents package;
  package.fromFolder = true;
  FolderListing listing = ListFolderFiles(folder);
  package.folderFindings = std::move(listing.findings);
  for (const FolderFile& file : listing.files) {
    PackageEntry entry{zip::ConvertStoredName(file.storedName, decode), file.storedName,
                       static_cast<std::uint8_t>(file.readOnly ? 0x01 : 0x00), false, file.size};
    if (PathKey(text::FromUtf8(file.storedName)) == PathKey(kCommandListName)) {
      std::ifstream in(file.path, std::ios::binary);
      package.commandList = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      package.commandListName = file.storedName;
    }
    package.entries.push_back(std::move(entry));
  }
  return package;
}

}  // namespace patchpkg
