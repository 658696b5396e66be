// A report as text for the author (findings as compilers print them, the plan apart)
// and as one JSON document for build pipelines.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "check.h"
#include "core/text.h"
#include "json.h"

namespace patchpkg {

namespace {

// Turns a finished CheckReport into text in four independent ways: compiler-style lines, the plan
// with the history line and hash, a JSON document and a SARIF log. The formatters take the report
// as const, build the result in a local stream or JsonWriter and return it as a string, so they
// share no state and can be called in any order. The text forms pass wide strings through Visible,
// or through Shown where line breaks should stay, while the JSON forms hand them to the writer
// unmarked. In the JSON forms every object and array is opened and closed by hand, so the Begin
// and End calls must stay paired.
const char* SeverityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

// A text on one line of the report: control characters the author cannot see are
// shown by name.
std::string Visible(const std::wstring& s) {
  std::string out;
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can be mistaken for a CR, TAB or LF.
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
    // Cuts at each LF before Visible sees the text, so no <LF> appears here, but the CR of a CR LF
    // pair does show as <CR>. For "a\nb", end is 1 and "a" is written, then start becomes 2 and
    // the search finds nothing, so "b" ends the text.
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
    // A finding without a line names the file alone. One with a line but no column gets column 1,
    // as in "name:3:1", so the position has the same shape wherever it appears.
    if (d.line > 0) out << ":" << d.line << ":" << (d.column > 0 ? d.column : 1);
    out << ": " << SeverityName(d.severity) << ": " << Visible(d.message) << " [" << d.code << "]\n";
    constexpr char kNote[] = "  note: the installer shows: ";
    // sizeof counts the terminating NUL, hence the - 1: the label is 29 characters, and further
    // lines of the note start under its first character.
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
  // The totals come last and are written even when there are no findings.
  out << report.packagePath << ": " << report.Count(Severity::Error) << " error(s), "
      << report.Count(Severity::Warning) << " warning(s)\n";
  return out.str();
}

// The plan and the hash are tested separately, so either can appear without the other; with
// neither, the result is an empty string.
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
  json.Key("schemaVersion");
  json.Number(kJsonSchemaVersion);
  json.Key("package");
  json.String(std::string_view(report.packagePath));
  json.Key("exitCode");
  json.Number(report.ExitCode());
  json.Key("errors");
  json.Number(report.Count(Severity::Error));
  json.Key("warnings");
  json.Number(report.Count(Severity::Warning));
  json.Key("sha256");
  // A key needs a value in both branches, so a missing hash is written as null and the key stays
  // in the document.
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
    // The column depends on the line, not on itself: without a line both are null, and with a line
    // an unset column becomes 1, as in the text form.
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
  // A report without a plan gives null, while a plan without commands gives an object whose
  // commands array is empty.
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

namespace patchpkg {

namespace {

// A path as the URI reference SARIF wants: "/" separators, every byte outside the
// unreserved characters percent-encoded; an absolute path as a file URI.
std::string UriOf(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  const bool absolute = !p.empty() && p[0] == '/';
  const bool drive = p.size() >= 2 && p[1] == ':';
  std::string out = absolute ? "file://" : drive ? "file:///" : "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Unsigned, because isalnum must not be given a negative value and the shift below must yield
    // an index from 0 to 15.
    const auto c = static_cast<unsigned char>(p[i]);
    // The colon is kept only as the second character of a drive path; elsewhere it is encoded as
    // %3A.
    if (std::isalnum(c) || std::strchr("-._~/", c) || (drive && i == 1)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: a space, 0x20, becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string FormatReportSarif(const CheckReport& report) {
  // The distinct codes in order of first appearance. Findings with codes A, B, A give the rules A,
  // B and the indexes 0, 1, 0.
  std::vector<std::string> rules;
  for (const Diagnostic& d : report.diagnostics)
    if (std::find(rules.begin(), rules.end(), d.code) == rules.end()) rules.push_back(d.code);
  JsonWriter json;
  json.BeginObject();
  json.Key("$schema");
  json.String(std::string_view("https://json.schemastore.org/sarif-2.1.0.json"));
  json.Key("version");
  json.String(std::string_view("2.1.0"));
  json.Key("runs");
  json.BeginArray();
  json.BeginObject();
  json.Key("tool");
  json.BeginObject();
  json.Key("driver");
  json.BeginObject();
  json.Key("name");
  json.String(std::string_view("patchpkg"));
  json.Key("version");
  json.String(std::string_view(PATCHPKG_VERSION));
  json.Key("rules");
  json.BeginArray();
  for (const std::string& rule : rules) {
    json.BeginObject();
    json.Key("id");
    json.String(std::string_view(rule));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  json.EndObject();
  json.Key("results");
  json.BeginArray();
  for (const Diagnostic& d : report.diagnostics) {
    json.BeginObject();
    json.Key("ruleId");
    json.String(std::string_view(d.code));
    json.Key("ruleIndex");
    // The search cannot miss, since rules was filled from these same diagnostics; the distance is
    // the position in the rules array written above, so that array must keep this order.
    json.Number(std::find(rules.begin(), rules.end(), d.code) - rules.begin());
    json.Key("level");
    // SARIF's own level names include "error" and "warning", so changing the words in SeverityName
    // would change this field too.
    json.String(std::string_view(SeverityName(d.severity)));
    json.Key("message");
    json.BeginObject();
    json.Key("text");
    // Note and help are folded into the one message text, each on a new line and only when
    // present.
    std::wstring text = d.message;
    if (!d.note.empty()) text += L"\nthe installer shows: " + d.note;
    if (!d.help.empty()) text += L"\nhelp: " + d.help;
    json.String(std::wstring_view(text));
    json.EndObject();
    json.Key("locations");
    json.BeginArray();
    json.BeginObject();
    json.Key("physicalLocation");
    json.BeginObject();
    json.Key("artifactLocation");
    json.BeginObject();
    json.Key("uri");
    json.String(std::string_view(UriOf(report.PathOf(d))));
    json.EndObject();
    // SARIF counts lines from 1, so a finding without a line leaves the region out and points at
    // the file as a whole.
    if (d.line > 0) {
      json.Key("region");
      json.BeginObject();
      json.Key("startLine");
      json.Number(d.line);
      json.Key("startColumn");
      json.Number(d.column > 0 ? d.column : 1);
      json.EndObject();
    }
    json.EndObject();
    json.EndObject();
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace patchpkg
