/*
 * Opens, renames, hard-links and queries files through functions looked up by name in ntdll. The
 * first use fills one shared table, and the file calls give ERROR_PROC_NOT_FOUND when an entry in
 * it is null. A name that comes with a root folder goes to the system as it stands, while one
 * without a root first passes through NtPathOf. RenameOrLink packs the name into a byte block and
 * hands it to SetInformation. Failing statuses pass through ErrorOf, so callers receive Win32
 * error codes.
 */
#include "host/nt_file.h"

#include <cstring>
#include <vector>

namespace host::nt {

namespace {

using CreateFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                  ULONG, ULONG, ULONG, PVOID, ULONG);
using SetFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using ToErrorFn = ULONG(NTAPI*)(NTSTATUS);
using ToNtFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using FreeFn = VOID(NTAPI*)(PUNICODE_STRING);

struct Api {
  CreateFn create = nullptr;
  SetFn set = nullptr;
  QueryFn query = nullptr;
  ToErrorFn toError = nullptr;
  ToNtFn toNt = nullptr;
  FreeFn free = nullptr;
  // One missing function makes the whole table unusable, so callers test this once instead of
  // testing each pointer before its call.
  bool Complete() const { return create && set && query && toError && toNt && free; }
};

template <typename Fn>
Fn Find(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Api& Ntdll() {
  // A function-local static is initialised once, even when several threads arrive together. If the
  // module is not found, the table stays all null and Complete() is false.
  static const Api api = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    Api a;
    if (!ntdll) return a;
    a.create = Find<CreateFn>(ntdll, "NtCreateFile");
    a.set = Find<SetFn>(ntdll, "NtSetInformationFile");
    a.query = Find<QueryFn>(ntdll, "NtQueryInformationFile");
    a.toError = Find<ToErrorFn>(ntdll, "RtlNtStatusToDosError");
    a.toNt = Find<ToNtFn>(ntdll, "RtlDosPathNameToNtPathName_U");
    a.free = Find<FreeFn>(ntdll, "RtlFreeUnicodeString");
    return a;
  }();
  return api;
}

constexpr ULONG kSynchronousIo = 0x00000020;  // FILE_SYNCHRONOUS_IO_NONALERT

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
std::vector<BYTE> NameInformation(HANDLE root, const std::wstring& name, bool replace) {
  const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  // The structure ends in a variable-length name, so the block is sized by hand: for "ab" it is
  // the offset of FileName plus 4 bytes of text plus 2 for a terminating zero.
  std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  // Counted in bytes without the terminator, so "ab" gives 4.
  info->FileNameLength = bytes;
  std::memcpy(info->FileName, name.data(), bytes);
  return buffer;
}

}  // namespace

DWORD ErrorOf(NTSTATUS status) {
  const Api& api = Ntdll();
  // Tests only the one pointer it needs, so a status can still be translated when another entry of
  // the table is missing.
  const DWORD error = api.toError ? api.toError(status) : ERROR_GEN_FAILURE;
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

std::wstring NtPathOf(const std::wstring& path) {
  const Api& api = Ntdll();
  if (!api.Complete()) return {};
  UNICODE_STRING name{};
  if (!api.toNt(path.c_str(), &name, nullptr, nullptr)) return {};
  std::wstring out(name.Buffer, name.Length / sizeof(wchar_t));
  api.free(&name);
  return out;
}

DWORD OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, ULONG attributes, UniqueFile& opened, PSECURITY_DESCRIPTOR descriptor) {
  // Closed before anything can fail, so each early return leaves the caller with an invalid handle
  // and not with an earlier file.
  opened.Reset();
  const Api& api = Ntdll();
  if (!api.Complete()) return ERROR_PROC_NOT_FOUND;
  const std::wstring full = root ? name : NtPathOf(name);
  if (full.empty()) return root ? ERROR_INVALID_NAME : ERROR_BAD_PATHNAME;
  UNICODE_STRING text{static_cast<USHORT>(full.size() * sizeof(wchar_t)),
                      static_cast<USHORT>(full.size() * sizeof(wchar_t)), const_cast<PWSTR>(full.c_str())};
  OBJECT_ATTRIBUTES object{};
  // The object attributes point at `text`, which points into `full`; both must outlive the create
  // call. Case is ignored, as in ordinary Windows opens.
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, descriptor);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // Synchronous I/O requires SYNCHRONIZE access, so the two are added together and the caller need
  // not ask for either.
  const NTSTATUS status = api.create(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                                     disposition, options | kSynchronousIo, nullptr, 0);
  // Failure statuses have the top bit set and are negative as a signed number; success and
  // informational ones are zero or above.
  if (status < 0) return ErrorOf(status);
  opened.Reset(handle);
  return ERROR_SUCCESS;
}

DWORD RenameOrLink(HANDLE file, HANDLE root, const std::wstring& name, bool replace, bool link) {
  const std::wstring target = root ? name : NtPathOf(name);
  if (target.empty()) return ERROR_BAD_PATHNAME;
  // Both operations read the same block; only the information class passed below decides whether
  // the file is moved or gains a second name.
  std::vector<BYTE> info = NameInformation(root, target, replace);
  return SetInformation(file, info.data(), static_cast<ULONG>(info.size()),
                        link ? kFileLinkInformation : kFileRenameInformation);
}

DWORD SetInformation(HANDLE file, const void* data, ULONG size, ULONG informationClass) {
  const Api& api = Ntdll();
  if (!api.Complete()) return ERROR_PROC_NOT_FOUND;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = api.set(file, &io, const_cast<void*>(data), size, informationClass);
  return status < 0 ? ErrorOf(status) : ERROR_SUCCESS;
}

DWORD QueryInformation(HANDLE file, void* data, ULONG size, ULONG informationClass) {
  const Api& api = Ntdll();
  if (!api.Complete()) return ERROR_PROC_NOT_FOUND;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = api.query(file, &io, data, size, informationClass);
  return status < 0 ? ErrorOf(status) : ERROR_SUCCESS;
}

}  // namespace host::nt
