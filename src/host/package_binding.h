#pragma once
// A release exe carries the hash of the one package it was released with; a development
// exe carries none. The check reads the package through the very source that the ZIP
// reader reads afterwards, so the file checked is the file extracted.

#include <optional>
#include <string>

#include <memory>

#include "core/package_hash.h"
#include "core/zip_reader.h"

namespace host {

// A SHA-256 by the processor's SHA instructions where it has them, else by the system's
// hashing (advapi32); a failure of the system's hashing is raised as a file error with
// the system's code.
std::unique_ptr<package::ISha256> NewSha256();

// Always the system's.
std::unique_ptr<package::ISha256> NewSystemSha256();

// SHA-256 of the whole source in hex, by NewSha256's hash. Read failures pass through as
// the source raises them; a failure of the hashing itself is raised as a file error with
// the system's code.
std::string PackageSha256(zip::IZipSource& source);

// The hash in this exe's resource IDR_PACKAGE_SHA256 as it stands there (trailing NULs
// dropped), or nothing when the exe carries none.
std::optional<std::string> BoundPackageSha256();

// True for an exe that carries no hash, and for one whose hash is that of the source.
// A resource that holds no well-formed hash matches nothing.
bool IsBoundPackage(zip::IZipSource& source);
// The same answer for a source whose SHA-256 (hex) is known.
bool IsBoundDigest(const std::string& sha256);

// An unattended run's log names its package by its SHA-256 before the run starts: the
// source it read is kept open, writers kept out, and the run that extracts the package
// at `path` takes it with its digest, so that the check reads the bytes once and they
// are the bytes extracted. Null, with `sha256` left as it was, for any other path or
// when none was kept.
void KeepCheckedPackage(std::unique_ptr<zip::IZipSource> source, const std::wstring& path, std::string sha256);
std::unique_ptr<zip::IZipSource> TakeCheckedPackage(const std::wstring& path, std::string& sha256);

}  // namespace host
