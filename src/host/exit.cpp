/*
 * Keeps the exit code in a global that exit-time handlers can read.
 */
#include "host/exit.h"

#include <cstdlib>

namespace {
int g_exitCode = 0;
}  // namespace

void RegisterExitHandler(ExitHandler handler) {
  _onexit(handler);
}

void ExitWithCode(int code) {
  // Stored first, because std::exit runs the handlers and never returns.
  g_exitCode = code;
  std::exit(code);
}

void NoteExitCode(int code) { g_exitCode = code; }

int NotedExitCode() { return g_exitCode; }
