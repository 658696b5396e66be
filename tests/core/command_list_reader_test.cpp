/*
 * Runs the core reader over the shared files in memory and compares its transcripts with the
 * expected ones. It also pins the message text of each error and uses a source with an overstated
 * length to reach the one error the shared files do not produce.
 */
#include "core/command_list_reader.h"

#include <gtest/gtest.h>

#include "command_list_cases.h"
#include "core/line_source.h"

namespace {

TEST(CommandListReader, ReadsEachFileOfTheTableAsExpected) {
  for (const auto& c : command_list_cases::Cases()) {
    // A new source and reader for each case, so that no position or table carries over.
    MemoryLineSource source(c.bytes);
    CommandListReader reader(source);
    EXPECT_EQ(command_list_cases::Transcript(reader), c.transcript) << c.name;
  }
}

TEST(CommandListReader, ErrorMessagesAreTheBoxTexts) {
  struct Row { CommandListError error; const wchar_t* message; };
  const Row rows[] = {
      {CommandListError::Malformed, L"Internal error in Patch command list !\nInstallation has failed."},
      {CommandListError::GuidListMismatch,
       L"Internal error in Patch command list (GUID list mismatch)!\nInstallation has failed."},
      {CommandListError::UnknownPatch,
       L"Internal error in Patch command list (Unknown Patch)!\nInstallation has failed."},
      {CommandListError::CommandUnreadable, L"Internal error in hotfix.txt!\nAborting!"},
  };
  // Compared in full, including the line breaks and the blank before "!".
  for (const Row& r : rows) EXPECT_EQ(CommandListErrorMessage(r.error), r.message);
}

// A source whose length says more than it delivers, as a file cut short while it is
// read would: the position is short of the length, yet no line comes.
class ShortSource : public ILineSource {
 public:
  bool ReadLine(std::wstring& line) override { return inner_.ReadLine(line); }
  std::uint64_t Position() override { return inner_.Position(); }
  // Ten more than the text holds, so after "cmd" another command still seems to follow and reading
  // it fails.
  std::uint64_t Length() override { return inner_.Length() + 10; }

 private:
  MemoryLineSource inner_{"A\r\n{a}\r\n-----\r\nA\r\n1#\r\ncmd\r\n"};
};

TEST(CommandListReader, CommandThatCannotBeReadBeforeTheEndIsUnreadable) {
  ShortSource source;
  CommandListReader reader(source);
  EXPECT_EQ(command_list_cases::Transcript(reader),
            (std::vector<std::wstring>{L"entry: A = {a}", L"table ok", L"expected: A = {a}", L"patch: 1 | 1#",
                                       L"command: cmd", L"error: CommandUnreadable"}));
}

}  // namespace
