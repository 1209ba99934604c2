// File operations: failure codes, the line writer, appending and the pending
// failure code.
#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace {

using fit::IoCheck;
using fit::testing::ReadFileBytes;
using fit::testing::WriteFileBytes;

// Gives each test its own temporary folder holding a text file "plain" and a directory "folder".
// The pending failure code outlives any one reader or writer, so it is cleared before and after
// each test: a code left behind would make the next test's reads give 0 and its writes vanish.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fit::ClearIoResult();
    // Two integers, so that a first read giving 1 shows both that reading acts and that nothing
    // was consumed before.
    WriteFileBytes(Path("plain"), "1 2\r\n");
    std::filesystem::create_directory(Path("folder"));
  }
  void TearDown() override { fit::ClearIoResult(); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  fit::testing::ScopedTempDir temp_;
  // Bound to what temp_.Path() gives, so temp_ has to stay declared first: members are initialised
  // in declaration order.
  const std::string& dir_ = temp_.Path();
};

using TextWriterTest = FilesTest;

// ---------------------------------------------------------------------------
// Failure codes

enum class Operation { Open, Create, Append, Delete };

// Runs one operation with IoCheck::Tested, so a failure comes back as false and leaves its code
// for IoResult instead of ending the process. The reader or writer lives only for the one call.
bool Attempt(Operation operation, const std::string& path) {
  switch (operation) {
    case Operation::Open: {
      fit::TextReader reader;
      return reader.Open(path, IoCheck::Tested);
    }
    case Operation::Create: {
      fit::TextWriter writer;
      return writer.Create(path, IoCheck::Tested);
    }
    case Operation::Append: {
      fit::TextWriter writer;
      return writer.Append(path, IoCheck::Tested);
    }
    case Operation::Delete:
      return fit::DeleteFile(path, IoCheck::Tested);
  }
  // The four cases all return; this line only gives the function a value on the path after the
  // switch.
  return false;
}

// Feeds errno values straight to FailureCode, without touching the file system. The step matters
// as much as the error: EISDIR is 5 when opening or renaming but 100 when reading, and ENOSPC is 5
// on Open but 101 on Write.
TEST(FailureCode, SystemErrorsMapToTheFileLayersCodes) {
  using fit::FileStep;
  const struct {
    FileStep step;
    int error;
    // Changes the result only for ENOENT on Open, where 2 becomes 3. With EACCES on Open or ENOENT
    // on Read the table expects the same code family as without it.
    bool directoryMissing;
    int code;
  } cases[] = {
      {FileStep::Open, ENOENT, false, 2},     {FileStep::Open, ENOENT, true, 3},
      {FileStep::Open, ENOTDIR, false, 3},    {FileStep::Open, EMFILE, false, 4},
      {FileStep::Open, ENFILE, false, 4},     {FileStep::Open, EACCES, false, 5},
      {FileStep::Open, EPERM, false, 5},      {FileStep::Open, EROFS, false, 5},
      {FileStep::Open, EISDIR, false, 5},     {FileStep::Open, ENOSPC, false, 5},
      {FileStep::Open, EFBIG, false, 5},      {FileStep::Open, EIO, false, 5},
      {FileStep::Open, EACCES, true, 5},  // only a missing file asks for its folder
      {FileStep::Read, EIO, false, 100},      {FileStep::Read, EISDIR, false, 100},
      {FileStep::Read, ENOENT, true, 100},    {FileStep::Write, ENOSPC, false, 101},
      {FileStep::Write, EFBIG, false, 101},   {FileStep::Write, EIO, false, 101},
      {FileStep::Write, EPERM, false, 101},   {FileStep::Rename, ENOENT, false, 3},
      {FileStep::Rename, ENOTDIR, false, 3},  {FileStep::Rename, ENOSPC, false, 101},
      {FileStep::Rename, EDQUOT, false, 101}, {FileStep::Rename, EIO, false, 101},
      {FileStep::Rename, EISDIR, false, 5},   {FileStep::Rename, EXDEV, false, 5},
      {FileStep::Rename, EACCES, false, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit::FailureCode(c.step, c.error, c.directoryMissing), c.code)
        << "step " << static_cast<int>(c.step) << ", errno " << c.error
        << (c.directoryMissing ? ", folder missing" : "");
  }
}

struct FailureCase {
  Operation operation;
  const char* name;
  int code;
};

