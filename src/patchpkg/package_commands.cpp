#include "package_commands.h"

#include <cstdio>

#include "arguments.h"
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

// Opens the archive, or says why it cannot: 0, or the exit code. With sha256, the hash
// a bound exe would carry is taken first, through the file the reader then reads.
int OpenPackage(zip::CZipReader& reader, const std::string& path, std::string* sha256 = nullptr) {
  try {
    std::unique_ptr<zip::IZipSource> source = OpenArchive(path);
    if (sha256) *sha256 = PackageSha256(*source);
    reader.Open(std::move(source));
    return kExitClean;
  } catch (const FileError& e) {
    std::fprintf(stderr, "patchpkg: %s\n", e.what());
    return kExitNoInput;
  } catch (const CZipException& e) {
    std::fprintf(stderr, "patchpkg: %s is not a ZIP archive the installer can read: %s\n", path.c_str(), e.what());
    return kExitErrors;
  }
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  Arguments parsed;
  if (!ParseArguments(args, {}, {}, parsed) || parsed.operands.size() != 1) return kExitUsage;
  zip::CZipReader reader;
  std::string sha256;
  if (const int code = OpenPackage(reader, parsed.operands[0], &sha256)) return code;
  std::printf("sha256: %s\n", sha256.c_str());
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& e = reader.GetEntry(i);
    const unsigned a = e.DosAttributes();
    std::string flags;
    flags += e.IsFolder() ? 'D' : '-';
    flags += (a & 0x01) ? 'R' : '-';
    flags += (a & 0x02) ? 'H' : '-';
    flags += (a & 0x04) ? 'S' : '-';
    flags += (a & 0x20) ? 'A' : '-';
    flags += e.Encrypted() ? 'E' : '-';
    std::printf("%10llu %-8s %s %04u-%02u-%02u %02u:%02u:%02u %s\n",
                static_cast<unsigned long long>(e.uncompressedSize), MethodName(e.method), flags.c_str(),
                1980u + (e.dosDate >> 9), (e.dosDate >> 5) & 0x0Fu, e.dosDate & 0x1Fu, e.dosTime >> 11u,
                (e.dosTime >> 5) & 0x3Fu, (e.dosTime & 0x1Fu) * 2, text::ToUtf8(e.name).c_str());
  }
  reader.Close();
  return kExitClean;
}

int ExtractCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {}, {}, a) || a.operands.size() != 2) return kExitUsage;
  zip::CZipReader reader;
  if (const int code = OpenPackage(reader, a.operands[0])) return code;
  const std::wstring folder = text::FromUtf8(a.operands[1]) + L"\\";
  PosixEntryWriter writer;
  int failed = 0;
  // Unlike the installer, which stops at the first failure, every entry is tried, so
  // that the author sees all that is wrong with a package at once.
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& e = reader.GetEntry(i);
    const std::string name = text::ToUtf8(e.name);
    std::string outcome;
    try {
      if (!e.IsFolder() && zip::NameMayBeWritten(e.name)) RemoveLeftover(zip::TargetPath(folder, e.name));
      outcome = reader.Extract(i, folder, writer) ? "extracted" : "false";
    } catch (const CZipException& x) {
      outcome = std::string("ZIP error: ") + x.what();
    } catch (const FileError& x) {
      outcome = std::string("file error: ") + x.what();
    }
    // What went wrong goes where errors go; stdout is the list of what was written.
    if (outcome != "extracted") {
      ++failed;
      std::fflush(stdout);
      std::fprintf(stderr, "%s\t%s\n", outcome.c_str(), name.c_str());
    } else {
      std::printf("%s\t%s\n", outcome.c_str(), name.c_str());
    }
  }
  const int count = reader.GetCount();
  std::fflush(stdout);  // the lines above come before what follows on stderr
  try {
    reader.Close();
  } catch (const FileError& x) {
    std::fprintf(stderr, "patchpkg: %s\n", x.what());
    return kExitNoInput;
  }
  if (failed) std::fprintf(stderr, "patchpkg: %d of %d entries not extracted\n", failed, count);
  return failed ? kExitErrors : kExitClean;
}

int HashCommand(const std::vector<std::string>& args) {
  Arguments parsed;
  if (!ParseArguments(args, {}, {}, parsed) || parsed.operands.size() != 1) return kExitUsage;
  try {
    const std::unique_ptr<zip::IZipSource> source = OpenArchive(parsed.operands[0]);
    const std::string sha256 = PackageSha256(*source);
    source->Close();
    std::printf("%s\n", sha256.c_str());
    return kExitClean;
  } catch (const FileError& e) {
    std::fprintf(stderr, "patchpkg: %s\n", e.what());
    return kExitNoInput;
  }
}

}  // namespace patchpkg
