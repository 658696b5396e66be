#pragma once
// The failure the ZIP reader raises for a package that is not a well-formed archive:
// bad structure, a checksum that does not match, data that does not inflate. It is
// deliberately no file error, so that the narrow scopes that handle file errors let it
// through to the installation's catch-all.

#include <exception>
#include <string>

// Which check refused the archive. The installer treats them all alike; the code is
// there so that a test of hostile input (and the patch author's tool) can tell which
// check fired, since several of them would end in the same outcome if one were missing.
enum class ZipFault {
  NotOpen,
  UnexpectedEnd,  // the file is shorter than the size read at opening
  NoEndRecord,
  CountAndSizeDisagree,
  DirectoryOutsideFile,
  CentralEntryCutShort,       // the fixed part of a central entry runs past the directory
  CentralEntryFieldsCutShort, // its name, extra field or comment do
  CentralEntryWithoutSignature,
  SharedLocalHeader,
  UnsupportedMethod,
  LocalHeaderOutsideFile,
  LocalHeaderWithoutSignature,
  LocalFlagsDiffer,
  LocalMethodDiffers,
  LocalNameLengthDiffers,
  LocalCrcDiffers,
  LocalCompressedSizeDiffers,
  LocalSizeDiffers,
  EntryDataOutsideFile,
  InflateStart,
  DeflateCutShort,
  InvalidDeflate,
  CrcMismatch,
  DataDescriptorDiffers,
};

class CZipException : public std::exception {
 public:
  CZipException(ZipFault fault, std::string reason) : fault_(fault), reason_(std::move(reason)) {}
  ZipFault Fault() const { return fault_; }
  const std::string& Reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  ZipFault fault_;
  std::string reason_;
};
