/*
 * Holds command list files as byte strings, each paired with the transcript that reading it must
 * give. Transcript drives a reader through the fixed order of product table, expected version,
 * patch version and commands, and turns each result or the first error into a line of text. A test
 * then compares two lists of strings, whichever reader produced them. The expected lists include
 * the table entries, so a reader without Names needs them passed through WithoutTableEntries
 * first.
 */
#pragma once
// Small command list files and what reading them the way the installation does yields,
// shared by the reader's test over memory and the installer's test over real files.

#include <string>
#include <vector>

#include "core/command_list_reader.h"

namespace command_list_cases {

// The switch has no default; a value outside the listed errors comes out as "?", which matches no
// expected transcript.
inline const wchar_t* ErrorName(CommandListError error) {
  switch (error) {
    case CommandListError::Malformed: return L"Malformed";
    case CommandListError::GuidListMismatch: return L"GuidListMismatch";
    case CommandListError::UnknownPatch: return L"UnknownPatch";
    case CommandListError::CommandUnreadable: return L"CommandUnreadable";
  }
  return L"?";
}

// Calls the reader in the order of the installation and writes down what it delivers,
// one entry per fact, ending at the first error. `Reader` is the core reader or the
// installer's CCommandList; only the core reader shows its table, the installer's
// lists it nowhere.
template <typename Reader>
std::vector<std::wstring> Transcript(Reader& reader) {
  std::vector<std::wstring> out;
  // Adds the error as the last entry and returns a copy of the list, so each step can leave the
  // function in one statement while keeping what was delivered before it.
  const auto failed = [&](CommandListError e) {
    out.push_back(std::wstring(L"error: ") + ErrorName(e));
    return out;
  };
  // The order of the calls is fixed, since each part of the file starts where the one before it
  // ends and the expected version is looked up in the table read here.
  if (auto e = reader.ReadProductTable()) return failed(*e);
  // Decided at compile time: for a reader without Names the branch is dropped, so the template
  // still compiles for it.
  if constexpr (requires { reader.Names(); }) {
    // Names and product codes are paired by index. Entries are written only after the whole table
    // was read, so "A, {a}, B, -----" yields the mismatch error alone and no entry for A.
    for (std::size_t i = 0; i < reader.Names().size(); ++i)
      out.push_back(L"entry: " + reader.Names()[i] + L" = " + reader.ProductCodes()[i]);
  }
  // Written for an empty table too, which tells a table without entries from one that failed.
  out.push_back(L"table ok");
  ExpectedVersion expected;
  if (auto e = reader.ReadExpectedVersion(expected)) return failed(*e);
  out.push_back(L"expected: " + expected.name + L" = " + expected.productCode);
  PatchVersion patch;
  if (auto e = reader.ReadPatchVersion(patch)) return failed(*e);
  out.push_back(L"patch: " + patch.version + L" | " + patch.line);
  // A bound, so that a reader that never reaches the end fails instead of hanging.
  for (int n = 0; n < 1000 && reader.HasMoreCommands(); ++n) {
    std::wstring command;
    // HasMoreCommands may say yes and the read still fail; that ends the transcript with an error
    // entry instead of a command.
    if (auto e = reader.ReadCommand(command)) return failed(*e);
    out.push_back(L"command: " + command);
  }
  return out;
}

// A transcript as a reader that does not show its table gives it.
inline std::vector<std::wstring> WithoutTableEntries(std::vector<std::wstring> transcript) {
  // rfind with position 0 tests the start of the line only, so a command whose own text contains
  // "entry: " stays, because its line starts with "command: ".
  std::erase_if(transcript, [](const std::wstring& line) { return line.rfind(L"entry: ", 0) == 0; });
  return transcript;
}

struct Case {
  // Shown when a comparison fails, as the only hint to which file it was.
  const char* name;
  // The file's raw content. The cases are built from plain literals, which end at the first zero
  // byte, so a case with such a byte would need an explicit length.
  std::string bytes;
  // What a reader that shows its table gives, entries included.
  std::vector<std::wstring> transcript;
};

// The statics are built on the first call in the order they are declared, so the shared pieces
// must stay above the list that uses them.
inline const std::vector<Case>& Cases() {
  // The table of the example file, and what reading it delivers.
  static const std::string kTable =
      "Pelvaro 5.0\r\n{5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}\r\n"
      "Pelvaro 5.1\r\n{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}\r\n"
      "-----\r\n";
  static const std::wstring k50 = L"entry: Pelvaro 5.0 = {5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}";
  static const std::wstring k51 = L"entry: Pelvaro 5.1 = {E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}";
  // The file gives just the version name; the product code in this entry comes from the table,
  // which shows that the lookup took place.
  static const std::wstring kExpected51 = L"expected: Pelvaro 5.1 = {E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}";
  static const std::wstring kPatch = L"patch: 5.1.3 | 5.1.3#Hotfix 3, printing fixes";
  static const std::string kLongCommand(100000, 'x');

  // Some outcomes worth tracing: in "a,b\n\n\n" the first line end closes the command and the
  // other two each make an empty one. A separator where a product code is due is a GUID list
  // mismatch, whereas a file that ends before any separator is malformed. An expected version
  // whose listed code is empty counts as unknown, even if a later duplicate has a code. The three
  // signature bytes become three characters of the first name, so the plain name is no longer
  // found.
  static const std::vector<Case> cases = {
      {"complete example",
       kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\nrender.dll,<OSKELMAINDIR>\\Bin\r\n"
                "readme.txt,<OSKELMAINDIR>\r\n",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: render.dll,<OSKELMAINDIR>\\Bin",
        L"command: readme.txt,<OSKELMAINDIR>"}},
      {"LF-only line ends read like CR LF",
       "Pelvaro 5.0\n{5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}\nPelvaro 5.1\n{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}\n"
       "-----\nPelvaro 5.1\n5.1.3#Hotfix 3, printing fixes\nrender.dll,<OSKELMAINDIR>\\Bin\n"
       "readme.txt,<OSKELMAINDIR>\n",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: render.dll,<OSKELMAINDIR>\\Bin",
        L"command: readme.txt,<OSKELMAINDIR>"}},
      {"mixed line ends", kTable + "Pelvaro 5.1\n5.1.3#Hotfix 3, printing fixes\r\na,b\nc,d",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: a,b", L"command: c,d"}},

      // The product table and its separator.
      {"empty table: nothing is ever found", "-----\r\nPelvaro 5.1\r\n1#x\r\n",
       {L"table ok", L"error: UnknownPatch"}},
      {"version name without its product code", "A\r\n{a}\r\nB\r\n-----\r\nA\r\n1#\r\n",
       {L"error: GuidListMismatch"}},
      {"separator in place of the first product code", "A\r\n-----\r\nA\r\n1#\r\n",
       {L"error: GuidListMismatch"}},
      {"no separator, ends on a product code", "A\r\n{a}\r\nB\r\n{b}\r\n", {L"error: Malformed"}},
      {"no separator, ends on a version name", "A\r\n{a}\r\nB\r\n", {L"error: Malformed"}},
      {"empty file", "", {L"error: Malformed"}},
      {"separator variants: only five dashes at the very start count",
       "----\r\n{four}\r\n -----\r\n{blank}\r\n---\r\n{three}\r\n-----and more\r\n -----\r\n1#\r\n",
       {L"entry: ---- = {four}", L"entry:  ----- = {blank}", L"entry: --- = {three}", L"table ok",
        L"expected:  ----- = {blank}", L"patch: 1 | 1#"}},
      {"separator of more dashes", "A\r\n{a}\r\n----------\r\nA\r\n1#\r\n",
       {L"entry: A = {a}", L"table ok", L"expected: A = {a}", L"patch: 1 | 1#"}},

      // The expected version.
      {"ends right after the separator", kTable, {k50, k51, L"table ok", L"error: Malformed"}},
      {"expected version differs in case", kTable + "pelvaro 5.1\r\n1#\r\n",
       {k50, k51, L"table ok", L"error: UnknownPatch"}},
      {"expected version with a trailing blank", kTable + "Pelvaro 5.1 \r\n1#\r\n",
       {k50, k51, L"table ok", L"error: UnknownPatch"}},
      {"listed name with a trailing blank is not the plain name", "A \r\n{a}\r\n-----\r\nA\r\n1#\r\n",
       {L"entry: A  = {a}", L"table ok", L"error: UnknownPatch"}},
      {"empty product code", "A\r\n\r\n-----\r\nA\r\n1#\r\n",
       {L"entry: A = ", L"table ok", L"error: UnknownPatch"}},
      {"duplicated version name: the first listing counts", "A\r\n{1}\r\nA\r\n{2}\r\n-----\r\nA\r\n1#\r\n",
       {L"entry: A = {1}", L"entry: A = {2}", L"table ok", L"expected: A = {1}", L"patch: 1 | 1#"}},
      {"duplicated version name whose first code is empty", "A\r\n\r\nA\r\n{2}\r\n-----\r\nA\r\n1#\r\n",
       {L"entry: A = ", L"entry: A = {2}", L"table ok", L"error: UnknownPatch"}},
      {"UTF-8 signature joins the first version name",
       "\xEF\xBB\xBFPelvaro 5.0\r\n{5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}\r\n-----\r\nPelvaro 5.0\r\n1#\r\n",
       {L"entry: \u00EF\u00BB\u00BFPelvaro 5.0 = {5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}", L"table ok",
        L"error: UnknownPatch"}},
      {"bytes above 0x7F are the characters of the same code", "Pelvaro \xE9\xFF\r\n{a}\r\n-----\r\nPelvaro \xE9\xFF\r\n1#\r\n",
       {L"entry: Pelvaro \u00E9\u00FF = {a}", L"table ok", L"expected: Pelvaro \u00E9\u00FF = {a}", L"patch: 1 | 1#"}},

      // The patch version line.
      {"ends right after the expected version", kTable + "Pelvaro 5.1\r\n",
       {k50, k51, L"table ok", kExpected51, L"error: Malformed"}},
      {"patch version line starting with #", kTable + "Pelvaro 5.1\r\n#5.1.3\r\n",
       {k50, k51, L"table ok", kExpected51, L"error: Malformed"}},
      {"patch version line without #", kTable + "Pelvaro 5.1\r\n5.1.3 Hotfix 3\r\n",
       {k50, k51, L"table ok", kExpected51, L"error: Malformed"}},
      {"patch version line ending in #", kTable + "Pelvaro 5.1\r\n5.1.3#\r\n",
       {k50, k51, L"table ok", kExpected51, L"patch: 5.1.3 | 5.1.3#"}},
      {"patch version is cut at the first #", kTable + "Pelvaro 5.1\r\n 5.1.3 #a#b \r\n",
       {k50, k51, L"table ok", kExpected51, L"patch:  5.1.3  |  5.1.3 #a#b "}},

      // The commands: the end is decided by bytes, not by reading until nothing is left.
      {"no commands, final line end", kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\n",
       {k50, k51, L"table ok", kExpected51, kPatch}},
      {"no commands, no final line end", kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes",
       {k50, k51, L"table ok", kExpected51, kPatch}},
      {"last command without a line end", kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\na,b\r\nc,d",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: a,b", L"command: c,d"}},
      {"an extra blank line after the last command is one more, empty, command",
       kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\na,b\r\n\r\n",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: a,b", L"command: "}},
      {"two extra line ends, two empty commands", kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\na,b\n\n\n",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: a,b", L"command: ", L"command: "}},
      {"nothing is trimmed and a lone CR is a character",
       kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\n\t a,b \t\r\nc\rd\r\r\ne\r",
       {k50, k51, L"table ok", kExpected51, kPatch, L"command: \t a,b \t", L"command: c\rd\r", L"command: e\r"}},
      {"a command longer than any buffer", kTable + "Pelvaro 5.1\r\n1#\r\n" + kLongCommand + "\r\nz\r\n",
       {k50, k51, L"table ok", kExpected51, L"patch: 1 | 1#",
        L"command: " + std::wstring(kLongCommand.begin(), kLongCommand.end()), L"command: z"}},
  };
  // The reference stays valid until the program ends, so a caller may keep pointers to the cases.
  return cases;
}

}  // namespace command_list_cases
