#include "host/destination.h"

#include <aclapi.h>

#include <cstring>
#include <vector>

#include "host/links.h"
#include "host/nt_file.h"
#include "host/probe.h"
#include "host/system.h"

namespace host {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// NT create options.
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kOpenForBackup = 0x00004000;
constexpr ULONG kOpenReparsePoint = 0x00200000;
// NT create dispositions.
constexpr ULONG kOpen = 1;
constexpr ULONG kCreate = 2;

// A folder is held so that a Windows process cannot rename it away meanwhile (no delete
// sharing), and so that it can be listed and serve as the root of relative opens.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct AttributeTag {
  ULONG attributes;
  ULONG tag;
};

// One component below `folder`: the names may differ (8.3 names, letter case), the
// depth may not.
bool DirectlyInside(const std::wstring& child, const std::wstring& folder) {
  if (!FinalPathIsInside(child, folder)) return false;
  std::wstring base = folder;
  while (base.size() > 1 && base.back() == L'\\') base.pop_back();
  return child.find(L'\\', base.size() + 1) == std::wstring::npos;
}

// Whether the open item is the one called `name` in its folder, by its final path's
// last component or by its short name: a link to another item of the same folder (a
// sibling) passes the depth check, and only the name shows that it was followed.
bool NamedAs(HANDLE item, const std::wstring& finalPath, const std::wstring& name) {
  const std::wstring last = finalPath.substr(finalPath.find_last_of(L'\\') + 1);
  const auto same = [&name](const wchar_t* text, size_t length) {
    return CompareStringOrdinal(text, static_cast<int>(length), name.data(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
  };
  if (same(last.data(), last.size())) return true;
  struct {
    ULONG length;
    wchar_t name[16];
  } shortName{};
  constexpr ULONG kFileAlternateNameInformation = 21;
  return nt::QueryInformation(item, &shortName, sizeof shortName, kFileAlternateNameInformation) == ERROR_SUCCESS &&
         shortName.length > 0 && shortName.length <= sizeof shortName.name &&
         same(shortName.name, shortName.length / sizeof(wchar_t));
}

// Directly inside `folder`, under the name it was asked for (8.3 names and letter case
// may differ).
bool IsTheOneIn(HANDLE item, const std::wstring& finalPath, const std::wstring& folder, const std::wstring& name) {
  return DirectlyInside(finalPath, folder) && NamedAs(item, finalPath, name);
}

bool IsTrustedInstaller(PSID sid) {
  // NT SERVICE\TrustedInstaller.
  static const DWORD kTrustedInstaller[] = {956008885, 3418522649, 1831038044, 1853292631, 2271478464};
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (count != 6 || std::memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof nt) != 0 ||
      *GetSidSubAuthority(sid, 0) != SECURITY_SERVICE_ID_BASE_RID)
    return false;
  for (DWORD i = 0; i < 5; ++i)
    if (*GetSidSubAuthority(sid, i + 1) != kTrustedInstaller[i]) return false;
  return true;
}

LinkOwner OwnerKind(PSID owner) {
  if (!owner || !IsValidSid(owner)) return LinkOwner::Unreadable;
  if (IsWellKnownSid(owner, WinLocalSystemSid)) return LinkOwner::System;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return LinkOwner::Administrators;
  if (IsTrustedInstaller(owner)) return LinkOwner::TrustedInstaller;
  return LinkOwner::User;
}

// The link's own owner and DACL, read together through its handle.
struct LinkSecurity {
  LinkOwner owner = LinkOwner::Unreadable;
  LinkDacl dacl = LinkDacl::Unreadable;
};
LinkSecurity SecurityOf(HANDLE link) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  UniqueLocal release(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return {OwnerKind(owner), LinkDacl::Unreadable};
  return {OwnerKind(owner), ClassifyLinkDacl((control & SE_DACL_PRESENT) != 0 && dacl, dacl)};
}

// Where the system's own path text of a folder begins below its root: "C:\",
// "\\server\share\", "\\?\C:\".
size_t RootLength(const std::wstring& full) {
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0 || (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\?\\", 0) != 0 &&
                                               full.rfind(L"\\\\.\\", 0) != 0)) {
    const size_t serverStart = full.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 8 : 2;
    const size_t server = full.find(L'\\', serverStart);
    if (server == std::wstring::npos) return full.size();
    const size_t share = full.find(L'\\', server + 1);
    return share == std::wstring::npos ? full.size() : share + 1;
  }
  const size_t prefix = (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) ? 4 : 0;
  const size_t cut = full.find(L'\\', prefix);
  return cut == std::wstring::npos ? full.size() : cut + 1;
}

