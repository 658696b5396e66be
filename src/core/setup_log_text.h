#pragma once
// What the support log holds besides the status items: the boxes the wizard shows (or
// would show, in a quiet run), each line marked, so that a reader of the log can tell a
// box from a status item.

#include <string>
#include <string_view>

enum class BoxKind { Error, Warning, Usage };

// Every line of the box's caption (when it has one of its own) and of its text, each
// after the kind's marker and ended by CR LF. Line breaks in the text ("\n" or "\r\n")
// start new lines; blanks after a break stay, as the box shows them.
std::wstring BoxLogLines(BoxKind kind, std::wstring_view caption, std::wstring_view text);
// A note of the run's that no box or status item shows, each line marked the same way.
std::wstring NoteLogLines(std::wstring_view text);
