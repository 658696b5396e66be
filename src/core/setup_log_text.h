#pragma once
// What the support log holds besides the status items: a header about the run, the
// boxes the wizard shows (or would show, in a quiet run), and the result. Each of these
// lines is marked ("[" and a tag), so that a reader of the log can tell them from a
// status item, which never begins with "[" of its own accord.

#include <string>
#include <string_view>

// Every line of `text` ("\n" or "\r\n" start new lines; blanks after a break stay)
// after "[tag] ", each ended by CR LF. The one way to write a marked line.
std::wstring MarkedLines(std::wstring_view tag, std::wstring_view text);

enum class BoxKind { Error, Warning, Usage };

// Every line of the box's caption (when it has one of its own) and of its text, marked
// with the box's kind ("[error box] ", "[warning box] ", "[usage box] ").
std::wstring BoxLogLines(BoxKind kind, std::wstring_view caption, std::wstring_view text);

// One line of the header before the first status item: "[setup] name: value".
std::wstring HeaderLine(std::wstring_view name, std::wstring_view value);

// The log's last line: "[result] " what happened, "exit code N" and the duration in
// seconds, e.g. "[result] installed, exit code 0, 2.35 s".
std::wstring ResultLine(std::wstring_view meaning, int exitCode, unsigned long long durationMs);