TEST_F(FilesTest, FailuresLeaveTheirCodeForTheCaller) {
  const FailureCase cases[] = {
      {Operation::Open, "missing", 2},
      {Operation::Append, "missing", 2},
      {Operation::Delete, "missing", 2},
      {Operation::Open, "no_folder/missing", 3},
      {Operation::Create, "no_folder/new", 3},
      {Operation::Append, "no_folder/missing", 3},
      {Operation::Delete, "no_folder/missing", 3},
      {Operation::Open, "plain/inside", 3},  // a file used as a folder
      {Operation::Create, "plain/inside", 3},
      {Operation::Open, "folder", 5},  // a folder is no text file
      {Operation::Create, "folder", 5},
      {Operation::Append, "folder", 5},
      {Operation::Delete, "folder", 5},
  };
  for (const FailureCase& c : cases) {
    EXPECT_FALSE(Attempt(c.operation, Path(c.name))) << c.name;
    // Reading the code also clears it, so it can be compared only once; the second read proves the
    // clearing and lets the next case start with nothing pending.
    EXPECT_EQ(fit::IoResult(), c.code) << c.name << " operation " << static_cast<int>(c.operation);
    EXPECT_EQ(fit::IoResult(), 0) << "reading the code clears it";
  }
  // The refused operations, among them deleting "folder" and creating a file beneath "plain", must
  // leave both entries in place.
  EXPECT_TRUE(Exists("plain"));
  EXPECT_TRUE(Exists("folder"));
}

TEST_F(FilesTest, ClearIoResultDropsThePendingCode) {
  fit::TextReader missing;
  EXPECT_FALSE(missing.Open(Path("missing"), IoCheck::Tested));
  fit::ClearIoResult();
  EXPECT_EQ(fit::IoResult(), 0);
  // Reads act again.
  fit::TextReader reader;
  ASSERT_TRUE(reader.Open(Path("plain")));
  // With a code still pending this read would give 0, so the 1 shows that clearing really lifted
  // the suspension.
  EXPECT_EQ(reader.ReadInteger(), 1);
}

TEST_F(FilesTest, DeleteRemovesTheFile) {
  EXPECT_TRUE(fit::DeleteFile(Path("plain")));
  EXPECT_FALSE(Exists("plain"));
  EXPECT_EQ(fit::IoResult(), 0);
}

TEST_F(FilesTest, PendingCodeSuspendsReadsAndWritesButNotOpenCloseDelete) {
  fit::TextReader reader;
  ASSERT_TRUE(reader.Open(Path("plain")));
  fit::TextWriter writer;
  ASSERT_TRUE(writer.Create(Path("out")));
  // Without a line end the text stays in the writer, which is why the file is still empty further
  // down.
  writer.Write("kept");

  fit::TextReader missing;
  // Leaves code 2 pending, which suspends the reader and writer opened above although neither of
  // them failed.
  EXPECT_FALSE(missing.Open(Path("missing"), IoCheck::Tested));

  // Reads give 0 and consume nothing; writes are dropped.
  EXPECT_EQ(reader.ReadInteger(), 0);
  EXPECT_EQ(reader.ReadReal(), 0.0L);
  // The data are not used up, yet the end is reported while a code is pending, so a loop that
  // reads until the end stops instead of collecting zeros.
  EXPECT_TRUE(reader.AtEndOfData());
  writer.Write(" lost");
  writer.WriteLineEnd();
  // Had the line end acted, the file would now hold "kept lost" and CR LF.
  EXPECT_EQ(ReadFileBytes(Path("out")), "");

  // Opening, creating, closing and deleting still act.
  fit::TextWriter other;
  EXPECT_TRUE(other.Create(Path("made")));
  EXPECT_TRUE(Exists("made"));
  EXPECT_TRUE(other.Close());
  EXPECT_TRUE(fit::DeleteFile(Path("made")));
  EXPECT_FALSE(Exists("made"));
  fit::TextReader second;
  EXPECT_TRUE(second.Open(Path("plain")));

  // Still the 2 from the missing file: the successful operations in between neither cleared nor
  // replaced it.
  EXPECT_EQ(fit::IoResult(), 2);
  EXPECT_EQ(fit::IoResult(), 0);

  // With the code read, everything resumes where it stood.
  EXPECT_EQ(reader.ReadInteger(), 1);
  EXPECT_EQ(second.ReadInteger(), 1);
  writer.WriteLineEnd();
  EXPECT_TRUE(writer.Close());
  // " lost" was dropped for good, not postponed, while "kept", written before the failure,
  // survived it.
  EXPECT_EQ(ReadFileBytes(Path("out")), "kept\r\n");
}

