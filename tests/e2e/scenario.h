#pragma once
// A scenario folder as a user receives it: PatchSetup.exe beside a Patch.zip, in a
// fresh temporary folder that removes itself. The installed stand-in product is put
// back as it was when the scenario ends, whatever the run did to it.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zip_builder.h"

namespace e2e {

// A file of the build tree (a POSIX path) as a Windows path.
std::wstring BuildTreePath(std::wstring path);
// The PatchSetup.exe of this build, as a Windows path.
std::wstring BuiltSetupExe();

// The product's install folder as the registry holds it (32-bit view), without a
// trailing backslash.
std::wstring InstallFolder();

// Keeps the bytes and attributes of the product's files and restores them.
class ProductSnapshot {
 public:
  ProductSnapshot();
  ~ProductSnapshot();
  ProductSnapshot(const ProductSnapshot&) = delete;
  ProductSnapshot& operator=(const ProductSnapshot&) = delete;

 private:
  struct Saved {
    std::wstring path;
    bool existed;
    std::string bytes;
    DWORD attributes;
  };
  std::vector<Saved> saved_;
};

struct PackageFile {
  std::string name;
  std::string data;
};

class Scenario {
 public:
  // commandList is the text of Patch.txt; files are the other members, in order.
  Scenario(const std::string& commandList, const std::vector<PackageFile>& files);
  // Members as given, for packages that are built without holding their data.
  struct RawMembers {
    explicit RawMembers(std::vector<ziptest::Member> m) : members(std::move(m)) {}
    std::vector<ziptest::Member> members;
  };
  Scenario(RawMembers raw, const std::string& commandList);
  const std::wstring& Folder() const { return folder_.Path(); }
  std::wstring operator/(const std::wstring& relative) const { return folder_ / relative; }

 private:
  ProductSnapshot product_;
  testing_support::ScopedTempFolder folder_;
};

// A deflated package member.
ziptest::Member Member(const std::string& name, const std::string& data);

// The command list header for the installed stand-in product, ready for command lines.
std::string CommandListHeader();
// A header that expects a version that is not installed.
std::string ConflictingCommandListHeader();

// A log's lines without their CR LF; a last line without one is marked "<no line end>".
std::vector<std::string> Lines(const std::string& text);

// A support log in its parts: the marked header lines before the first status item, the
// status items and boxes between (exactly the status box's, in the wizard), and the
// result as its last line.
struct SupportLog {
  std::vector<std::string> header;  // "[setup] name: value" lines
  std::string body;                 // with its CR LFs
  std::string result;               // "[result] ...", empty when the log has none
  std::vector<std::string> details;  // the "[detail] ..." lines kept back until the result
  // The value of the header's line "name", or "<none>".
  std::string Field(const std::string& name) const;
};
SupportLog ParseSupportLog(const std::string& text);
// The body of the log at `path`.
std::string LogBody(const std::wstring& path);

// The work folder the wizard computes for this user.
std::wstring WorkFolder();

}  // namespace e2e
