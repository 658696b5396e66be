#pragma once
// The sample product (examples/product) that the "pelvaro" test fixture installs.

namespace fixture_product {

constexpr wchar_t kProductCode[] = L"{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}";
constexpr wchar_t kVersionName[] = L"Pelvaro 5.1";
constexpr wchar_t kRegistryKey[] = L"SOFTWARE\\Quendrel\\Pelvaro";
constexpr wchar_t kRegistryValue[] = L"INST_DIR";
// An installed version history file holds this one line.
constexpr char kHistory[] = "5.1.0#Pelvaro 5.1 release\r\n";

}  // namespace fixture_product
