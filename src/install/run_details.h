#pragma once
// The support log's detail lines of a run: what the status box's fixed texts leave out
// and support asks for first (the full path a command wrote, the version that is
// installed when the patch expects another).

#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "install/setup_host.h"

// The command's full destination path, and whether it was replaced there.
void LogCommandDetail(ISetupHost& host, const ParsedCommand& command, bool replaced);

// On a version conflict: which versions of the command list's product table Windows
// Installer reports as installed, with the version it records for each.
void LogInstalledVersions(ISetupHost& host, const CommandListReader& table, const ExpectedVersion& expected);

// After a failed command: a destination that another program holds open (a sharing or
// lock violation) makes the run "busy" rather than failed, which deployment tools retry.
void NoteHeldByOther(ISetupHost& host, const ParsedCommand& command);
