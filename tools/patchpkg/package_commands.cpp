/*
 * Lists or extracts the entries of an archive for the command line. Both commands open a reader
 * through OpenPackage, which prints the reason for a failure itself, then walk the entries by
 * index and close the reader at the end. Listing only prints metadata, while extraction records an
 * outcome for each entry and carries on after a failed one.
 */
#include "package_commands.h"

#include <cstdio>

#include "core/text.h"
#include "core/zip_exception.h"
#include "core/zip_reader.h"
#include "posix_files.h"

namespace patchpkg {

namespace {

const char* MethodName(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflated";
    default: return "other";
  }
}

// Opens the archive, or says why it cannot and gives false.
bool OpenPackage(zip::CZipReader& reader, const std::string& path) {
  try {
    reader.Open(OpenArchive(path));
    return true;
  } catch (const FileError& e) {
    std::fprintf(stderr, "patchpkg: file error: %s\n", e.what());
  } catch (const CZipException& e) {
    std::fprintf(stderr, "patchpkg: %s: ZIP error: %s\n", path.c_str(), e.what());
  }
  return false;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: patchpkg list ARCHIVE\n");
    return kExitUnusable;
  }
  zip::CZipReader reader;
  if (!OpenPackage(reader, args[0])) return kExitUnusable;
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& e = reader.GetEntry(i);
    const unsigned a = e.DosAttributes();
    std::string flags;
    // Fixed positions in the order D R H S A E, with a dash for a clear flag: an unencrypted file
    // with attributes 0x21 shows "-R--A-".
    flags += e.IsFolder() ? 'D' : '-';
    flags += (a & 0x01) ? 'R' : '-';
    flags += (a & 0x02) ? 'H' : '-';
    flags += (a & 0x04) ? 'S' : '-';
    flags += (a & 0x20) ? 'A' : '-';
    flags += e.Encrypted() ? 'E' : '-';
    // DOS dates pack the year since 1980, month and day into 7, 4 and 5 bits; times pack hour,
    // minute and two-second units into 5, 6 and 5. Date 0x5A21 with time 0x6C2F prints 2025-01-01
    // 13:33:30. The fields are not range-checked, so a zero date prints 1980-00-00.
    std::printf("%10llu %-8s %s %04u-%02u-%02u %02u:%02u:%02u %s\n",
                static_cast<unsigned long long>(e.uncompressedSize), MethodName(e.method), flags.c_str(),
                1980u + (e.dosDate >> 9), (e.dosDate >> 5) & 0x0Fu, e.dosDate & 0x1Fu, e.dosTime >> 11u,
                (e.dosTime >> 5) & 0x3Fu, (e.dosTime & 0x1Fu) * 2, text::ToUtf8(e.name).c_str());
  }
  reader.Close();
  return kExitOk;
}

int ExtractCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: patchpkg extract ARCHIVE FOLDER\n");
    return kExitUnusable;
  }
  zip::CZipReader reader;
  if (!OpenPackage(reader, args[0])) return kExitUnusable;
  const std::wstring folder = text::FromUtf8(args[1]) + L"\\";
  PosixEntryWriter writer;
  int failed = 0;
  // Unlike the installer, which stops at the first failure, every entry is tried, so
  // that the author sees all that is wrong with a package at once.
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& e = reader.GetEntry(i);
    const std::string name = text::ToUtf8(e.name);
    std::string outcome;
    try {
      // Inside the try so that a FileError from the removal becomes this entry's outcome. A name
      // that fails NameStaysInFolder never has its target path passed to RemoveLeftover.
      if (!e.IsFolder() && zip::NameStaysInFolder(e.name)) RemoveLeftover(zip::TargetPath(folder, e.name));
      outcome = reader.Extract(i, folder, writer) ? "extracted" : "false";
    } catch (const CZipException& x) {
      outcome = std::string("ZIP error: ") + x.what();
    } catch (const FileError& x) {
      outcome = std::string("file error: ") + x.what();
    }
    // The outcome text doubles as the success test, so the word here and the one assigned above
    // must stay the same.
    if (outcome != "extracted") ++failed;
    std::printf("%s\t%s\n", outcome.c_str(), name.c_str());
  }
  const int count = reader.GetCount();
  std::fflush(stdout);  // the lines above come before what follows on stderr
  try {
    // A FileError while closing decides the exit code even when every entry was extracted, and the
    // summary of failed entries is then not printed.
    reader.Close();
  } catch (const FileError& x) {
    std::fprintf(stderr, "patchpkg: file error: %s\n", x.what());
    return kExitUnusable;
  }
  if (failed) std::fprintf(stderr, "patchpkg: %d of %d entries not extracted\n", failed, count);
  return failed ? kExitEntryFailed : kExitOk;
}

}  // namespace patchpkg
