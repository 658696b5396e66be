// A report as text for the author (findings as compilers print them, the plan apart)
// and as one JSON document for build pipelines.

#include <sstream>

#include "check.h"
#include "core/text.h"
#include "json.h"

namespace patchpkg {

namespace {

const char* SeverityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

// A text on one line of the report: control characters the author cannot see are
// shown by name.
std::string Visible(const std::wstring& s) {
  std::string out;
  for (const char c : text::ToUtf8(s)) {
    if (c == '\r') out += "<CR>";
    else if (c == '\t') out += "<TAB>";
    else if (c == '\n') out += "<LF>";
    else out += c;
  }
  return out;
}

// The installer's own text, line breaks kept as they are shown to the user, each
// further line indented under the first.
std::string Shown(const std::wstring& s, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(L'\n', start);
    out += Visible(s.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return out;
    out += "\n" + indent;
    start = end + 1;
  }
}

}  // namespace

std::string FormatDiagnostics(const CheckReport& report) {
  std::ostringstream out;
  bool placeholders = false;
  for (const Diagnostic& d : report.diagnostics) {
    out << report.PathOf(d);
    if (d.line > 0) out << ":" << d.line << ":" << (d.column > 0 ? d.column : 1);
    out << ": " << SeverityName(d.severity) << ": " << Visible(d.message) << " [" << d.code << "]\n";
    constexpr char kNote[] = "  note: the installer shows: ";
    if (!d.note.empty()) out << kNote << Shown(d.note, std::string(sizeof kNote - 1, ' ')) << "\n";
    if (!d.help.empty()) out << "  help: " << Visible(d.help) << "\n";
    placeholders = placeholders || d.code == "unknown-placeholder";
  }
  if (placeholders) {
    // Once per run, however many commands it concerns.
    std::wstring all;
    for (const std::wstring& name : KnownPlaceholders()) all += (all.empty() ? L"" : L", ") + name;
    out << "note: the placeholder names, case-sensitive, are " << Visible(all) << "\n";
  }
  out << report.packagePath << ": " << report.Count(Severity::Error) << " error(s), "
      << report.Count(Severity::Warning) << " warning(s)\n";
  return out.str();
}

std::string FormatPlan(const CheckReport& report) {
  std::ostringstream out;
  if (report.plan) {
    out << "plan:\n";
    out << "  requires: " << Visible(report.expectedVersion) << " installed, product code "
        << Visible(report.productCode) << "\n";
    for (const PlannedCommand& c : *report.plan)
      out << "  line " << c.line << ": " << Visible(c.fileName) << " -> " << Visible(c.destination) << "\n";
    out << "history: appends \"" << Visible(report.historyLine) << "\" to " << Visible(report.historyFile) << "\n";
  }
  if (report.packageSha256) out << "sha256: " << *report.packageSha256 << "\n";
  return out.str();
}

std::string FormatReportJson(const CheckReport& report) {
  JsonWriter json;
  json.BeginObject();
  json.Key("package");
  json.String(std::string_view(report.packagePath));
  json.Key("exitCode");
  json.Number(report.ExitCode());
  json.Key("errors");
  json.Number(report.Count(Severity::Error));
  json.Key("warnings");
  json.Number(report.Count(Severity::Warning));
  json.Key("sha256");
  if (report.packageSha256) json.String(std::string_view(*report.packageSha256));
  else json.Null();
  json.Key("diagnostics");
  json.BeginArray();
  for (const Diagnostic& d : report.diagnostics) {
    json.BeginObject();
    json.Key("severity");
    json.String(std::string_view(SeverityName(d.severity)));
    json.Key("code");
    json.String(std::string_view(d.code));
    json.Key("file");
    json.String(std::string_view(report.PathOf(d)));
    json.Key("line");
    if (d.line > 0) json.Number(d.line);
    else json.Null();
    json.Key("column");
    if (d.line > 0) json.Number(d.column > 0 ? d.column : 1);
    else json.Null();
    json.Key("message");
    json.String(std::wstring_view(d.message));
    json.Key("note");
    json.String(std::wstring_view(d.note));
    json.Key("help");
    json.String(std::wstring_view(d.help));
    json.EndObject();
  }
  json.EndArray();
  json.Key("plan");
  if (report.plan) {
    json.BeginObject();
    json.Key("expectedVersion");
    json.String(std::wstring_view(report.expectedVersion));
    json.Key("productCode");
    json.String(std::wstring_view(report.productCode));
    json.Key("commands");
    json.BeginArray();
    for (const PlannedCommand& c : *report.plan) {
      json.BeginObject();
      json.Key("line");
      json.Number(c.line);
      json.Key("file");
      json.String(std::wstring_view(c.fileName));
      json.Key("destination");
      json.String(std::wstring_view(c.destination));
      json.EndObject();
    }
    json.EndArray();
    json.Key("historyLine");
    json.String(std::wstring_view(report.historyLine));
    json.Key("historyFile");
    json.String(std::wstring_view(report.historyFile));
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace patchpkg