using fit::testing::SendOutputToErrors;

// Without IoCheck::Tested a failure ends the process with its code as exit status. EXPECT_EXIT
// runs each block in a child process and matches the pattern against its standard error; the
// pattern stops after "at ", so the place reported is not checked.
TEST(FilesDeathTest, UntestedFailureStopsWithItsCode) {
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  EXPECT_EXIT(
      {
        SendOutputToErrors();
        fit::TextReader reader;
        reader.Open(dir + "/missing");
      },
      ::testing::ExitedWithCode(2), "Runtime error 002 at ");
  EXPECT_EXIT(
      {
        SendOutputToErrors();
        fit::DeleteFile(dir + "/none/missing");
      },
      ::testing::ExitedWithCode(3), "Runtime error 003 at ");
}

// Under a low limit of open files, opens `path` until the system refuses and
// ends the process with the code that refusal left.
[[noreturn]] void OpenUntilRefused(const std::string& path) {
  // Descriptors already open count towards the 32, so the refusal comes before the loop's 64
  // attempts are used up.
  const rlimit limit{32, 32};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Keeps every reader alive, so that their files stay open together and use up the limit.
  std::vector<std::unique_ptr<fit::TextReader>> readers;
  for (int i = 0; i < 64; ++i) {
    readers.push_back(std::make_unique<fit::TextReader>());
    if (!readers.back()->Open(path, IoCheck::Tested)) break;
  }
  ::_exit(fit::IoResult());
}

// The lowered limit applies to the child process only and cannot disturb later tests. If no open
// were refused, the child would exit with 0 and the test would fail.
TEST(FilesDeathTest, TooManyOpenFilesIsCode4) {
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  WriteFileBytes(dir + "/input", "1");
  EXPECT_EXIT(OpenUntilRefused(dir + "/input"), ::testing::ExitedWithCode(4), "");
}

// ---------------------------------------------------------------------------
// TextWriter

TEST_F(TextWriterTest, LinesEndWithCrLfAndCloseAddsNothing) {
  // Earlier content shows that Create empties an existing file at once, before anything is
  // written.
  WriteFileBytes(Path("out"), "old content that must go");
  fit::TextWriter writer;
  ASSERT_TRUE(writer.Create(Path("out")));
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_EQ(ReadFileBytes(Path("out")), "");
  writer.Write("a");
  writer.Write("b");
  // A line reaches the file whole at its line end, not before.
  EXPECT_EQ(ReadFileBytes(Path("out")), "");
  writer.WriteLineEnd();
  EXPECT_EQ(ReadFileBytes(Path("out")), "ab\r\n");
  writer.WriteLineEnd();
  writer.Write("tail");
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(ReadFileBytes(Path("out")), "ab\r\n\r\ntail");
}

struct AppendCase {
  const char* what;
  std::string before;
  std::string after;  // the file once "X" has been appended
};

std::string Filler(std::size_t size) { return std::string(size, 'a'); }

TEST_F(TextWriterTest, AppendCutsAtTheFirstEndMarkAmongTheLast128Bytes) {
  // Kept as a separate string because a hex escape takes in all hex digits that follow: "\x1adef"
  // in one literal would not be the mark followed by "def".
  const std::string mark = "\x1a";
  // In "only the block counts" the marks sit at offsets 50 and 100 of 200 bytes. The search starts
  // at 72, so the first is passed over and the file is cut at 100, where "X" then goes.
  const AppendCase cases[] = {
      {"empty", "", "X"},
      {"no mark", "abc\r\n", "abc\r\nX"},
      {"mark last", "abc" + mark, "abcX"},
      {"first mark wins", "abc" + mark + "def" + mark, "abcX"},
      // 200 bytes: the last 128 start at offset 72.
      {"mark before the block", Filler(71) + mark + Filler(128),
       Filler(71) + mark + Filler(128) + "X"},
      {"mark opens the block", Filler(72) + mark + Filler(127), Filler(72) + "X"},
      {"only the block counts", Filler(50) + mark + Filler(49) + mark + Filler(99),
       Filler(50) + mark + Filler(49) + "X"},
  };
  for (const AppendCase& c : cases) {
    WriteFileBytes(Path("log"), c.before);
    fit::TextWriter writer;
    ASSERT_TRUE(writer.Append(Path("log"))) << c.what;
    writer.Write("X");
    EXPECT_TRUE(writer.Close()) << c.what;
    EXPECT_EQ(ReadFileBytes(Path("log")), c.after) << c.what;
  }
}

