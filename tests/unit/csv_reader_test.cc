// The rows of a CSV file: fields, quotes, delimiters, line ends, places and
// the faults of the syntax.
#include "csvdata/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// Feeds byte strings to CsvReader through a temporary file and checks the rows, places and faults
// it returns. Rows() does this for the case tables: it opens the file, calls NextRow until the end
// or a fault, and gives everything as one text to compare. The place test calls NextRow itself,
// since Rows() drops the positions of fields and row ends. The remaining tests cover opens that
// fail and a read that fails, which ends the process.
class CsvReaderTest : public ::testing::Test {
 protected:
  // The rows of `bytes` as "field|field" lines, then "END" or "FAULT L:C text".
  std::string Rows(const std::string& bytes, char delimiter = ',') {
    const std::string path = temp_.Path() + "/t.csv";
    testing::WriteFileBytes(path, bytes);
    CsvReader reader(delimiter);
    EXPECT_TRUE(reader.Open(path, IoCheck::Stop));
    std::string out;
    // Leaves only by the two returns: a step is the end, a fault or a row, and rows are added
    // until one of the others comes.
    while (true) {
      const CsvStep step = reader.NextRow();
      if (step == CsvStep::End) return out + "END";
      if (step == CsvStep::Fault) {
        // Asked again, the reader gives the same fault.
        EXPECT_EQ(reader.NextRow(), CsvStep::Fault);
        return out + "FAULT " + std::to_string(reader.FaultPlace().line) + ":" +
               std::to_string(reader.FaultPlace().column) + " " + reader.FaultText();
      }
      for (std::size_t i = 0; i < reader.Fields().size(); ++i) {
        // A bar goes between fields only, so n fields show n - 1 bars: "a,," has three fields and
        // shows as "a||".
        if (i > 0) out += '|';
        out += reader.Fields()[i].text;
      }
      out += "\n";
    }
  }

  testing::ScopedTempDir temp_;
};

// A line that is empty or holds only blanks gives no row, but a line with just "" gives a row with
// one empty field, shown as an empty line. Blanks are cut outside quotes only. With a tab as
// delimiter, a tab outside quotes always separates, while blanks around a field are still cut.
TEST_F(CsvReaderTest, FieldsQuotesAndLineEnds) {
  const struct {
    const char* what;
    std::string bytes;
    char delimiter;
    std::string rows;
  } cases[] = {
      {"LF", "a,b\n1,2\n", ',', "a|b\n1|2\nEND"},
      {"CR LF, no line end at the end", "a,b\r\n1,2", ',', "a|b\n1|2\nEND"},
      {"empty fields", "a,,\n,\n", ',', "a||\n|\nEND"},
      {"an empty quoted field is a row", "\"\"\n", ',', "\nEND"},
      {"doubled quotes, delimiter and line breaks inside quotes",
       "\"x,\"\"y\"\"\",\"l1\r\nl2\nl3\"\n", ',', "x,\"y\"|l1\r\nl2\nl3\nEND"},
      {"a quote alone, doubled", "\"\"\"\"\n", ',', "\"\nEND"},
      {"blanks outside quotes go, inside they stay", " a b ,  \"  c \"  ,d \r\n", ',',
       "a b|  c |d\nEND"},
      {"semicolon", "a;b,c\n", ';', "a|b,c\nEND"},
      {"tab: a tab separates, a blank stays blank", "a\t b c \t\"\t\"\n", '\t', "a|b c|\t\nEND"},
      {"byte order mark", "\xEF\xBB\xBF\"a\",b\n", ',', "a|b\nEND"},
      {"lines of blanks are no rows", "\n  \na\n\r\n\t\nb\n\n", ',', "a\nb\nEND"},
      {"byte 26 and other bytes are text", "a\x1a\x01,\xC3\xA9\n", ',', "a\x1a\x01|\xC3\xA9\nEND"},
      {"empty file", "", ',', "END"},
      {"only a byte order mark", "\xEF\xBB\xBF", ',', "END"},
      {"a short byte order mark is text", "\xEF\xBB", ',', "\xEF\xBB\nEND"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.bytes, c.delimiter), c.rows) << c.what;
}

