// The stem of a run and the opening of its input files.
#include "common/input_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/console.h"
#include "common/stop.h"
#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// Makes the words of `args` the command line (argument 0 is the program).
class CommandLineScope {
 public:
  explicit CommandLineScope(std::vector<std::string> args) : words_(std::move(args)) {
    words_.insert(words_.begin(), "prog");
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    SetCommandLine(static_cast<int>(words_.size()), argv_.data());
  }
  ~CommandLineScope() { SetCommandLine(0, nullptr); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

TEST(StemArgument, ArgumentOneCutToSixtyCharacters) {
  const std::string sixty(60, 's');
  const struct {
    std::vector<std::string> args;
    std::string stem;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"run", "12"}, "run"},
      {{sixty}, sixty},
      {{sixty + "xyz"}, sixty},
      {{"dir/with blank"}, "dir/with blank"},
  };
  for (const auto& c : cases) {
    const CommandLineScope scope(c.args);
    EXPECT_EQ(StemArgument(), c.stem) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

class OpenInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearIoResult(); }
  void TearDown() override { ClearIoResult(); }

  testing::ScopedTempDir temp_;
  const std::string& dir_ = temp_.Path();
};

TEST_F(OpenInputTest, AReadableFileIsOpenedAndTheCodeCleared) {
  testing::WriteFileBytes(dir_ + "/p.dat", "7 8");
  TextReader reader;
  OpenInputOrRefuse(reader, dir_ + "/p.dat");
  EXPECT_EQ(reader.ReadInteger(), 7);
  EXPECT_EQ(IoResult(), 0);
}

TEST_F(OpenInputTest, AFileThatCannotBeOpenedIsRefusedWithStatusOne) {
  std::filesystem::create_directory(dir_ + "/folder.dat");
  testing::WriteFileBytes(dir_ + "/p.dat", "7 8");
  const struct {
    const char* what;
    std::string name;
    bool codePending;
  } cases[] = {
      {"missing", dir_ + "/none.dat", false},
      {"in a missing folder", dir_ + "/none/p.dat", false},
      {"a directory", dir_ + "/folder.dat", false},
      // Nothing could be read while an earlier failure stands unread.
      {"readable, but a code is pending", dir_ + "/p.dat", true},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          testing::SendOutputToErrors();
          if (c.codePending) {
            TextReader missing;
            missing.Open(dir_ + "/none.dat", IoCheck::Tested);
          }
          TextReader reader;
          OpenInputOrRefuse(reader, c.name);
          WriteLine("opened");
          StopProgram(0);
        },
        ::testing::ExitedWithCode(1), "^file " + c.name + " cannot be opened\r\n$")
        << c.what;
  }
}

}  // namespace
}  // namespace fit
