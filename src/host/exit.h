#pragma once
// The runtime's exit-time list: handlers run, in reverse order of registration, on every
// normal end of the process, including an exit() from inside a dialog.

using ExitHandler = int(__cdecl*)();

void RegisterExitHandler(ExitHandler handler);
// Runs the exit-time handlers, then ends the process with the code.
[[noreturn]] void ExitWithCode(int code);
// The code the process is ending with, for the handlers: the one ExitWithCode was given,
// or the one noted before a normal return from the start-up code.
void NoteExitCode(int code);
int NotedExitCode();
