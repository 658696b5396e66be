#pragma once
// The failure the ZIP reader raises for a package that is not a well-formed archive:
// bad structure, a checksum that does not match, data that does not inflate. It is
// deliberately no file error, so that the narrow scopes that handle file errors let it
// through to the installation's catch-all.

#include <exception>
#include <string>

class CZipException : public std::exception {
 public:
  explicit CZipException(std::string reason) : reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};
