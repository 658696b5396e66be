#include "host/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "host/file.h"
#include "host/win_handle.h"

namespace host {

namespace {

std::wstring CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) ThrowFileError(GetLastError());
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : sizeof(TOKEN_USER));
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
    ThrowFileError(GetLastError());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    ThrowFileError(GetLastError());
  UniqueLocal owner(text);
  return text;
}

void CreateMissingParents(const std::wstring& path) {
  for (size_t i = path.find(L'\\'); i != std::wstring::npos && i + 1 < path.size(); i = path.find(L'\\', i + 1)) {
    const std::wstring part = path.substr(0, i);
    if (part.empty() || part.back() == L':' || part.back() == L'\\') continue;
    if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(part.c_str(), nullptr);
  }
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

void CreateRunFolder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RunFolderSddl().c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    ThrowFileError(GetLastError(), path);
  UniqueLocal owner(descriptor);
  CreateMissingParents(path);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  if (!CreateDirectoryW(path.c_str(), &attributes)) ThrowFileError(GetLastError(), path);
}

DWORD InheritDaclFromFolder(const std::wstring& path) {
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return GetLastError();
  std::wstring name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &empty, nullptr);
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