std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full = FullPath(path);
  const size_t root = RootLength(full);
  while (full.size() > root && full.back() == L'\\') full.pop_back();
  return full;
}

// A folder missing on the way is reported as the system reports a move into it.
DWORD AsFolderError(DWORD error) {
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY) ? ERROR_PATH_NOT_FOUND : error;
}

// One folder below `parent`, reached through `name` relative to its handle, checked.
std::unique_ptr<CDestinationFolder> OpenBelow(const CDestinationFolder& parent, const std::wstring& name,
                                              const std::wstring& path) {
  UniqueFile folder;
  DWORD error = nt::OpenRelative(parent.Handle(), name, kFolderAccess, kFolderShare, kOpen,
                                 kDirectoryFile | kOpenForBackup | kOpenReparsePoint, 0, folder);
  if (error != ERROR_SUCCESS) ThrowFileError(AsFolderError(error), path);
  AttributeTag tag{};
  if (nt::QueryInformation(folder.Get(), &tag, sizeof tag, nt::kFileAttributeTagInformation) == ERROR_SUCCESS &&
      (tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Windows opened the reparse point itself.
    if (IsReparseTagNameSurrogate(tag.tag)) {
      const LinkKind kind = tag.tag != IO_REPARSE_TAG_MOUNT_POINT ? LinkKind::SymbolicLink
                           : MountPointNamesVolume(folder.Get()) ? LinkKind::MountPoint
                                                                  : LinkKind::Junction;
      const LinkSecurity security = SecurityOf(folder.Get());
      if (!LinkIsTrusted(kind, security.owner, security.dacl)) ThrowFileError(ERROR_ACCESS_DENIED, path);
    }
    // Trusted, or no link at all (cloud files, deduplication): opened once more,
    // followed this time, relative to the same parent, while the reparse point itself is
    // still held without delete sharing, so that nothing else can stand at its name.
    UniqueFile followed;
    error = nt::OpenRelative(parent.Handle(), name, kFolderAccess, kFolderShare, kOpen, kDirectoryFile | kOpenForBackup,
                             0, followed);
    if (error != ERROR_SUCCESS) ThrowFileError(AsFolderError(error), path);
    std::wstring final = FinalPathOf(followed.Get(), path);
    if (IsReparseTagNameSurrogate(tag.tag) || IsTheOneIn(followed.Get(), final, parent.FinalPath(), name))
      return std::make_unique<CDestinationFolder>(std::move(followed), path, std::move(final));
    ThrowFileError(ERROR_ACCESS_DENIED, path);
  }
  std::wstring final = FinalPathOf(folder.Get(), path);
  // An open that resolved a link to somewhere else (Wine's, for every symbolic link,
  // even when asked for the link itself) shows only in the final path; the link's owner
  // cannot be read then.
  if (!IsTheOneIn(folder.Get(), final, parent.FinalPath(), name) &&
      !LinkIsTrusted(LinkKind::SymbolicLink, LinkOwner::Unreadable, LinkDacl::Unreadable))
    ThrowFileError(ERROR_ACCESS_DENIED, path);
  return std::make_unique<CDestinationFolder>(std::move(folder), path, std::move(final));
}

std::unique_ptr<CDestinationFolder> OpenRoot(const std::wstring& root) {
  // The root is whatever folder the system gives the drive: a substituted or mapped
  // drive's root is the folder it stands for.
  UniqueFile folder;
  const DWORD error =
      nt::OpenRelative(nullptr, root, kFolderAccess, kShareAll, kOpen, kDirectoryFile | kOpenForBackup, 0, folder);
  if (error != ERROR_SUCCESS) ThrowFileError(AsFolderError(error), root);
  std::wstring final = FinalPathOf(folder.Get(), root);
  return std::make_unique<CDestinationFolder>(std::move(folder), root, std::move(final));
}

}  // namespace