// Rows before the fault are still delivered. The place is where the trouble begins: an unclosed
// field is reported at its opening quote, 2:3, not at the end of the file, and a row that is too
// long at its first byte. The UTF-16 case gives its length, 6, because the zero bytes would
// otherwise end the literal early.
TEST_F(CsvReaderTest, FaultsOfTheSyntaxEndTheReadingAtTheirPlace) {
  // Exactly as long as a row may be, 1048576 bytes, so a single further byte makes it too long.
  const std::string longRow(MAX_ROW_BYTES, 'a');
  const struct {
    const char* what;
    std::string bytes;
    std::string rows;
  } cases[] = {
      {"a quoted field that never ends", "a,b\nc,\"d\ne\n",
       "a|b\nFAULT 2:3 a quoted field that never ends: its closing quote is missing"},
      {"a quote inside an unquoted field", "ab\"c\n",
       "FAULT 1:3 a quote inside an unquoted field: quote the whole field and double the quote"},
      {"text after a closing quote", "x\n\"a\" b,c\n",
       "x\nFAULT 2:5 after a closing quote only blanks and a delimiter or a line end may follow"},
      {"a CR without LF", "a,b\rc\n",
       "FAULT 1:4 a carriage return without a line feed: lines end with LF or CR LF"},
      {"a CR without LF after quotes, at the end", "\"a\"\r",
       "FAULT 1:4 a carriage return without a line feed: lines end with LF or CR LF"},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "a\0,\0",
                   6),
       "FAULT 1:1 the file is in UTF-16 (it starts with the byte order mark FF FE): save it as "
       "UTF-8"},
      {"a row too long", "x\n" + longRow + "a\n", "x\nFAULT 2:1 a row of more than 1048576 bytes"},
      {"a row too long inside quotes", "\"" + longRow + "\"",
       "FAULT 1:1 a row of more than 1048576 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.bytes), c.rows) << c.what;
  // The longest row is read whole; its line end does not count.
  EXPECT_EQ(Rows(longRow + "\r\n"), longRow + "\nEND");
}

TEST_F(CsvReaderTest, PlacesCountBytesOfPhysicalLines) {
  const std::string path = temp_.Path() + "/t.csv";
  // A quoted line break starts a new line; the byte order mark is not counted.
  testing::WriteFileBytes(path,
                          "\xEF\xBB\xBF"
                          "a,\"b\nc\",  d\r\n\n e ,\"\"\"f\"\r\n7");
  CsvReader reader(',');
  ASSERT_TRUE(reader.Open(path, IoCheck::Stop));
  const std::vector<std::vector<CsvPlace>> expected = {
      {{1, 1}, {1, 3}, {2, 6}},
      {{4, 2}, {4, 5}},
      {{5, 1}},
  };
  // A row ends just after its last byte, before the line end: d is at 2:6, so that row ends at
  // 2:7. Without a line end, "7" ends at 5:2.
  const std::vector<CsvPlace> ends = {{2, 7}, {4, 10}, {5, 2}};
  for (std::size_t row = 0; row < expected.size(); ++row) {
    ASSERT_EQ(reader.NextRow(), CsvStep::Row);
    // Asserted, since the loop below indexes Fields() by the expected count.
    ASSERT_EQ(reader.Fields().size(), expected[row].size()) << "row " << row;
    for (std::size_t i = 0; i < expected[row].size(); ++i) {
      EXPECT_EQ(reader.Fields()[i].place.line, expected[row][i].line) << row << "," << i;
      EXPECT_EQ(reader.Fields()[i].place.column, expected[row][i].column) << row << "," << i;
    }
    EXPECT_EQ(reader.RowEnd().line, ends[row].line) << "row " << row;
    EXPECT_EQ(reader.RowEnd().column, ends[row].column) << "row " << row;
  }
  // Looks at the last row before NextRow is called again. An unquoted field must say so, because
  // its text alone doesn't show whether there were quotes.
  EXPECT_TRUE(reader.Fields()[0].text == "7" && !reader.Fields()[0].quoted);
  EXPECT_EQ(reader.NextRow(), CsvStep::End);
}

// IoCheck::Tested makes Open return false and leave the code for the caller, where a stop would
// end the test. A missing file and a folder give different codes; each is read before the next
// open.
TEST_F(CsvReaderTest, AFileThatCannotBeOpenedLeavesItsCode) {
  CsvReader reader(',');
  EXPECT_FALSE(reader.Open(temp_.Path() + "/none.csv", IoCheck::Tested));
  EXPECT_EQ(IoResult(), FILE_NOT_FOUND);
  EXPECT_FALSE(reader.Open(temp_.Path(), IoCheck::Tested));
  EXPECT_EQ(IoResult(), ACCESS_DENIED);
}

TEST(CsvReaderDeathTest, AFailedReadStopsWithCode100InTheFileLayer) {
  // Reading the process's own memory at offset 0 fails with EIO.
  CsvReader reader(',');
  // The open succeeds, so the failure can come only from the first read, made by NextRow in the
  // child process. Although the file was opened with IoCheck::Tested, a failed read still ends the
  // program.
  ASSERT_TRUE(reader.Open("/proc/self/mem", IoCheck::Tested));
  EXPECT_EXIT(
      {
        testing::SendOutputToErrors();
        reader.NextRow();
      },
      ::testing::ExitedWithCode(100), "Runtime error 100 at 0005:");
}

}  // namespace
}  // namespace fit
