#pragma once
// Questions about files that leave them exactly as they are: what the installation
// would meet at a path, asked without creating, changing or deleting anything. Each
// open is closed at once and asks for no access that writes.

#include <windows.h>

#include <string>

namespace host {

// Whether the file could be deleted now, by an open for delete access that shares
// everything: another process that holds it open without allowing deletion refuses
// it, as it refuses the deletion itself. The open's error code, 0 when it was allowed.
DWORD ProbeDeletion(const std::wstring& path);

// Whether the file could be opened without sharing, by a read-only open that grants
// no sharing: it fails while anyone else has the file open, in any way, as an open
// for appending that grants no sharing does. The open's error code, 0 when allowed.
DWORD ProbeExclusiveOpen(const std::wstring& path);

// How many names the file at the path has (hard links), asked without access to its
// content; 0 when it cannot be opened.
unsigned long CountNames(const std::wstring& path);

// The path in the form Windows resolves it (".", ".." and repeated separators
// folded), upper-cased and without trailing backslashes, so that two spellings of one
// file or folder compare equal. Text only: nothing is looked up.
std::wstring PathKey(const std::wstring& path);
// A name, or a path relative to a folder, upper-cased as PathKey writes the tail of a
// full path, so that two spellings of it compare equal.
std::wstring NameKey(std::wstring name);

}  // namespace host
