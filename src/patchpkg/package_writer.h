#pragma once
// Writes a package with libzip. Kept apart from every other source: libzip names its
// archive type "struct zip", which collides with the reader's namespace zip.

#include <cstdint>
#include <memory>
#include <string>

namespace patchpkg {

class PackageWriter {
 public:
  // Creates or truncates the file; Error() is set when that failed. With progress, a
  // build of totalBytes that takes more than a moment shows how far it is on standard
  // error.
  PackageWriter(const std::string& path, bool progress, std::uintmax_t totalBytes);
  ~PackageWriter();  // discards an archive that was not closed
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Adds the file at sourcePath under storedName with its modification time; deflated
  // only when that makes it smaller; read-only kept as the MS-DOS attribute.
  bool Add(const std::string& sourcePath, const std::string& storedName, bool readOnly);
  // Writes the archive out.
  bool Close();
  const std::string& Error() const { return error_; }

  struct Archive;  // libzip's archive and the progress shown of it

 private:
  bool Fail(const std::string& error);

  std::unique_ptr<Archive> archive_;
  std::string error_;
};

}  // namespace patchpkg
