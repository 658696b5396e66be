/*
 * Computes the SHA-256 of a package and compares it with the one stored as a resource in the
 * running exe. Hashing prefers the processor's implementation and falls back to SystemSha256,
 * which wraps a CryptoAPI provider and hash. Both IsBound functions read the resource through
 * BoundPackageSha256 and accept when it is absent. Separately, one static slot carries an already
 * opened source and its digest from KeepCheckedPackage to TakeCheckedPackage, which empties it.
 */
#include "host/package_binding.h"

#include <windows.h>
#include <wincrypt.h>

#include "core/package_hash.h"
#include "core/processor_sha256.h"
#include "host/file.h"
#include "host/package_binding_resource.h"
#include "host/probe.h"
#include "host/win_handle.h"

namespace host {

namespace {

// Zero is the invalid value for this handle and for the hash handle below, matching the zero that
// the constructor starts from.
struct ProviderTraits {
  using Type = HCRYPTPROV;
  static Type Invalid() { return 0; }
  static void Close(Type p) { ::CryptReleaseContext(p, 0); }
};
struct HashTraits {
  using Type = HCRYPTHASH;
  static Type Invalid() { return 0; }
  static void Close(Type h) { ::CryptDestroyHash(h); }
};
using UniqueProvider = UniqueResource<ProviderTraits>;
using UniqueHash = UniqueResource<HashTraits>;

[[noreturn]] void ThrowHashError() {
  const DWORD error = GetLastError();
  // A last error of 0 would raise a failure that reads as success, so another code takes its
  // place.
  ThrowFileError(error != 0 ? error : ERROR_INVALID_FUNCTION);
}

class SystemSha256 : public package::ISha256 {
 public:
  SystemSha256() {
    // No key container: hashing needs none, and a verify-only context works for any
    // user, also one whose profile cannot be written.
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) ThrowHashError();
    // Handed to its owner before the hash is created, so that a throw from the next step still
    // releases the provider.
    provider_.Reset(provider);
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider_.Get(), CALG_SHA_256, 0, 0, &hash)) ThrowHashError();
    hash_.Reset(hash);
  }

  void Update(const void* data, std::size_t n) override {
    if (!CryptHashData(hash_.Get(), static_cast<const BYTE*>(data), static_cast<DWORD>(n), 0)) ThrowHashError();
  }

  std::array<std::uint8_t, 32> Final() override {
    std::array<std::uint8_t, 32> digest{};
    DWORD size = static_cast<DWORD>(digest.size());
    // Reading the value finishes the hash object: no Update may follow, and each digest needs a
    // new object.
    if (!CryptGetHashParam(hash_.Get(), HP_HASHVAL, digest.data(), &size, 0)) ThrowHashError();
    if (size != digest.size()) ThrowFileError(ERROR_INVALID_DATA);
    return digest;
  }

 private:
  // Declared first, so that the hash is destroyed before its provider is released.
  UniqueProvider provider_;
  UniqueHash hash_;
};

}  // namespace

std::unique_ptr<package::ISha256> NewSystemSha256() { return std::make_unique<SystemSha256>(); }

std::unique_ptr<package::ISha256> NewSha256() {
  std::unique_ptr<package::ISha256> hash = package::NewProcessorSha256();
  // The processor version comes back null where it cannot be used, and the system's hash then
  // takes over.
  return hash ? std::move(hash) : NewSystemSha256();
}

std::string PackageSha256(zip::IZipSource& source) {
  std::unique_ptr<package::ISha256> hash = NewSha256();
  return package::Sha256Hex(source, *hash);
}

std::optional<std::string> BoundPackageSha256() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PACKAGE_SHA256), RT_RCDATA);
  if (!found) return std::nullopt;
  // From here on the exe is bound: whatever the resource holds, an unreadable one must
  // not turn it into an exe that installs anything.
  HGLOBAL loaded = LoadResource(nullptr, found);
  const DWORD size = SizeofResource(nullptr, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  // An empty string, unlike nullopt, still counts as bound, so the callers go on to compare it
  // instead of accepting.
  if (!bytes) return std::string();
  // Resource data carries no terminator of its own, so the length has to come from SizeofResource.
  std::string text(bytes, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool IsBoundPackage(zip::IZipSource& source) {
  const std::optional<std::string> bound = BoundPackageSha256();
  // The order matters for cost: with no bound hash the source is not read at all.
  return !bound || package::SameSha256(*bound, PackageSha256(source));
}

bool IsBoundDigest(const std::string& sha256) {
  const std::optional<std::string> bound = BoundPackageSha256();
  return !bound || package::SameSha256(*bound, sha256);
}

namespace {
struct CheckedPackage {
  std::unique_ptr<zip::IZipSource> source;
  std::wstring key;
  std::string sha256;
};
// Holds at most one package for the process; keeping another replaces the first and destroys its
// source.
CheckedPackage& Checked() {
  static CheckedPackage checked;
  return checked;
}
}  // namespace

void KeepCheckedPackage(std::unique_ptr<zip::IZipSource> source, const std::wstring& path, std::string sha256) {
  Checked() = {std::move(source), PathKey(path), std::move(sha256)};
}

std::unique_ptr<zip::IZipSource> TakeCheckedPackage(const std::wstring& path, std::string& sha256) {
  CheckedPackage& checked = Checked();
  // Keys are compared instead of raw paths, so spellings that differ only in case or a trailing
  // backslash still match.
  if (!checked.source || checked.key != PathKey(path)) return nullptr;
  sha256 = std::move(checked.sha256);
  checked.key.clear();
  // Moving the source out leaves the slot null, so a second call for the same path returns
  // nullptr.
  return std::move(checked.source);
}

}  // namespace host
