/*
 * Opens the command list, then checks the opened handle rather than the path alone.
 */
#include "install/command_list.h"

bool CCommandList::Open(const std::wstring& path, const CWorkFolder& workFolder) {
  if (!file_.OpenRead(path)) return false;
  workFolder.CheckInside(file_.Handle(), path);
  return true;
}
