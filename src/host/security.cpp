#include "host/security.h"

#include <aclapi.h>
#include <winternl.h>
#include <sddl.h>

#include <vector>

#include "host/file.h"
#include "host/links.h"
#include "host/probe.h"
#include "host/win_handle.h"

namespace host {

std::vector<BYTE> ProcessTokenSid(TOKEN_INFORMATION_CLASS which) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), which, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  if (!GetTokenInformation(token.Get(), which, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return {};
  // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
  const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                      : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  if (!sid || !IsValidSid(sid)) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

namespace {

std::wstring CurrentUserSid() {
  std::vector<BYTE> sid = ProcessTokenSid(TokenUser);
  if (sid.empty()) ThrowFileError(ERROR_NO_TOKEN);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &text)) ThrowFileError(GetLastError());
  UniqueLocal owner(text);
  return text;
}

bool SameSid(PSID a, const std::vector<BYTE>& b) { return !b.empty() && EqualSid(a, const_cast<BYTE*>(b.data())); }

bool OwnerIsTheRunsOwn(PSID owner) {
  return RunMayTakeOverFolderOwnedBy(owner, ProcessTokenSid(TokenUser), ProcessTokenSid(TokenOwner),
                                     ProcessIsElevated());
}

}  // namespace

bool RunMayTakeOverFolderOwnedBy(PSID owner, const std::vector<BYTE>& user, const std::vector<BYTE>& defaultOwner,
                                 bool elevated) {
  if (!owner || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  if (SameSid(owner, defaultOwner)) return true;
  // Elevated, the user's account is also what the user's unelevated processes run as:
  // a folder that one of them made could be given its rights back by its owner. The run
  // then trusts the user only where its own new folders belong to the user too, because
  // its default owner is no administrators' or system account (the "object creator"
  // policy; Wine, whose files always belong to the user).
  if (!SameSid(owner, user)) return false;
  if (!elevated) return true;
  if (defaultOwner.empty()) return false;
  const PSID ownDefault = const_cast<BYTE*>(defaultOwner.data());
  return !IsWellKnownSid(ownDefault, WinLocalSystemSid) && !IsWellKnownSid(ownDefault, WinBuiltinAdministratorsSid);
}

namespace {

void CreateMissingParents(const std::wstring& path) {
  for (size_t i = path.find(L'\\'); i != std::wstring::npos && i + 1 < path.size(); i = path.find(L'\\', i + 1)) {
    const std::wstring part = path.substr(0, i);
    if (part.empty() || part.back() == L':' || part.back() == L'\\') continue;
    if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(part.c_str(), nullptr);
  }
}

// What a DACL hands down to a new child, as the child's own inherited entries (generic
// rights mapped for the entries that apply to the child itself): a file takes the
// object-inherit entries; a folder takes the container-inherit ones, which it hands on
// unless they say not to, and keeps the object-inherit ones as inherit-only, for the
// files inside it. Empty when nothing is handed down.
std::vector<BYTE> HandedDown(PACL dacl, bool toFolder) {
  if (!dacl) return {};
  std::vector<BYTE> acl(sizeof(ACL) + 2 * dacl->AclSize, 0);
  auto* list = reinterpret_cast<PACL>(acl.data());
  if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION)) return {};
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  bool any = false;
  const auto add = [&](const ACE_HEADER* ace, DWORD mask, BYTE flags) {
    const PSID sid = const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    const BOOL added = ace->AceType == ACCESS_ALLOWED_ACE_TYPE
                           ? AddAccessAllowedAceEx(list, ACL_REVISION, flags | INHERITED_ACE, mask, sid)
                           : AddAccessDeniedAceEx(list, ACL_REVISION, flags | INHERITED_ACE, mask, sid);
    any = any || added;
  };
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    const BYTE flags = ace->AceFlags;
    const DWORD original = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
    DWORD mapped = original;
    MapGenericMask(&mapped, &mapping);
    const bool object = flags & OBJECT_INHERIT_ACE, container = flags & CONTAINER_INHERIT_ACE;
    const bool propagate = !(flags & NO_PROPAGATE_INHERIT_ACE);
    if (!toFolder) {
      if (object) add(ace, mapped, 0);
      continue;
    }
    if (container) add(ace, mapped, 0);
    const BYTE onward = static_cast<BYTE>(flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    // What the folder hands on, unmapped as it came, so that each child maps it itself.
    if (propagate && (object || container)) add(ace, original, static_cast<BYTE>(onward | INHERIT_ONLY_ACE));
  }
  if (!any) return {};
  return acl;
}

