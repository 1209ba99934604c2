// The stem of a run and the opening of its input files.
#include "common/input_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/stop.h"
#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// Checks how an argument becomes a stem and how an input file is opened or refused. The stem cases
// touch no files; the others share a fixture with a temporary folder that clears the pending I/O
// code around each test, since a code left unread makes the next open fail. Success is checked in
// the test's own process, refusal in a child, because it ends the program.
TEST(StemOf, ArgumentCutToSixtyCharacters) {
  const std::string sixty(60, 's');
  const struct {
    std::string argument;
    std::string stem;
  } cases[] = {
      {"", ""},
      {"run", "run"},
      {sixty, sixty},
      {sixty + "xyz", sixty},
      {"dir/with blank", "dir/with blank"},
  };
  for (const auto& c : cases) EXPECT_EQ(StemOf(c.argument), c.stem) << c.argument;
}

class OpenInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearIoResult(); }
  void TearDown() override { ClearIoResult(); }

  testing::ScopedTempDir temp_;
  // Bound to temp_ during construction, so temp_ must stay declared first.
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
    // The matcher sees only standard error, hence the redirect first; a successful open would
    // print "opened" and exit with 0, failing both checks.
    EXPECT_EXIT(
        {
          testing::SendOutputToErrors();
          if (c.codePending) {
            // Tested lets the program run on after the failure, and nothing reads the code before
            // the next open.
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
