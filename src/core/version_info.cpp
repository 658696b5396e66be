/*
 * Walks a version resource as nested, length-prefixed blocks to get the file version and named
 * strings. ReadBlock turns an offset into bounds checked against the enclosing block, and a block
 * it refuses ends the caller's work with nothing. ParseVersionResource checks the root and formats
 * the version; String walks the same bytes again on each call, down to the entries of a string
 * table. VersionInfo only views the caller's bytes, so they must outlive it.
 */
#include "core/version_info.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

struct Block {
  size_t begin = 0, end = 0;      // the whole block
  std::wstring key;
  size_t value = 0, valueEnd = 0;  // the value's bytes
  size_t children = 0;             // the first child, up to `end`
};

// Offsets count from the start of the resource: the root's key ends at 6 + 16 * 2 = 38, so its
// value begins at 40.
size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

uint16_t Word(std::span<const std::byte> data, size_t at) {
  return static_cast<uint16_t>(std::to_integer<unsigned>(data[at]) | (std::to_integer<unsigned>(data[at + 1]) << 8));
}

uint32_t Dword(std::span<const std::byte> data, size_t at) {
  return Word(data, at) | (static_cast<uint32_t>(Word(data, at + 2)) << 16);
}

// The wide text at `at` up to its NUL, which must lie before `end`; the position after it.
std::optional<std::pair<std::wstring, size_t>> WideText(std::span<const std::byte> data, size_t at, size_t end) {
  std::wstring text;
  for (; at + 2 <= end; at += 2) {
    const wchar_t c = static_cast<wchar_t>(Word(data, at));
    if (c == L'\0') return std::pair{text, at + 2};
    text += c;
  }
  return std::nullopt;
}

std::optional<Block> ReadBlock(std::span<const std::byte> data, size_t at, size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  Block block;
  block.begin = at;
  const size_t length = Word(data, at);
  // The length includes the 6-byte header, so an accepted block always moves the sibling loops in
  // String forward.
  if (length < 6 || at + length > limit) return std::nullopt;
  block.end = at + length;
  const size_t valueLength = Word(data, at + 2);
  const bool text = Word(data, at + 4) == 1;
  auto key = WideText(data, at + 6, block.end);
  if (!key) return std::nullopt;
  block.key = key->first;
  // Padding can round past the block, so the clamps keep value <= valueEnd <= children <= end, and
  // valueEnd - value cannot wrap.
  block.value = std::min(Align4(key->second), block.end);
  // A text value's length counts characters, and the resource compilers disagree on
  // whether the NUL is one of them: the value ends at its NUL or at the block's end.
  block.valueEnd = std::min(block.value + (text ? valueLength * size_t{2} : valueLength), block.end);
  block.children = std::min(Align4(block.valueEnd), block.end);
  return block;
}

}  // namespace

std::optional<VersionInfo> ParseVersionResource(std::span<const std::byte> resource) {
  const auto root = ReadBlock(resource, 0, resource.size());
  constexpr uint32_t kFixedSignature = 0xFEEF04BD;
  if (!root || root->key != L"VS_VERSION_INFO" || root->valueEnd - root->value < 16 ||
      Dword(resource, root->value) != kFixedSignature)
    return std::nullopt;
  const uint32_t ms = Dword(resource, root->value + 8);
  const uint32_t ls = Dword(resource, root->value + 12);
  VersionInfo info;
  info.fileVersion = std::to_wstring(ms >> 16) + L"." + std::to_wstring(ms & 0xFFFF) + L"." +
                     std::to_wstring(ls >> 16) + L"." + std::to_wstring(ls & 0xFFFF);
  info.resource = resource.subspan(0, root->end);
  return info;
}

std::optional<std::wstring> VersionInfo::String(std::wstring_view name) const {
  const auto root = ReadBlock(resource, 0, resource.size());
  if (!root) return std::nullopt;
  for (size_t at = root->children; at < root->end;) {
    const auto child = ReadBlock(resource, at, root->end);
    if (!child) return std::nullopt;
    if (child->key == L"StringFileInfo") {
      // Only the first table is read; tables after it, such as other languages, are not searched.
      const auto table = ReadBlock(resource, child->children, child->end);
      if (!table) return std::nullopt;
      for (size_t s = table->children; s < table->end;) {
        const auto entry = ReadBlock(resource, s, table->end);
        if (!entry) return std::nullopt;
        if (entry->key == name) {
          // The text runs to its NUL, not to valueEnd; without a NUL inside the entry there is no
          // value.
          auto value = WideText(resource, entry->value, entry->end);
          return value ? std::optional<std::wstring>(value->first) : std::nullopt;
        }
        s = Align4(entry->end);
      }
    }
    at = Align4(child->end);
  }
  return std::nullopt;
}