// A folder's DACL, read through its handle; empty when it cannot be read.
std::vector<BYTE> DaclOf(HANDLE folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return {};
  UniqueLocal owner(descriptor);
  if (!dacl) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(dacl);
  return std::vector<BYTE>(bytes, bytes + dacl->AclSize);
}

// Unprotected, holding exactly what the parent hands down (HandedDown), each entry
// marked as inherited: what Windows gives an item that inherits everything. Stored
// through the handle as it is: SetSecurityInfo would look the parent up again by its
// path for every item (Wine opens it by name and merges its entries in once more, at
// several times the cost of the store itself). A file left with no entry at all would
// be one nobody can open. Wine keeps a file's rights as Unix permission bits, from
// which it also derives the read-only bit: the attributes the item had are put back
// through the same handle.
DWORD SetInherited(HANDLE item, std::vector<BYTE>& acl) {
  const auto lastError = [] {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error;
  };
  FILE_BASIC_INFO before{};
  const bool known = GetFileInformationByHandleEx(item, FileBasicInfo, &before, sizeof before);
  SECURITY_DESCRIPTOR descriptor{};
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED))
    return lastError();
  constexpr SECURITY_INFORMATION kWhat = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
  if (!SetKernelObjectSecurity(item, kWhat, &descriptor)) return lastError();
  FILE_BASIC_INFO after{};
  if (known && GetFileInformationByHandleEx(item, FileBasicInfo, &after, sizeof after) &&
      after.FileAttributes != before.FileAttributes) {
    FILE_BASIC_INFO attributes{};
    attributes.FileAttributes = before.FileAttributes;
    SetFileInformationByHandle(item, FileBasicInfo, &attributes, sizeof attributes);
  }
  return ERROR_SUCCESS;
}

// Every child of a moved folder, each through its own handle opened relative to its
// parent's, takes what its parent now hands down. A child that is a link, or that an
// open resolved to somewhere else, is left as it is and not entered.
DWORD InheritBelow(HANDLE folder, const std::wstring& path, const std::wstring& finalPath, std::vector<BYTE>& acl) {
  for (const std::wstring& name : NamesIn(folder)) {
    UniqueFile child;
    constexpr ULONG kOpenForBackup = 0x00004000, kOpenReparsePoint = 0x00200000;
    DWORD error = OpenForAttributes(folder, name,
                                    READ_CONTROL | WRITE_DAC | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    kOpenForBackup | kOpenReparsePoint, child);
    if (error != ERROR_SUCCESS) return error;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(child.Get(), FileBasicInfo, &basic, sizeof basic)) return GetLastError();
    const std::wstring childPath = path + L"\\" + name;
    std::wstring childFinal;
    try {
      childFinal = FinalPathOf(child.Get(), childPath);
    } catch (const CFileException& e) {
      return e.OsError();
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !FinalPathIsInside(childFinal, finalPath)) continue;
    const bool isFolder = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    std::vector<BYTE> own = HandedDown(reinterpret_cast<PACL>(acl.data()), isFolder);
    if (own.empty()) continue;
    if ((error = SetInherited(child.Get(), own)) != ERROR_SUCCESS) return error;
    if (isFolder && (error = InheritBelow(child.Get(), childPath, childFinal, own)) != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool ProcessIsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

std::wstring RunFolderSddl() {
  // Protected (P), so that nothing of the user's own temporary folder is inherited; OICI
  // hands the same entries to every file and folder created inside.
  if (ProcessIsElevated()) return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  return L"D:P(A;OICI;FA;;;" + CurrentUserSid() + L")";
}

DWORD CreateRunFile(const CDestinationFolder& folder, const std::wstring& name, ACCESS_MASK access, DWORD attributes,
                    CHeldItem& item) {
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + CurrentUserSid() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : error;
  }
  UniqueLocal owned(descriptor);
  return folder.Create(name, access, attributes, item, descriptor);
}

DWORD CreateRunSubfolder(CDestinationFolders& folders, const CDestinationFolder& parent, const std::wstring& name,
                         const CDestinationFolder*& made) {
  made = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RunFolderSddl().c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : error;
  }
  UniqueLocal owned(descriptor);
  return folders.CreateBelow(parent, name, FILE_ATTRIBUTE_HIDDEN, descriptor, made);
}

bool OwnedByTheRunsOwn(HANDLE item) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  if (GetSecurityInfo(item, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &read) !=
      ERROR_SUCCESS)
    return false;
  UniqueLocal ownedRead(read);
  return OwnerIsTheRunsOwn(owner);
}