bool LinkIsTrusted(LinkKind kind, LinkOwner owner, LinkDacl dacl) {
  if (kind == LinkKind::MountPoint) return true;
  const bool machineOwner =
      owner == LinkOwner::System || owner == LinkOwner::Administrators || owner == LinkOwner::TrustedInstaller;
  return machineOwner && dacl == LinkDacl::MachineOnly;
}

CFileStatus CHeldItem::Status() const {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle_.Get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle_.Get(), FileStandardInfo, &standard, sizeof standard))
    ThrowFileError(GetLastError(), path_);
  const auto time = [](const LARGE_INTEGER& t) {
    return FILETIME{t.LowPart, static_cast<DWORD>(t.HighPart)};
  };
  CFileStatus status;
  status.attribute = static_cast<BYTE>(basic.FileAttributes & 0xFF);
  status.created = time(basic.CreationTime);
  status.modified = time(basic.LastWriteTime);
  status.accessed = time(basic.LastAccessTime);
  status.size = static_cast<ULONGLONG>(standard.EndOfFile.QuadPart);
  return status;
}

void CHeldItem::SetStatus(const CFileStatus& status) const {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  const auto time = [](const std::optional<FILETIME>& t) {
    LARGE_INTEGER v{};
    if (t) {
      v.LowPart = t->dwLowDateTime;
      v.HighPart = static_cast<LONG>(t->dwHighDateTime);
    }
    return v;
  };
  if (status.modified) {
    basic.CreationTime = time(status.created);
    basic.LastAccessTime = time(status.accessed);
    basic.LastWriteTime = time(status.modified);
  }
  basic.FileAttributes = status.attribute == 0 ? FILE_ATTRIBUTE_NORMAL : status.attribute;
  if (!SetFileInformationByHandle(handle_.Get(), FileBasicInfo, &basic, sizeof basic))
    ThrowFileError(GetLastError(), path_);
}

void CHeldItem::ClearReadOnly() const {
  CFileStatus now = Status();
  CFileStatus cleared;
  cleared.attribute = now.attribute & static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
  SetStatus(cleared);
}

void CHeldItem::Delete() const {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(handle_.Get(), FileDispositionInfo, &disposition, sizeof disposition))
    ThrowFileError(GetLastError(), path_);
}

ULONG CHeldItem::LinkCount() const {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle_.Get(), FileStandardInfo, &standard, sizeof standard))
    ThrowFileError(GetLastError(), path_);
  return standard.NumberOfLinks;
}

void CHeldItem::RemoveName(ULONG namesOfOurs) const {
  if (const DWORD error = RemoveNameOf(handle_.Get(), handle_.Get(), namesOfOurs)) ThrowFileError(error, path_);
}

DWORD RemoveNameOf(HANDLE attributes, HANDLE removable, ULONG namesOfOurs) {
  const auto lastError = [] {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error;
  };
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(attributes, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(attributes, FileStandardInfo, &standard, sizeof standard))
    return lastError();
  const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool shared = !standard.Directory && standard.NumberOfLinks > namesOfOurs;
  if (shared) {
    // Windows 10 1809 and later remove the name at once and leave the bit alone; the
    // systems before, and Wine, do not know the class.
    constexpr ULONG kDelete = 0x1, kPosixSemantics = 0x2, kIgnoreReadOnly = 0x10;
    const ULONG flags = kDelete | kPosixSemantics | kIgnoreReadOnly;
    if (nt::SetInformation(removable, &flags, sizeof flags, nt::kFileDispositionInformationEx) == ERROR_SUCCESS)
      return ERROR_SUCCESS;
  }
  const auto setAttributes = [&](ULONG value) {
    FILE_BASIC_INFO only{};  // times of 0 stay as they are
    only.FileAttributes = value == 0 ? FILE_ATTRIBUTE_NORMAL : value;
    return SetFileInformationByHandle(attributes, FileBasicInfo, &only, sizeof only) != FALSE;
  };
  if (readOnly && !setAttributes(basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY)) return lastError();
  FILE_DISPOSITION_INFO disposition{TRUE};
  DWORD error = SetFileInformationByHandle(removable, FileDispositionInfo, &disposition, sizeof disposition)
                    ? static_cast<DWORD>(ERROR_SUCCESS)
                    : lastError();
  if (readOnly && shared && !setAttributes(basic.FileAttributes)) {
    // The other name would keep the cleared bit: the removal is taken back rather than
    // leave it so, and the command fails.
    const DWORD restoreError = lastError();
    FILE_DISPOSITION_INFO keep{FALSE};
    SetFileInformationByHandle(removable, FileDispositionInfo, &keep, sizeof keep);
    error = restoreError;
  }
  return error;
}

