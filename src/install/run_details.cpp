/*
 * Writes a run's details to the support log and, after a failed command, may set a flag in the
 * run's progress. Both functions that take a command derive its destination through
 * PathsOfReplacement from the same three values, so the path logged is also the path probed.
 */
#include "install/run_details.h"

#include "host/probe.h"
#include "host/system.h"
#include "install/file_replacement.h"
#include "install/install_run.h"

void LogCommandDetail(ISetupHost& host, const ParsedCommand& command, bool replaced) {
  const ReplacementPaths paths = PathsOfReplacement(host.State().workFolder, command.fileName, command.destinationFolder);
  host.LogDetail(L"File: " + command.fileName + (replaced ? L" installed as " : L" not installed as ") +
                 paths.destination);
}

void LogInstalledVersions(ISetupHost& host, const CommandListReader& table, const ExpectedVersion& expected) {
  host.LogDetail(L"The patch expects " + expected.name + L" (product code " + expected.productCode +
                 L"), which Windows Installer reports in state " +
                 std::to_wstring(host::QueryProductState(expected.productCode)) + L".");
  bool any = false;
  const auto& names = table.Names();
  const auto& codes = table.ProductCodes();
  // Names and codes pair up by index, and the shorter list sets the end: with three names and two
  // codes, the third name is skipped.
  for (size_t i = 0; i < names.size() && i < codes.size(); ++i) {
    // The expected product's state is already logged above, whatever it is.
    if (codes[i] == expected.productCode || host::QueryProductState(codes[i]) != kProductInstalled) continue;
    const std::wstring version = host::InstalledProductVersion(codes[i]);
    host.LogDetail(L"Installed instead: " + names[i] + L" (product code " + codes[i] + L"), product version " +
                   (version.empty() ? L"unknown" : version) + L".");
    any = true;
  }
  if (!any) host.LogDetail(L"No other version of the patch's product table is installed.");
}

void NoteHeldByOther(ISetupHost& host, const ParsedCommand& command) {
  const ReplacementPaths paths = PathsOfReplacement(host.State().workFolder, command.fileName, command.destinationFolder);
  // A missing destination or a folder is not probed and leaves the flag as it was.
  if (GetPathKind(paths.destination) != PathKind::File) return;
  const DWORD error = host::ProbeDeletion(paths.destination);
  // Other errors, such as access denied, never clear a flag set earlier.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) host.State().progress.heldByOther = true;
}
