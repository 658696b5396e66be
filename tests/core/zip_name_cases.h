#pragma once
// Entry names that must never reach the file system, with the check that refuses each.
// The reader's table runs them in memory; the Windows writer's test runs them against
// real folders under Wine, where the names would otherwise do what they say.

#include <string>
#include <vector>

#include "core/zip_paths.h"

namespace zipcases {

struct RefusedName {
  const char* what;
  std::string stored;  // the name's bytes as the archive stores them
  zip::NameFault fault;
};

inline std::vector<RefusedName> RefusedNames() {
  using F = zip::NameFault;
  return {
      {"\"..\" as the whole name", "..", F::ClimbsOut},
      {"\"..\" climbing out", "../../evil.dll", F::ClimbsOut},
      {"\"..\" in the middle", "sub/../../evil.dll", F::ClimbsOut},
      {"\"..\" behind a drive prefix", "C:..\\evil.dll", F::ClimbsOut},
      {"\"..\" with backslashes", "sub\\..\\..\\evil.dll", F::ClimbsOut},
      // Cut at the NUL, the path names the work folder's parent.
      {"NUL character after \"..\"", std::string("..\0\\evil.dll", 12), F::ControlCharacter},
      {"NUL character in a name", std::string("a.dll\0.txt", 10), F::ControlCharacter},
      {"tab in a name", "a\t.dll", F::ControlCharacter},
      {"line feed in a folder part", "sub\n/a.dll", F::ControlCharacter},
      {"DEL in a name", "a\x7F.dll", F::ControlCharacter},
      {"device NUL", "NUL", F::DeviceName},
      {"device CON in lower case", "con", F::DeviceName},
      {"device COM1", "COM1", F::DeviceName},
      {"device LPT1 with an extension", "LPT1.txt", F::DeviceName},
      {"device AUX as a folder part", "sub/AUX/a.dll", F::DeviceName},
      {"device PRN with blanks before the extension", "PRN  .log", F::DeviceName},
      {"device CONOUT$", "CONOUT$", F::DeviceName},
      {"device CONIN$ with an extension", "conin$.dll", F::DeviceName},
      {"device COM with a superscript digit", "COM\xFD", F::DeviceName},  // code page 437: "COM²"
      {"stream of a file", "readme.txt:hidden", F::Stream},
      {"stream after a drive prefix", "C:a.dll:x", F::Stream},
      {"stream of a folder", "sub:x/a.dll", F::Stream},
  };
}

}  // namespace zipcases
