#include "install/command_list.h"

bool CCommandList::Open(const std::wstring& path) { return file_.OpenRead(path); }
