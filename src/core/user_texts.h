#pragma once
// Every text the installer shows to its user, in the status box or in a box, in one
// place: the installer writes them from here, and patchpkg quotes the same constants in
// its findings, so the two cannot drift apart.
//
// The odd spellings ("Installtion", "occured", "successful updated"), the blanks before
// "!" and after line breaks are kept on purpose: they are what users, support notes and
// scripts that read the status box have always seen.

#include <string>
#include <string_view>

namespace texts {

// Package extraction.
inline constexpr wchar_t kZipMissingBox[] = L"Zip file does not exist (Patch.zip) !\nInstallation has failed.";
inline constexpr wchar_t kExtractionBox[] = L"Error during extraction (Patch.zip) !\nInstallation has failed.";
// Follows the file error's own text in the box of a failed extraction.
inline constexpr wchar_t kFileErrorTail[] = L"\nInstalltion has failed.";
inline constexpr wchar_t kZipOpenedStatus[] = L"ZIP file opened...";
inline constexpr wchar_t kExtractingToStatus[] = L"Extracting files to:\r\n";

// The run.
inline constexpr wchar_t kNoCommandListBox[] =
    L"Internal error: Patch command list does not exist !\nInstallation has failed.";
inline constexpr wchar_t kCriticalErrorBox[] = L"Critical Error occured during installation !\n Installation has failed.";
inline constexpr wchar_t kHistoryFailureStatus[] = L"Could not update product version history !\r\n Installtion has failed !";
inline constexpr wchar_t kHistoryFailureBox[] = L"Could not update product version history !\n Installation has failed.";
inline constexpr wchar_t kCheckingVersionStatus[] = L"\r\nChecking Pelvaro version...";
inline constexpr wchar_t kCorrectVersionStatus[] = L"Correct version found for this Patch.";
inline constexpr wchar_t kInstallingPatchStatus[] = L"Installing Patch version: ";
inline constexpr wchar_t kVersionConflictStatus[] = L"VERSION CONFLICT !";
// An unattended run of a patch that is in place already, files and history line.
inline constexpr wchar_t kAlreadyInstalledStatus[] = L"This patch is already installed: nothing was changed.";
inline constexpr wchar_t kExpectedVersionStatus[] = L"Expected Version for this Patch: ";
inline constexpr wchar_t kInstallationFailedStatus[] = L"\r\nInstallation failed !";
inline constexpr wchar_t kInstallationFinishedStatus[] = L"\r\nInstallation successful finished !";

// The command list's errors, each shown in a box that ends the run.
inline constexpr wchar_t kMalformedBox[] = L"Internal error in Patch command list !\nInstallation has failed.";
inline constexpr wchar_t kGuidListMismatchBox[] =
    L"Internal error in Patch command list (GUID list mismatch)!\nInstallation has failed.";
inline constexpr wchar_t kUnknownPatchBox[] = L"Internal error in Patch command list (Unknown Patch)!\nInstallation has failed.";
inline constexpr wchar_t kCommandUnreadableBox[] = L"Internal error in hotfix.txt!\nAborting!";

// A registry folder that cannot be read.
inline constexpr wchar_t kPrivilegesErrorBox[] = L"You need administrative privileges to install the Hotfix !\nAborting !";

// The start refused while the product or another copy of setup runs.
inline constexpr wchar_t kRefusalBox[] = L"Close Pelvaro before running setup!";
// The abort question of No, Cancel, Escape and the close box.
inline constexpr wchar_t kAbortQuestion[] = L"Do you want to abort Patch installation?";
inline constexpr wchar_t kAbortQuestionCaption[] = L"Patch setup";

// At process exit after an installation that did not finish.
inline constexpr wchar_t kDamageWarningBox[] =
    L"You must reinstall previous Pelvaro version,\notherwise Pelvaro will not work stable anymore !";
inline constexpr wchar_t kDamageWarningCaption[] = L"Pelvaro is damaged due to an unsuccessful patch installation";

// Status items of one file; the file error's or system's text follows each failure item
// as a second item, after a tab.
inline std::wstring FileUpdatedStatus(std::wstring_view fileName) {
  return L"File: " + std::wstring(fileName) + L" successful updated !";
}
inline std::wstring OldFileNotDeletedStatus(std::wstring_view fileName) {
  return L"File: " + std::wstring(fileName) + L" OLD FILE COULD NOT BE DELETED !";
}
inline std::wstring FileNotReplacedStatus(std::wstring_view sourcePath, std::wstring_view destinationPath) {
  return L"File: " + std::wstring(sourcePath) + L" -> " + std::wstring(destinationPath) + L" COULD NOT BE REPLACED !";
}
inline std::wstring LeftoverNotDeletedStatus(std::wstring_view path) {
  return L"File: " + std::wstring(path) + L" COULD NOT DELETE EXISTING FILE IN TEMP DIRECTORY !";
}
inline std::wstring ErrorTextStatus(std::wstring_view text) { return L"\t" + std::wstring(text); }

}  // namespace texts
