#pragma once
// A small JSON writer for the machine-readable reports: build pipelines read them with
// any standard parser, so strings are escaped to RFC 8259 and written as UTF-8.

#include <string>
#include <string_view>

namespace patchpkg {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The member name inside an object; the value follows with one of the calls below.
  void Key(std::string_view name);
  void String(std::wstring_view value);
  void String(std::string_view utf8);
  void Number(long long value);
  void Null();

  const std::string& Text() const { return out_; }

 private:
  void BeforeValue();

  std::string out_;
  // True right after an opening bracket or a key, where no comma may follow.
  bool first_ = true;
};

}  // namespace patchpkg
