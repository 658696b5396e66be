/*
 * Builds JSON by appending to one string, with a single flag that tells whether the next value
 * needs a comma before it. Opening a bracket or writing a key sets the flag; values and closing
 * brackets clear it. No stack of open brackets is kept, so callers must pair the calls themselves.
 */
#include "json.h"

#include <cstdio>

#include "core/text.h"

namespace patchpkg {

void JsonWriter::BeforeValue() {
  if (!first_) out_ += ',';
  first_ = false;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_ = true;
}

void JsonWriter::EndObject() {
  out_ += '}';
  first_ = false;
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_ = true;
}

void JsonWriter::EndArray() {
  out_ += ']';
  first_ = false;
}

void JsonWriter::Key(std::string_view name) {
  // The name goes through String to get its comma and escapes; first_ is then set again so that
  // the value gets no comma after the colon.
  String(name);
  out_ += ':';
  first_ = true;
}

void JsonWriter::String(std::wstring_view value) { String(text::ToUtf8(value)); }

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  out_ += '"';
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (b < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", b);
          out_ += escape;
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void JsonWriter::Number(long long value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace patchpkg
