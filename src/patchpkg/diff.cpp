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
#include <optional>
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
// Stands after the comma in each command line unless --root gives another value.
constexpr char kDefaultRoot[] = "<OSKELMAINDIR>";
// Where the product keeps its version history; the installer appends to it, so a
// patch that replaced it would lose the history of every earlier patch.
constexpr wchar_t kHistoryFile[] = L"Bin\\Patch.txt";

std::string ReadAll(const fs::path& path) {
  // Binary mode keeps the line ends as they are, which HeaderOf needs because it cuts the bytes at
  // a position and copies them unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kExitNoInput, "cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares the sizes first, then the contents in pieces of 65,536 bytes. Files of 100,000 bytes
// take two rounds: a full piece, then 34,464 bytes, where the short read sets eof and ends the
// loop.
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
  // The loop also ends when a file cannot be opened or a read fails. Only eof on both sides proves
  // that everything was compared; otherwise the files count as different, and the file is treated
  // as changed.
  return x.eof() && y.eof();
}

// The head of an existing command list: its product table, expected version and patch
// version line, exactly as they stand, with a line end after the last of them.
std::string HeaderOf(const std::string& path) {
  std::string bytes = ReadAll(path);
  MemoryLineSource source(bytes);
  CommandListReader reader(source);
  // A true result means that the head could not be read, so no position after it can be used.
  if (ReadCommandListHead(reader))
    throw ToolError(kExitErrors, path + " does not hold a product table, an expected version and a patch version line "
                                        "that the installer reads (patchpkg check on its folder says why)");
  std::string head = bytes.substr(0, static_cast<std::size_t>(source.Position()));
  // Without this, the first command would be glued to the patch version line when the header file
  // ends there without a line end.
  if (head.empty() || head.back() != '\n') head += "\r\n";
  return head;
}

// The parts of a warning about one file: DiffCommand puts "left out: " before why and moves all
// three into a Diagnostic.
struct LeftOut {
  std::string code;
  std::wstring why;
  std::wstring help;
};

// Why a changed file cannot be a command of its own, or nothing when it can.
std::optional<LeftOut> Unplaceable(const std::wstring& name, const std::string& stored, const std::set<std::wstring>& oldFolders,
                                   const std::set<std::wstring>& oldFiles) {
  constexpr wchar_t kRename[] = L"rename it in NEW, or ship it with the product's next full release";
  // Names are compared by PathKey here and below, never by their raw text, so that they match the
  // sets, which hold keys. The first rule that applies gives the one reason reported.
  if (PathKey(name) == PathKey(kCommandListName))
    return LeftOut{"command-list-name", L"its name is that of the command list", kRename};
  if (PathKey(name) == PathKey(kHistoryFile))
    return LeftOut{"version-history",
                   L"it is the product's version history, which the installer appends to: a patch must not replace it",
                   L"nothing to do: the installer appends the patch version line itself"};
  // Works whether char is signed or not: a byte from 0x80 up is either negative, so below 0x20, or
  // above 0x7E. Control characters are refused too.
  if (!std::all_of(stored.begin(), stored.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return LeftOut{"unplaceable-name", L"its name has characters outside ASCII, which do not come out the same on every machine",
                   kRename};
  if (name.find(L',') != std::wstring::npos)
    return LeftOut{"unplaceable-name", L"its name has a comma, which would end the command's file name", kRename};
  if (!zip::NameMayBeWritten(name))
    return LeftOut{"unplaceable-name", L"the installer's extraction refuses its name", kRename};
  if (oldFolders.count(PathKey(name)))
    return LeftOut{"folder-became-file", L"OLD has a folder of this name, which the installer cannot replace by a file",
                   L"ship the change with the product's next full release"};
  // Tests each parent folder from the outermost in: for Bin\Sub\a.dll first Bin, then Bin\Sub. The
  // author is thus told of the topmost folder that is in the way or absent.
  for (std::size_t slash = name.find(L'\\'); slash != std::wstring::npos; slash = name.find(L'\\', slash + 1)) {
    const std::wstring folder = name.substr(0, slash);
    // Must precede the test for a new folder: a path that is a file in OLD is not among its
    // folders either, and would be reported with the wrong reason.
    if (oldFiles.count(PathKey(folder)))
      return LeftOut{"file-became-folder",
                     L"OLD has a file " + Quoted(folder) + L" where NEW has a folder, and the installer neither removes "
                     L"a file nor creates a folder",
                     L"ship the change with the product's next full release"};
    if (!oldFolders.count(PathKey(folder)))
      return LeftOut{"new-folder", L"its folder " + Quoted(folder) + L" is not in OLD, and the installer creates no folders",
                     L"install it into a folder that OLD has, or ship it with the product's next full release"};
  }
  return std::nullopt;
}

// A value that is written into Patch.txt as a line, or into every command line: a line
// end in it would start lines of its own there.
void RefuseLineEnds(const Arguments& a) {
  // The value of --header is not in the list because it is only a path to read; it never becomes a
  // line itself.
  for (const char* option : {"--expect", "--product-code", "--version-line", "--root"})
    if (const auto value = a.values.find(option);
        value != a.values.end() && value->second.find_first_of("\r\n") != std::string::npos)
      throw ToolError(kExitUsage, std::string(option) + " holds a line end, which would start another line of Patch.txt");
}

// Goes to standard error, so that standard output holds nothing but the report, which may be JSON
// or SARIF.
void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kTool, line.c_str()); }

}  // namespace

