#pragma once
// Entry names as the installer sees them, and the paths built from them. Kept apart
// from the reader so that the extraction's pre-clean forms exactly the same path that
// the reader writes to.

#include <optional>
#include <string>
#include <string_view>

namespace zip {

// Turns a stored name's bytes into UTF-16. On Windows the host passes the OEM code page
// through the ANSI code page; natively the bytes are taken as code page 437, the
// original PC character set, which is what DOS and Windows tools write by default.
using NameDecoder = std::wstring (*)(std::string_view bytes);
std::wstring DecodeCp437(std::string_view bytes);

// The decoded name with every "/" turned into "\", the form every other step uses.
std::wstring ConvertStoredName(std::string_view bytes, NameDecoder decode);

// A name that stands for a folder: tools that do not set the folder attribute still end
// a folder's name in a separator.
bool NameIsFolder(std::wstring_view name);

// Why a name must never be written or pre-cleaned, each a way for a package to reach
// something else than a file of its own below the destination folder.
enum class NameFault {
  None,
  // A ".." component climbs out of the destination folder.
  ClimbsOut,
  // Windows ends a path at a NUL, so "..<NUL>\x.dll" names the destination's parent;
  // no file name may hold a control character anyway.
  ControlCharacter,
  // "NUL", "CON", "COM1", "LPT1.txt", "CONOUT$" and the like open a device wherever
  // they stand in a path.
  DeviceName,
  // A ":" after the drive prefix names an alternate data stream of another file
  // ("readme.txt:hidden").
  Stream,
};

NameFault CheckEntryName(std::wstring_view name);

// "C:" and the like at the start of a name.
bool IsDrivePrefix(std::wstring_view s);
// A component that Windows opens as a device wherever it stands in a path.
bool IsDeviceName(std::wstring_view part);
inline bool NameMayBeWritten(std::wstring_view name) { return CheckEntryName(name) == NameFault::None; }

// A command's file name as the path below the folder it is joined to, folded as the
// system folds that joined path: "/" read as "\", empty and "." components dropped,
// each ".." taking back the component before it, the last component without its
// trailing dots and blanks, each other one without one trailing dot. It is the one
// place where a name gets those rules before a step that opens or moves relative to a
// held folder, which the system would not fold. nullopt when the joined path would
// lie outside that folder or be the folder itself, or when a component is a device
// name, holds a control character or is left as ".." by those rules ("...") (the system
// would read each as something other than a file below the folder).
std::optional<std::wstring> FoldNameBelowFolder(std::wstring_view name);

// The folder without its trailing backslashes, one backslash, then the name without a
// leading drive prefix and without leading backslashes, so that an absolute name
// ("C:\Windows\x.dll", "\\server\share\x") still lands below the folder.
std::wstring TargetPath(std::wstring_view folder, std::wstring_view name);

}  // namespace zip
