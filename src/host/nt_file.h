#pragma once
// The native file calls that work relative to an open folder: the import libraries of
// the toolchain lack some of them, so they are looked up in ntdll once. For host's own
// use; nothing above host sees an NT status.

#include <windows.h>
#include <winternl.h>

#include <string>

#include "host/win_handle.h"

namespace host::nt {

// FILE_INFORMATION_CLASS values beyond what the headers give.
inline constexpr ULONG kFileBasicInformation = 4;
inline constexpr ULONG kFileRenameInformation = 10;
inline constexpr ULONG kFileLinkInformation = 11;
inline constexpr ULONG kFileDispositionInformation = 13;
inline constexpr ULONG kFileAttributeTagInformation = 35;
inline constexpr ULONG kFileDispositionInformationEx = 64;

// The system's error code for a status; a failure that maps to 0 is still a failure.
DWORD ErrorOf(NTSTATUS status);

// Opens or creates `name` relative to the open folder `root` (a path of its own when
// `root` is null). `options` are the NT create options; synchronous I/O is always
// added. On failure the handle is invalid and the system's error code is returned.
DWORD OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, ULONG attributes, UniqueFile& opened, PSECURITY_DESCRIPTOR descriptor = nullptr);

// Renames (link = false) or hard-links (link = true) the open file to `name` relative
// to the open folder `root`; a full path when `root` is null. 0 or the error code.
DWORD RenameOrLink(HANDLE file, HANDLE root, const std::wstring& name, bool replace, bool link);

// Sets or reads information through a handle: 0 or the error code.
DWORD SetInformation(HANDLE file, const void* data, ULONG size, ULONG informationClass);
DWORD QueryInformation(HANDLE file, void* data, ULONG size, ULONG informationClass);

// The NT form of a full Windows path ("\??\C:\..."), empty when it has none.
std::wstring NtPathOf(const std::wstring& path);

}  // namespace host::nt
