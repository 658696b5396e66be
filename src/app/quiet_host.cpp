#include "app/quiet_host.h"

#include "install/work_folder.h"

CQuietHost::CQuietHost(CSetupLog* log) : log_(log) { QuerySetupFolders(state_); }

void CQuietHost::AppendStatus(std::wstring item) {
  item += L"\r\n";
  state_.statusLog += item;
  if (log_) log_->WriteStatusItem(item);
}

void CQuietHost::ErrorBox(const std::wstring& text) {
  if (log_) log_->WriteBox(BoxKind::Error, L"", text);
}
