// patchpkg diff: a patch folder made from two product trees, the installed layout of the
// release the patch expects (OLD) and the fixed build (NEW). The installer only replaces
// files into folders that are there, so the patch holds what is new or changed in a
// folder OLD has; the rest is told to the author, never dropped silently.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "arguments.h"
#include "check.h"
#include "check_command.h"
#include "core/command_list_reader.h"
#include "core/line_source.h"
#include "core/text.h"
#include "core/zip_paths.h"

namespace patchpkg {

namespace {

namespace fs = std::filesystem;

constexpr char kTool[] = "patchpkg diff";
constexpr char kDefaultRoot[] = "<OSKELMAINDIR>";
// Where the product keeps its version history; the installer appends to it, so a
// patch that replaced it would lose the history of every earlier patch.
constexpr wchar_t kHistoryFile[] = L"Bin\\Patch.txt";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kExitNoInput, "cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 16), q(1 << 16);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return x.eof() && y.eof();
}

// The head of an existing command list: its product table, expected version and patch
// version line, exactly as they stand, with a line end after the last of them.
std::string HeaderOf(const std::string& path) {
  std::string bytes = ReadAll(path);
  MemoryLineSource source(bytes);
  CommandListReader reader(source);
  if (ReadCommandListHead(reader))
    throw ToolError(kExitErrors, path + " does not hold a product table, an expected version and a patch version line "
                                        "that the installer reads (patchpkg check on its folder says why)");
  std::string head = bytes.substr(0, static_cast<std::size_t>(source.Position()));
  if (head.empty() || head.back() != '\n') head += "\r\n";
  return head;
}

// Why a changed file cannot be a command of its own, or empty when it can.
std::wstring Unplaceable(const std::wstring& name, const std::string& stored, const std::set<std::wstring>& oldFolders) {
  if (PathKey(name) == PathKey(kCommandListName)) return L"its name is that of the command list";
  if (PathKey(name) == PathKey(kHistoryFile)) return L"it is the product's version history, which the installer appends to";
  if (!std::all_of(stored.begin(), stored.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return L"its name has characters outside ASCII, which do not come out the same on every machine";
  if (name.find(L',') != std::wstring::npos) return L"its name has a comma, which would end the command's file name";
  if (!zip::NameMayBeWritten(name)) return L"the installer's extraction refuses its name";
  const std::size_t slash = name.rfind(L'\\');
  if (slash != std::wstring::npos && !oldFolders.count(PathKey(name.substr(0, slash))))
    return L"its folder " + Quoted(name.substr(0, slash)) + L" is not in OLD, and the installer creates no folders";
  return {};
}

void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kTool, line.c_str()); }

}  // namespace

int DiffCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {}, {"-o", "--header", "--expect", "--product-code", "--version-line", "--root"}, a) ||
      a.operands.size() != 2 || !a.values.count("-o"))
    return kExitUsage;
  const bool fromOptions = a.values.count("--expect") || a.values.count("--product-code") || a.values.count("--version-line");
  const bool complete = a.values.count("--expect") && a.values.count("--product-code") && a.values.count("--version-line");
  if (a.values.count("--header") == fromOptions || (fromOptions && !complete)) {
    std::fprintf(stderr, "%s: the header comes from --header, or from all of --expect, --product-code and "
                         "--version-line\n", kTool);
    return kExitUsage;
  }
  const std::string& oldTree = a.operands[0];
  const std::string& newTree = a.operands[1];
  const std::string& output = a.values["-o"];
  const std::string root = a.values.count("--root") ? a.values["--root"] : kDefaultRoot;
  std::error_code ec;
  for (const std::string& tree : {oldTree, newTree})
    if (!fs::is_directory(tree, ec)) throw ToolError(kExitNoInput, "cannot read " + tree + ": not a folder");
  if (fs::exists(output, ec) && (!fs::is_directory(output, ec) || !fs::is_empty(output, ec)))
    throw ToolError(kExitCantCreate, "cannot write " + output + ": diff writes into a new or empty folder");

  std::string listing;
  if (a.values.count("--header")) {
    listing = HeaderOf(a.values["--header"]);
  } else {
    const std::string& version = a.values["--expect"];
    listing = version + "\r\n" + a.values["--product-code"] + "\r\n-----\r\n" + version + "\r\n" +
              a.values["--version-line"] + "\r\n";
  }

  std::vector<FolderFile> oldFiles, newFiles;
  std::set<std::wstring> oldFolders;
  try {
    oldFiles = ListFolderFiles(oldTree).files;
    newFiles = ListFolderFiles(newTree).files;
    for (auto it = fs::recursive_directory_iterator(oldTree, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory()) {
        const std::u8string relative = it->path().lexically_relative(oldTree).generic_u8string();
        oldFolders.insert(PathKey(text::FromUtf8(std::string(relative.begin(), relative.end()))));
      }
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitNoInput, "cannot read " + e.path1().string() + ": " + e.code().message());
  }
  std::map<std::wstring, const FolderFile*> oldByKey;
  for (const FolderFile& f : oldFiles) oldByKey[PathKey(text::FromUtf8(f.storedName))] = &f;

  // A stable order that does not depend on the file system: by the stored name.
  std::sort(newFiles.begin(), newFiles.end(),
            [](const FolderFile& x, const FolderFile& y) { return x.storedName < y.storedName; });
  std::set<std::wstring> inNew;
  std::vector<std::string> leftOut;
  int equal = 0, written = 0;
  try {
    fs::create_directories(output);
    for (const FolderFile& file : newFiles) {
      std::wstring name = text::FromUtf8(file.storedName);
      std::replace(name.begin(), name.end(), L'/', L'\\');
      const std::wstring key = PathKey(name);
      inNew.insert(key);
      const auto old = oldByKey.find(key);
      if (old != oldByKey.end() && SameBytes(old->second->path, file.path)) {
        ++equal;
        continue;
      }
      if (const std::wstring why = Unplaceable(name, file.storedName, oldFolders); !why.empty()) {
        leftOut.push_back(file.storedName + ": " + text::ToUtf8(why));
        continue;
      }
      const fs::path target = fs::path(output) / fs::path(file.storedName);
      fs::create_directories(target.parent_path());
      fs::copy_file(file.path, target);
      // The copy is the patch author's: writable, with the build's modification time.
      fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
      fs::last_write_time(target, fs::last_write_time(file.path));
      listing += text::ToSingleByte(name) + "," + root + "\r\n";
      ++written;
    }
    std::ofstream out(fs::path(output) / "Patch.txt", std::ios::binary);
    out << listing;
    out.close();
    if (!out) throw ToolError(kExitCantCreate, "cannot write " + (fs::path(output) / "Patch.txt").string());
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitCantCreate, "cannot write " + e.path1().string() + ": " + e.code().message());
  }

  Say(std::to_string(written) + " file(s) new or changed, written to " + output);
  for (const FolderFile& f : oldFiles)
    if (!inNew.count(PathKey(text::FromUtf8(f.storedName))))
      Say("left out, removed in NEW (the installer cannot delete files): " + f.storedName);
  for (const std::string& line : leftOut) Say("left out, " + line);
  if (equal) Say("left out, equal in both: " + std::to_string(equal) + " file(s)");

  CheckReport report = CheckPath(output);
  return PrintReport(report, {});
}

}  // namespace patchpkg
