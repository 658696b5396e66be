#pragma once
// Reads an exe's version resource (the VS_VERSIONINFO block as the resource compiler
// lays it out) without the system's version library: setup names its own version in
// the support log, and a DLL loaded for that alone would be one more DLL that a
// download folder could plant.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

struct VersionInfo {
  std::wstring fileVersion;  // "1.0.0.0", from the fixed part
  // A value of the first string table by its name, or nothing.
  std::optional<std::wstring> String(std::wstring_view name) const;
  std::span<const std::byte> resource;
};

// Nothing when the block is not a version resource; every length is checked against
// the block before it is followed.
std::optional<VersionInfo> ParseVersionResource(std::span<const std::byte> resource);