UniqueFile CreateRunFolder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RunFolderSddl().c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    ThrowFileError(GetLastError(), path);
  UniqueLocal owner(descriptor);
  CreateMissingParents(path);

  // CreateDirectoryW and a later CreateFileW would leave a moment in which another
  // process could delete the new folder (the user may delete in the user's own temp
  // folder whatever the child's DACL says) and put its own in its place.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using CreateFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
  using ToNtFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
  using FreeFn = VOID(NTAPI*)(PUNICODE_STRING);
  using ErrorFn = ULONG(NTAPI*)(NTSTATUS);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  auto toNt = reinterpret_cast<ToNtFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
  auto free = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
  auto toError = reinterpret_cast<ErrorFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!create || !toNt || !free || !toError) ThrowFileError(ERROR_PROC_NOT_FOUND, path);
  UNICODE_STRING name{};
  if (!toNt(path.c_str(), &name, nullptr, nullptr)) ThrowFileError(ERROR_BAD_PATHNAME, path);
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, nullptr, descriptor);
  IO_STATUS_BLOCK io{};
  HANDLE folder = nullptr;
  const NTSTATUS status =
      create(&folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, &object, &io, nullptr,
             FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
             FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  free(&name);
  if (status < 0) ThrowFileError(toError(status), path);
  return UniqueFile(folder);
}

namespace {

// The folder opened as the takeover holds it, its owner checked.
UniqueFile OpenFolderToTakeOver(const std::wstring& path) {
  UniqueFile folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC |
                                                  SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) ThrowFileError(GetLastError(), path);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  const DWORD readError =
      GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &read);
  UniqueLocal ownedRead(read);
  if (readError != ERROR_SUCCESS) ThrowFileError(readError, path);
  if (!OwnerIsTheRunsOwn(owner)) ThrowFileError(ERROR_ACCESS_DENIED, path);
  return folder;
}

}  // namespace

void CheckRunFolderTakeOver(const std::wstring& path) { OpenFolderToTakeOver(path); }

UniqueFile TakeOverRunFolder(const std::wstring& path) {
  UniqueFile folder = OpenFolderToTakeOver(path);
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RunFolderSddl().c_str(), SDDL_REVISION_1, &wanted, nullptr))
    ThrowFileError(GetLastError(), path);
  UniqueLocal ownedWanted(wanted);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted)) ThrowFileError(GetLastError(), path);
  const DWORD setError = SetSecurityInfo(folder.Get(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
  if (setError != ERROR_SUCCESS) ThrowFileError(setError, path);
  return folder;
}

DWORD CFolderRights::Inherit(const CDestinationFolder& folder, HANDLE item, const std::wstring& path) {
  auto known = dacls_.find(folder.FinalPath());
  if (known == dacls_.end()) known = dacls_.emplace(folder.FinalPath(), DaclOf(folder.Handle())).first;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(item, FileBasicInfo, &basic, sizeof basic)) return GetLastError();
  const bool isFolder = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  std::vector<BYTE>& parent = known->second;
  // A folder that hands nothing down would leave the item readable by nobody, the
  // product included: it keeps the rights it came with then, which only the run's own
  // account holds.
  std::vector<BYTE> own = HandedDown(parent.empty() ? nullptr : reinterpret_cast<PACL>(parent.data()), isFolder);
  if (own.empty()) return ERROR_SUCCESS;
  if (const DWORD error = SetInherited(item, own)) return error;
  if (!isFolder) return ERROR_SUCCESS;
  // A folder keeps the work folder's protected rights below it unless every child is
  // reset too: Windows propagates only what a call by name asks it to.
  try {
    return InheritBelow(item, path, FinalPathOf(item, path), own);
  } catch (const CFileException& e) {
    return e.OsError();
  }
}

void TrustOnlyAdministratorRedirections() {
  // ProcessRedirectionTrustPolicy and its flags, from systems newer than the headers.
  constexpr int kRedirectionTrustPolicy = 16;
  struct RedirectionTrustPolicy {
    DWORD flags;  // bit 0: enforce
  };
  using SetPolicy = BOOL(WINAPI*)(int, PVOID, SIZE_T);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel32 ? reinterpret_cast<SetPolicy>(
                            reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessMitigationPolicy")))
                      : nullptr;
  if (!set) return;
  RedirectionTrustPolicy policy{1};
  set(kRedirectionTrustPolicy, &policy, sizeof policy);  // refused before Windows 10 2004: go on without it
}

}  // namespace host