TEST_F(TextWriterTest, AppendKeepsEarlierLines) {
  for (const char* line : {"one", "two"}) {
    fit::TextWriter writer;
    // Creates the log on the first pass and appends on the second; the std::string makes this a
    // comparison of text, not of pointers.
    ASSERT_TRUE(line == std::string("one") ? writer.Create(Path("log"))
                                           : writer.Append(Path("log")));
    writer.Write(line);
    writer.WriteLineEnd();
    EXPECT_TRUE(writer.Close());
  }
  EXPECT_EQ(ReadFileBytes(Path("log")), "one\r\ntwo\r\n");
}

// In this process only: a file-size limit of `bytes`, so that a write to a
// regular file beyond it fails as on a full disk.
void LimitFilesTo(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write starting at the limit fails with EFBIG instead of killing the
  // process, so the writer gets to report it.
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Creating an empty file works even under a limit of 0, and Write only holds the text, so the
// failure first shows at Close. Exit status 1 means Create failed, 2 that Close succeeded or left
// a code other than 101.
TEST(TextWriterDeathTest, UnwrittenRestOfALineFailsAtClose) {
  const fit::testing::ScopedTempDir temp;
  const std::string out = temp.Path() + "/out";
  EXPECT_EXIT(
      {
        LimitFilesTo(0);
        fit::TextWriter writer;
        if (!writer.Create(out, IoCheck::Tested)) ::_exit(1);
        writer.Write("no room");
        const bool closed = writer.Close(IoCheck::Tested);
        ::_exit(!closed && fit::IoResult() == 101 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Under a file-size limit of `limit` bytes, writes "kept" as a line, then
// `tail` unfinished, closes, and ends the process with the code left.
[[noreturn]] void CloseUnderSizeLimit(const std::string& path, rlim_t limit,
                                      const std::string& tail) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit size{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &size);
  fit::TextWriter writer;
  if (!writer.Create(path, IoCheck::Tested)) ::_exit(fit::IoResult());
  writer.Write("kept");
  writer.WriteLineEnd();
  // Held until Close, so the finished line is already in the file when the tail meets the limit.
  writer.Write(tail);
  writer.Close(IoCheck::Tested);
  ::_exit(fit::IoResult());
}

TEST(TextWriterDeathTest, UnfinishedLineTakenInPartAtCloseIsTakenBack) {
  const fit::testing::ScopedTempDir temp;
  const std::string out = temp.Path() + "/out";
  // 10 bytes: "kept\r\n" and 4 bytes of the unfinished line fit.
  EXPECT_EXIT(CloseUnderSizeLimit(out, 10, "unfinished"), ::testing::ExitedWithCode(101), "");
  // "kept" and its line end take 6 bytes, leaving 4 for "unfinished"; these must be gone again.
  // "tail" is exactly 4 bytes, reaches the limit of 10 without passing it, and stays.
  EXPECT_EQ(ReadFileBytes(out), "kept\r\n");
  // One that fits whole stays, as without a limit.
  EXPECT_EXIT(CloseUnderSizeLimit(out, 10, "tail"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFileBytes(out), "kept\r\ntail");
}

// The line is twice the limit, so it cannot fit whole. Neither the write nor the line end asks for
// a tested result, so the failure stops the process at once.
TEST(TextWriterDeathTest, LineThatCannotBeWrittenStopsWithCode101) {
  const fit::testing::ScopedTempDir temp;
  const std::string out = temp.Path() + "/out";
  EXPECT_EXIT(
      {
        SendOutputToErrors();
        // Room for the report line where the test reads it, not for the line.
        LimitFilesTo(65536);
        fit::TextWriter writer;
        if (!writer.Create(out)) ::_exit(1);
        writer.Write(std::string(131072, 'x'));
        writer.WriteLineEnd();
      },
      ::testing::ExitedWithCode(101), "Runtime error 101 at ");
}

}  // namespace