// Checks the options and both trees, builds the head of the command list, indexes OLD, then goes
// through NEW once, copying each changed file and adding its command. The finished folder then
// goes through the same CheckPath and PrintReport as the check command, with the files left out
// added as warnings. Nothing is written until the arguments, trees and header have been accepted.
int DiffCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {"-o", "--header", "--expect", "--product-code", "--version-line", "--root", "--format"}, a) ||
      a.operands.size() != 2 || !a.values.count("-o"))
    return kExitUsage;
  const bool fromOptions = a.values.count("--expect") || a.values.count("--product-code") || a.values.count("--version-line");
  const bool complete = a.values.count("--expect") && a.values.count("--product-code") && a.values.count("--version-line");
  // The equality refuses both sources together and neither of them; the second part refuses an
  // incomplete set. With --expect alone, false == true passes the first test, but complete is
  // false and the command stops.
  if (a.values.count("--header") == fromOptions || (fromOptions && !complete)) {
    std::fprintf(stderr, "%s: the header comes from --header, or from all of --expect, --product-code and "
                         "--version-line\n", kTool);
    return kExitUsage;
  }
  RefuseLineEnds(a);
  const ReportOptions options = ReportOptionsOf(a);
  const std::string& oldTree = a.operands[0];
  const std::string& newTree = a.operands[1];
  const std::string& output = a.values["-o"];
  const std::string root = a.values.count("--root") ? a.values["--root"] : kDefaultRoot;
  std::error_code ec;
  for (const std::string& tree : {oldTree, newTree})
    if (!fs::is_directory(tree, ec)) throw ToolError(kExitNoInput, "cannot read " + tree + ": not a folder");
  // An empty folder ensures that no older file gets into the patch and that copy_file, which does
  // not overwrite, meets no leftovers.
  if (fs::exists(output, ec) && (!fs::is_directory(output, ec) || !fs::is_empty(output, ec)))
    throw ToolError(kExitCantCreate, "cannot write " + output + ": diff writes into a new or empty folder");

  std::string listing;
  if (a.values.count("--header")) {
    listing = HeaderOf(a.values["--header"]);
  } else {
    const std::string& version = a.values["--expect"];
    // The version is written twice, in the product table above the dashes and as the expected
    // version below. With --expect 1.2, --product-code X and --version-line Y the lines are 1.2,
    // X, -----, 1.2, Y.
    listing = version + "\r\n" + a.values["--product-code"] + "\r\n-----\r\n" + version + "\r\n" +
              a.values["--version-line"] + "\r\n";
  }

  std::vector<FolderFile> oldFiles, newFiles;
  std::set<std::wstring> oldFolders;
  try {
    oldFiles = ListFolderFiles(oldTree).files;
    newFiles = ListFolderFiles(newTree).files;
    // Walks the folders themselves instead of deriving them from the file list, so that a folder
    // of OLD without files still counts as one the patch may install into.
    for (auto it = fs::recursive_directory_iterator(oldTree, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory()) {
        const std::u8string relative = it->path().lexically_relative(oldTree).generic_u8string();
        oldFolders.insert(PathKey(text::FromUtf8(std::string(relative.begin(), relative.end()))));
      }
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitNoInput, "cannot read " + e.path1().string() + ": " + e.code().message());
  }
  // Holds pointers into oldFiles, so that vector must not be changed or sorted while the map is in
  // use.
  std::map<std::wstring, const FolderFile*> oldByKey;
  for (const FolderFile& f : oldFiles) oldByKey[PathKey(text::FromUtf8(f.storedName))] = &f;

  // A stable order that does not depend on the file system: by the stored name.
  std::sort(newFiles.begin(), newFiles.end(),
            [](const FolderFile& x, const FolderFile& y) { return x.storedName < y.storedName; });
  std::set<std::wstring> oldFileKeys;
  for (const auto& entry : oldByKey) oldFileKeys.insert(entry.first);
  // Takes the key of every file in NEW, including equal ones and those left out, so that none of
  // them is later reported as removed.
  std::set<std::wstring> inNew;
  std::vector<Diagnostic> leftOut;
  const auto leaveOut = [&](const std::string& tree, const std::string& stored, LeftOut why) {
    leftOut.push_back({Severity::Warning, std::move(why.code), 0, 0, L"left out: " + std::move(why.why), {},
                       std::move(why.help), PathInFolder(tree, stored)});
  };
  int equal = 0, written = 0;
  try {
    fs::create_directories(output);
    for (const FolderFile& file : newFiles) {
      std::wstring name = text::FromUtf8(file.storedName);
      std::replace(name.begin(), name.end(), L'/', L'\\');
      const std::wstring key = PathKey(name);
      inNew.insert(key);
      const auto old = oldByKey.find(key);
      // Equality is tested before the name, so an unchanged file whose name could not be placed
      // causes no warning: it needs no command.
      if (old != oldByKey.end() && SameBytes(old->second->path, file.path)) {
        ++equal;
        continue;
      }
      if (auto why = Unplaceable(name, file.storedName, oldFolders, oldFileKeys)) {
        leaveOut(newTree, file.storedName, std::move(*why));
        continue;
      }
      // Unplaceable has let through only printable ASCII, so the stored name gives the same path
      // in any code page.
      const fs::path target = fs::path(output) / fs::path(file.storedName);
      fs::create_directories(target.parent_path());
      fs::copy_file(file.path, target);
      // The copy is the patch author's: writable, with the build's modification time.
      fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
      fs::last_write_time(target, fs::last_write_time(file.path));
      // A changed Bin/a.dll becomes the line Bin\a.dll,<OSKELMAINDIR> under the default root. The
      // name is ASCII by now, so the narrowing loses nothing.
      listing += text::ToSingleByte(name) + "," + root + "\r\n";
      ++written;
    }
    // Written after the copies, once the listing is complete. Binary mode stops Windows from
    // turning each \r\n into \r\r\n.
    std::ofstream out(fs::path(output) / "Patch.txt", std::ios::binary);
    out << listing;
    // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
    // tested afterwards.
    out.close();
    if (!out) throw ToolError(kExitCantCreate, "cannot write " + (fs::path(output) / "Patch.txt").string());
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitCantCreate, "cannot write " + e.path1().string() + ": " + e.code().message());
  }

  Say(std::to_string(written) + " file(s) new or changed, written to " + output);
  if (equal) Say("left out, equal in both: " + std::to_string(equal) + " file(s)");
  std::vector<Diagnostic> removed;
  // Looks at the trees from the other side: the loop over NEW cannot see a file that only OLD has.
  for (const FolderFile& f : oldFiles)
    if (!inNew.count(PathKey(text::FromUtf8(f.storedName))))
      removed.push_back({Severity::Warning, "removed-in-new", 0, 0,
                         L"left out: the file is in OLD but not in NEW, and the installer cannot delete files, so the "
                         L"user's copy stays",
                         {}, L"have the product's next full release remove it", PathInFolder(oldTree, f.storedName)});
  leftOut.insert(leftOut.begin(), removed.begin(), removed.end());

  // What was left out comes first, then what the check finds in the folder written.
  CheckReport report = CheckPath(output);
  // Added before PrintReport, so that --strict and the exit code take in these warnings as well.
  // The order is removed files, other files left out, then the check's own findings.
  report.diagnostics.insert(report.diagnostics.begin(), leftOut.begin(), leftOut.end());
  return PrintReport(report, options);
}

}  // namespace patchpkg
