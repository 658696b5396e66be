#include "host/exit.h"

#include <cstdlib>

void RegisterExitHandler(ExitHandler handler) {
  _onexit(handler);
}

void ExitWithCode(int code) {
  std::exit(code);
}