LinkDacl ClassifyLinkDacl(bool present, const ACL* dacl) {
  // No DACL: everyone may do everything.
  if (!present || !dacl) return LinkDacl::OthersMayChange;
  constexpr ACCESS_MASK kChanges = DELETE | WRITE_DAC | WRITE_OWNER | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                   FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | GENERIC_WRITE |
                                   GENERIC_ALL | MAXIMUM_ALLOWED;
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(const_cast<ACL*>(dacl), &size, sizeof size, AclSizeInformation)) return LinkDacl::Unreadable;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &raw)) return LinkDacl::Unreadable;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if (!(allowed->Mask & kChanges)) break;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (!IsValidSid(sid)) return LinkDacl::Unreadable;
        if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
            IsTrustedInstaller(sid))
          break;
        return LinkDacl::OthersMayChange;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        // Not made for files; what they allow is not worth working out.
        return LinkDacl::OthersMayChange;
      default:
        // Denials only take away; audits and labels allow nothing.
        break;
    }
  }
  return LinkDacl::MachineOnly;
}

FileIdentity IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return {};
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
}

FileIdentity IdentityOnVolume(HANDLE file, DWORD volume) {
  constexpr ULONG kFileInternalInformation = 6;
  LARGE_INTEGER number{};
  if (nt::QueryInformation(file, &number, sizeof number, kFileInternalInformation) != ERROR_SUCCESS) return {};
  return {volume, static_cast<DWORD>(number.HighPart), number.LowPart, true};
}

CDestinationFolder::CDestinationFolder(UniqueFile handle, std::wstring path, std::wstring finalPath)
    : handle_(std::move(handle)), path_(std::move(path)), final_(std::move(finalPath)), own_(IdentityOf(handle_.Get())) {}

FileIdentity CDestinationFolder::IdentityHere(HANDLE item) const {
  return own_.known ? IdentityOnVolume(item, own_.volume) : IdentityOf(item);
}

DWORD CHeldItem::CutTo(ULONGLONG length) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(handle_.Get(), FileEndOfFileInfo, &end, sizeof end)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
}

DWORD CHeldItem::Flush() const {
  if (FlushFileBuffers(handle_.Get())) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
}

