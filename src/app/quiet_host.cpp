/*
 * Turns what an installation reports into support log entries, and drops them when there is no
 * log.
 */
#include "app/quiet_host.h"

#include "install/work_folder.h"

CQuietHost::CQuietHost(CSetupLog* log, const std::wstring& packagePath) : log_(log) {
  // Queried first, so that the caller's package path stands whatever this fills in.
  QuerySetupFolders(state_);
  state_.packagePath = packagePath;
}

void CQuietHost::ShowStatus(const std::wstring& item) {
  if (log_) log_->WriteStatusItem(item + L"\r\n");
}

void CQuietHost::LogNote(const std::wstring& text) {
  if (log_) log_->WriteMarked(L"note", text);
}

void CQuietHost::ErrorBox(const std::wstring& text) {
  if (log_) log_->WriteBox(BoxKind::Error, L"", text);
}

void CQuietHost::LogDetail(const std::wstring& text) {
  if (log_) log_->WriteDetail(text);
}
