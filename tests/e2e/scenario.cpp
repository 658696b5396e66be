/*
 * Sets up a folder with the built exe and a freshly zipped package, and takes apart the log that a
 * run leaves there. A Scenario saves the product's files before its constructor body runs, and its
 * members go in reverse order: first the temporary folder, then the snapshot, which writes the
 * files back. The install folder comes from the registry and the work folder from the user's
 * temporary path, so scenarios share both and cannot run side by side.
 */
#include "scenario.h"

#include <stdexcept>

#include "fixture_product.h"
#include "zip_builder.h"

namespace e2e {

// Wine by default maps Z: to the root of the Unix file system, so /build/a.exe becomes
// Z:\build\a.exe. The path must be absolute.
std::wstring BuildTreePath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return L"Z:" + path;
}

std::wstring BuiltSetupExe() { return BuildTreePath(PS_SETUP_EXE); }

ziptest::Member Member(const std::string& name, const std::string& data) {
  ziptest::Member member;
  member.name = name;
  member.data = data;
  return member;
}

std::wstring InstallFolder() {
  wchar_t value[1024] = {};
  // In bytes, one character short of the buffer: a registry string may lack its terminator, and
  // the zeroed last character then supplies it.
  DWORD size = sizeof(value) - sizeof(wchar_t);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, fixture_product::kRegistryKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
  if (rc == ERROR_SUCCESS) {
    rc = RegQueryValueExW(key, fixture_product::kRegistryValue, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                          &size);
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) throw std::runtime_error("the stand-in product is not installed");
  // Callers append paths that begin with a backslash, so trailing ones are dropped.
  std::wstring folder = value;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

ProductSnapshot::ProductSnapshot() {
  const std::wstring root = InstallFolder();
  // Only these three files are put back; a test whose run changes another product file must have
  // it added here.
  for (const wchar_t* relative : {L"\\Bin\\Patch.txt", L"\\Bin\\render.dll", L"\\readme.txt"}) {
    Saved s{root + relative, testing_support::PathExists(root + relative), {}, 0};
    if (s.existed) {
      s.bytes = testing_support::ReadFileBytes(s.path);
      s.attributes = testing_support::Attributes(s.path);
    }
    saved_.push_back(std::move(s));
  }
}

ProductSnapshot::~ProductSnapshot() {
  for (const Saved& s : saved_) {
    // A read-only file can be neither deleted nor rewritten, so the attributes are cleared first
    // and the saved ones set last.
    if (testing_support::PathExists(s.path)) SetFileAttributesW(s.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The file was absent at the start, so the run or the test created it.
    if (!s.existed) {
      DeleteFileW(s.path.c_str());
      continue;
    }
    testing_support::WriteFileBytes(s.path, s.bytes);
    SetFileAttributesW(s.path.c_str(), s.attributes);
  }
}

namespace {

std::vector<ziptest::Member> Members(const std::vector<PackageFile>& files) {
  std::vector<ziptest::Member> members;
  for (const PackageFile& f : files) members.push_back(Member(f.name, f.data));
  return members;
}

}  // namespace

Scenario::Scenario(const std::string& commandList, const std::vector<PackageFile>& files)
    : Scenario(RawMembers(Members(files)), commandList) {}

Scenario::Scenario(RawMembers raw, const std::string& commandList) {
  std::vector<ziptest::Member>& members = raw.members;
  // The wizard leaves its work folder behind; an earlier scenario's command list there
  // would stand in for a missing one.
  testing_support::RemoveTree(WorkFolder());
  const std::wstring exe = folder_ / L"PatchSetup.exe";
  if (!CopyFileW(BuiltSetupExe().c_str(), exe.c_str(), FALSE))
    throw std::runtime_error("cannot copy PatchSetup.exe: error " + std::to_string(GetLastError()));
  // Appended last, so a test's own members keep their indexes and come first in the package.
  members.push_back(Member("Patch.txt", commandList));
  testing_support::WriteFileBytes(folder_ / L"Patch.zip", ziptest::Build(members).bytes);
}

// Only CR LF ends a line: "a\r\n\r\nb" gives "a", "" and "b <no line end>", and empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at) + " <no line end>");
  return lines;
}

SupportLog ParseSupportLog(const std::string& text) {
  SupportLog log;
  size_t at = 0;
  for (size_t end; text.compare(at, 8, "[setup] ") == 0 && (end = text.find("\r\n", at)) != std::string::npos;
       at = end + 2)
    log.header.push_back(text.substr(at, end - at));
  log.body = text.substr(at);
  // The result is a whole last line.
  const size_t last = log.body.size() >= 2 ? log.body.rfind("\r\n", log.body.size() - 3) : std::string::npos;
  // The search starts before the final CR LF. In "a\r\n[result] x\r\n", 15 characters long, it
  // finds the break at 1, so the result starts at 3 and is 15 - 2 - 3 = 10 long.
  const size_t start = last == std::string::npos ? 0 : last + 2;
  if (log.body.compare(start, 9, "[result] ") == 0 && log.body.ends_with("\r\n")) {
    log.result = log.body.substr(start, log.body.size() - 2 - start);
    log.body.resize(start);
    // The details stand together right before the result.
    for (size_t end = log.body.size(); end >= 2;) {
      // Walks backwards a line at a time; end - 3 skips the CR LF that closes the line. With end
      // at 2 it would wrap around, hence the end < 3 test below.
      const size_t line = log.body.rfind("\r\n", end - 3);
      const size_t from = line == std::string::npos || end < 3 ? 0 : line + 2;
      if (log.body.compare(from, 9, "[detail] ") != 0) break;
      // Inserted at the front, because the lines are met last to first. Without a result line this
      // loop is not reached, and details stay in the body.
      log.details.insert(log.details.begin(), log.body.substr(from, end - 2 - from));
      log.body.resize(from);
      end = from;
    }
  }
  return log;
}

std::string SupportLog::Field(const std::string& name) const {
  const std::string prefix = "[setup] " + name + ": ";
  for (const std::string& line : header)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "<none>";
}

std::string LogBody(const std::wstring& path) {
  return ParseSupportLog(testing_support::ReadFileBytes(path)).body;
}

std::string CommandListHeader() {
  return "Pelvaro 5.0\r\n{00000000-1111-2222-3333-444444444444}\r\n"
         "Pelvaro 5.1\r\n{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}\r\n"
         "-----\r\n"
         "Pelvaro 5.1\r\n"
         "5.1.3#Hotfix 3, printing fixes\r\n";
}

// Differs from CommandListHeader only after the dashes, where it names 5.0 instead of 5.1.
std::string ConflictingCommandListHeader() {
  return "Pelvaro 5.0\r\n{00000000-1111-2222-3333-444444444444}\r\n"
         "Pelvaro 5.1\r\n{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}\r\n"
         "-----\r\n"
         "Pelvaro 5.0\r\n"
         "5.0.9#Hotfix 9\r\n";
}

// Must match the folder the setup itself uses, since Scenario deletes it beforehand. Unlike
// InstallFolder, the path ends in a backslash.
std::wstring WorkFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, n);
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder + L"PelvaroPatch\\";
}

}  // namespace e2e