bool CHeldItem::IsFolder() const {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(handle_.Get(), FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring CDestinationFolder::PathOf(const std::wstring& name) const {
  return (path_.empty() || path_.back() == L'\\') ? path_ + name : path_ + L"\\" + name;
}

DWORD OpenForAttributes(HANDLE root, const std::wstring& name, ACCESS_MASK access, DWORD share, ULONG options,
                        UniqueFile& opened) {
  DWORD error = nt::OpenRelative(root, name, access | FILE_READ_ATTRIBUTES, share, 1 /* open */, options, 0, opened);
  // Wine refuses FILE_WRITE_ATTRIBUTES on a read-only file, which Windows grants, and
  // then lets a handle without it change the attributes.
  if (error == ERROR_ACCESS_DENIED && (access & FILE_WRITE_ATTRIBUTES))
    error = nt::OpenRelative(root, name, (access & ~FILE_WRITE_ATTRIBUTES) | FILE_READ_ATTRIBUTES, share, 1, options, 0,
                             opened);
  return error;
}

DWORD CDestinationFolder::Checked(UniqueFile opened, const std::wstring& name, CHeldItem& item) const {
  try {
    if (!IsTheOneIn(opened.Get(), FinalPathOf(opened.Get(), PathOf(name)), final_, name)) return ERROR_ACCESS_DENIED;
  } catch (const CFileException& e) {
    return e.OsError();
  }
  item = CHeldItem(std::move(opened), PathOf(name));
  return ERROR_SUCCESS;
}

DWORD CDestinationFolder::Open(const std::wstring& name, ACCESS_MASK access, DWORD share, CHeldItem& item) const {
  UniqueFile opened;
  const DWORD error = OpenForAttributes(handle_.Get(), name, access, share, kOpenForBackup | kOpenReparsePoint, opened);
  if (error != ERROR_SUCCESS) return error;
  return Checked(std::move(opened), name, item);
}

DWORD CDestinationFolder::Create(const std::wstring& name, ACCESS_MASK access, DWORD attributes, CHeldItem& item,
                                 PSECURITY_DESCRIPTOR descriptor) const {
  UniqueFile created;
  const DWORD error = nt::OpenRelative(handle_.Get(), name, access | FILE_READ_ATTRIBUTES, 0, kCreate,
                                       kNonDirectoryFile, attributes, created, descriptor);
  if (error != ERROR_SUCCESS) return error;
  item = CHeldItem(std::move(created), PathOf(name));
  return ERROR_SUCCESS;
}

DWORD CDestinationFolder::OpenForAppending(const std::wstring& name, CHeldItem& item) const {
  UniqueFile opened;
  constexpr ACCESS_MASK kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  constexpr ULONG kOptions = kNonDirectoryFile | kOpenReparsePoint;
  DWORD error = nt::OpenRelative(handle_.Get(), name, kAccess, 0, kOpen, kOptions, 0, opened);
  // Created only where nothing stands, not even a link that leads nowhere.
  if (error == ERROR_FILE_NOT_FOUND)
    error = nt::OpenRelative(handle_.Get(), name, kAccess, 0, kCreate, kOptions, FILE_ATTRIBUTE_NORMAL, opened);
  if (error != ERROR_SUCCESS) return error;
  return Checked(std::move(opened), name, item);
}

bool CDestinationFolder::Holds(HANDLE file, const std::wstring& name) const {
  UniqueFile now;
  if (nt::OpenRelative(handle_.Get(), name, FILE_READ_ATTRIBUTES, kShareAll, kOpen, kOpenForBackup | kOpenReparsePoint,
                       0, now) != ERROR_SUCCESS)
    return false;
  if (!stableIdentities_) {
    wchar_t system[MAX_PATH + 1] = {};
    // FAT numbers a file by its directory entry, which a move gives it anew.
    stableIdentities_ = !(GetVolumeInformationByHandleW(handle_.Get(), nullptr, 0, nullptr, nullptr, nullptr, system,
                                                        MAX_PATH + 1) &&
                          (CompareStringOrdinal(system, -1, L"FAT", -1, TRUE) == CSTR_EQUAL ||
                           CompareStringOrdinal(system, -1, L"FAT32", -1, TRUE) == CSTR_EQUAL ||
                           CompareStringOrdinal(system, -1, L"exFAT", -1, TRUE) == CSTR_EQUAL));
  }
  if (*stableIdentities_) return IdentityHere(now.Get()) == IdentityHere(file);
  try {
    return SameFinalPath(FinalPathOf(now.Get(), PathOf(name)), FinalPathOf(file, PathOf(name)));
  } catch (const CFileException&) {
    return false;
  }
}

// A rename or link relative to this folder goes through its handle on Windows; Wine
// takes the folder's path instead, which another process can have swapped for a link to
// anywhere since the folder was held. Either way the name must hold the file now.
DWORD CDestinationFolder::MoveHere(HANDLE file, const std::wstring& name) const {
  const DWORD error = nt::RenameOrLink(file, handle_.Get(), name, false, false);
  if (error != ERROR_SUCCESS) return error;
  return Holds(file, name) ? ERROR_SUCCESS : kMoveLandedElsewhere;
}

DWORD CDestinationFolder::ReplaceHere(HANDLE file, const std::wstring& name) const {
  const DWORD error = nt::RenameOrLink(file, handle_.Get(), name, true, false);
  if (error != ERROR_SUCCESS) return error;
  return Holds(file, name) ? ERROR_SUCCESS : kMoveLandedElsewhere;
}

DWORD CDestinationFolder::LinkHere(HANDLE file, const std::wstring& name) const {
  const DWORD error = nt::RenameOrLink(file, handle_.Get(), name, false, true);
  if (error != ERROR_SUCCESS) return error;
  return Holds(file, name) ? ERROR_SUCCESS : kMoveLandedElsewhere;
}

std::vector<ItemThatStays> CDestinationFolder::RemoveTree(const std::wstring& name) const {
  return RemoveTreeBelow(handle_.Get(), final_, name, PathOf(name));
}

std::vector<std::wstring> CDestinationFolder::Names() const { return NamesIn(handle_.Get()); }

std::vector<std::wstring> NamesIn(HANDLE folder) {
  std::vector<std::wstring> names;
  std::vector<BYTE> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    kind = FileFullDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

const CDestinationFolder& CDestinationFolders::Hold(const std::wstring& path) {
  const std::wstring full = FullPathOf(path);
  if (auto known = held_.find(PathKey(full)); known != held_.end()) return *known->second;
  const size_t rootLength = RootLength(full);
  const std::wstring root = full.substr(0, rootLength);
  const CDestinationFolder* parent = nullptr;
  if (auto known = held_.find(PathKey(root)); known != held_.end()) {
    parent = known->second.get();
  } else {
    auto opened = OpenRoot(root);
    parent = opened.get();
    held_.emplace(PathKey(root), std::move(opened));
  }
  for (size_t at = rootLength; at < full.size();) {
    size_t next = full.find(L'\\', at);
    if (next == std::wstring::npos) next = full.size();
    if (next > at) {
      const std::wstring prefix = full.substr(0, next);
      const std::wstring key = PathKey(prefix);
      auto known = held_.find(key);
      if (known == held_.end()) known = held_.emplace(key, OpenBelow(*parent, full.substr(at, next - at), prefix)).first;
      parent = known->second.get();
    }
    at = next + 1;
  }
  return *parent;
}

DWORD CDestinationFolders::CreateBelow(const CDestinationFolder& parent, const std::wstring& name, DWORD attributes,
                                       PSECURITY_DESCRIPTOR descriptor, const CDestinationFolder*& made) {
  made = nullptr;
  const std::wstring path = parent.PathOf(name);
  UniqueFile folder;
  DWORD error = nt::OpenRelative(parent.Handle(), name, kFolderAccess, kFolderShare, kCreate,
                                 kDirectoryFile | kOpenForBackup, attributes, folder, descriptor);
  if (error != ERROR_SUCCESS) return error;
  std::wstring final;
  try {
    final = FinalPathOf(folder.Get(), path);
  } catch (const CFileException& e) {
    return e.OsError();
  }
  if (!IsTheOneIn(folder.Get(), final, parent.FinalPath(), name)) return ERROR_ACCESS_DENIED;
  auto& slot = held_[PathKey(FullPathOf(path))];
  slot = std::make_unique<CDestinationFolder>(std::move(folder), path, std::move(final));
  made = slot.get();
  return ERROR_SUCCESS;
}

void CDestinationFolders::Release(const std::wstring& path) {
  const std::wstring key = PathKey(FullPathOf(path));
  for (auto held = held_.begin(); held != held_.end();) {
    const bool below = held->first.size() > key.size() && held->first.compare(0, key.size(), key) == 0 &&
                       held->first[key.size()] == L'\\';
    held = (held->first == key || below) ? held_.erase(held) : std::next(held);
  }
}

DWORD CopyContent(HANDLE from, HANDLE to, const std::function<void()>& eachPiece) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_SUCCESS ? ERROR_READ_FAULT : error;
    }
    if (got == 0) return ERROR_SUCCESS;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data(), got, &written, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
    }
    // A write that succeeds with fewer bytes found the volume full; the last error then
    // is whatever an earlier call left ("No more files." under Wine).
    if (written != got) return ERROR_DISK_FULL;
    if (eachPiece) eachPiece();
  }
}

}  // namespace host
