// Data points from a CSV table: the columns, filters, cells, transforms,
// limits and findings, the run's endings, and the points of the bundled
// Puromycin table against those of its .dat file.
#include "csvdata/csv_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/stop.h"
#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// Drives ReadCsvData with small tables written to a temporary file and compares the outcome as
// text: Shown, AllShown and PointsShown turn findings and points into strings, so one expected
// string covers place, wording, code and values. A case table usually lists the inputs, and a loop
// builds a request, reads it and compares. Separate tests fill a DataSet from the points, run
// LoadCsvData in a child process to see its output and exit status, and parse the option texts for
// filters and delimiters. The last file-based tests read the bundled Puromycin table and compare
// it with its .dat file, first as text and then bit for bit against TextReader.
const std::string SOURCE_DIR = FIT_SOURCE_DIR;

// A finding without its file name: "L:C: text (code)", or "-: text (code)"
// for one about the whole file.
std::string Shown(const CsvFinding& f) {
  const std::string place =
      f.finding.line > 0 ? std::to_string(f.finding.line) + ":" + std::to_string(f.finding.column)
                         : "-";
  // The code is part of the comparison because it tells kinds apart: in these tests warnings carry
  // 0, unreadable numbers 106, too many points 201 and other refusals 1.
  return place + ": " + f.finding.text + " (" + std::to_string(f.code) + ")";
}

// Keeps the order in which the findings were made and ends each with a newline, so an empty string
// means that there were none.
std::string AllShown(const CsvData& data) {
  std::string text;
  for (const CsvFinding& f : data.findings) text += Shown(f) + "\n";
  return text;
}

// The points as "x y" lines (and the spread and group when there are).
std::string PointsShown(const CsvData& data) {
  // The stream's default of six significant digits keeps the expected texts short, but it hides
  // small differences. Exact values are compared with SameBits instead.
  std::ostringstream out;
  for (const CsvPoint& p : data.points) {
    out << static_cast<double>(p.x) << " " << static_cast<double>(p.y);
    // A spread of 0 stands for "no spread". It cannot hide a real one, since a standard deviation
    // or weight must be positive to be accepted.
    if (p.spread != 0.0L) out << " s" << static_cast<double>(p.spread);
    // Groups are numbered from 1, so 0 is free to mean that the request named no group column.
    if (p.group != 0) out << " g" << p.group;
    out << "\n";
  }
  return out.str();
}

// Stricter than ==: it tells +0 from -0 and a last-bit difference from equality. It relies on the
// x87 extended format, whose value fills the first ten bytes of a long double.
bool SameBits(Extended a, Extended b) {
  // The 80 bits of the value; the padding bytes of long double are not compared.
  return std::memcmp(&a, &b, 10) == 0;
}

class CsvDataTest : public ::testing::Test {
 protected:
  // A failed open leaves a code pending in state that outlives the fixture; clearing it here keeps
  // one test's failure from showing up in the next.
  void TearDown() override { ClearIoResult(); }

  // Writes `bytes` as the file of `request` and reads it.
  CsvData Read(const std::string& bytes, CsvRequest request,
               CsvReading reading = CsvReading::WholeFile) {
    // The request is a copy, so the caller's path stays untouched and whatever it held is
    // replaced. Each call overwrites the same t.csv.
    request.path = Path();
    testing::WriteFileBytes(request.path, bytes);
    return ReadCsvData(request, reading);
  }
  std::string Path() const { return temp_.Path() + "/t.csv"; }

  // Both references are text, since a column may be given by name or by number. What a test
  // doesn't set afterwards keeps its default: commas, no filter, no log10, no spread and no group.
  static CsvRequest Columns(std::string x, std::string y) {
    CsvRequest request;
    request.xColumn = std::move(x);
    request.yColumn = std::move(y);
    return request;
  }

  // GoogleTest builds a new fixture for each TEST_F, so tests don't see each other's t.csv; the
  // cases within one test do share it.
  testing::ScopedTempDir temp_;
};

// A reference is tried both as a header name and as a column number, and is refused when the two
// lead to different columns. "1" is the name of column 3 and the number of column 1, hence
// ambiguous; "3" names nothing, so it is the number and reads 30. Names are case-sensitive, and
// 99999999999, too large for a 32-bit int, must be reported as written rather than wrapped.
TEST_F(CsvDataTest, ColumnsByNameOrNumber) {
  // Column 3 is named "1" and columns 4 and 5 share a name.
  const std::string table = "conc,rate,1,dup,dup, \"x y\" \n10,20,30,40,50,60\n";
  const struct {
    std::string ref;
    std::string result;  // the x read, or the finding
  } cases[] = {
      {"conc", "10"},
      {"2", "20"},
      {"x y", "60"},
      {"3", "30"},  // "3" names no column: the number
      {"1",
       "-: column \"1\" is ambiguous: it is the header of column 3 and the number of column 1 (1)"},
      {"dup",
       "-: column \"dup\" is ambiguous: the header names columns 4 and 5; choose one by its number "
       "(1)"},
      {"0", "-: no column 0: columns are numbered from 1 (1)"},
      {"7", "-: no column 7: the file has 6 columns (1)"},
      {"99999999999", "-: no column 99999999999: the file has 6 columns (1)"},
      {"Conc",
       "-: no column \"Conc\": the header holds \"conc\", \"rate\", \"1\", \"dup\", \"dup\", \"x "
       "y\" (1)"},
      {"",
       "-: no column \"\": the header holds \"conc\", \"rate\", \"1\", \"dup\", \"dup\", \"x y\" "
       "(1)"},
  };
  for (const auto& c : cases) {
    const CsvData data = Read(table, Columns(c.ref, "rate"));
    // One point means that the reference was accepted, and its x tells which column was read.
    // Otherwise the findings are taken without their last newline. With neither, size() - 1 wraps
    // to npos and substr gives "", which matches no expected result, so the case fails without a
    // crash.
    const std::string result = data.points.size() == 1
                                   ? std::to_string(static_cast<int>(data.points[0].x))
                                   : AllShown(data).substr(0, AllShown(data).size() - 1);
    EXPECT_EQ(result, c.result) << c.ref;
  }
  // x and y are resolved independently, one by name and one by number. The header keeps its names
  // without outer blanks and quotes, and the chosen columns are kept as numbers from 1.
  const CsvData chosen = Read(table, Columns("x y", "2"));
  EXPECT_EQ(chosen.header, (std::vector<std::string>{"conc", "rate", "1", "dup", "dup", "x y"}));
  EXPECT_EQ(chosen.xColumn, 6);
  EXPECT_EQ(chosen.yColumn, 2);
  // A header that is a number beyond the columns is found by its name.
  EXPECT_EQ(PointsShown(Read("7,b\n1,2\n", Columns("7", "b"))), "1 2\n");
}

// Covers what one data row can become: a point, a row left out with a warning, or errors. Blanks
// around a number are accepted even inside quotes. An empty or NA cell leaves the row out, yet
// "NA,abc" is still an error, because the text of the other cell is checked all the same. Columns
// count bytes of the line: in "2,  " the empty field is placed after its two blanks, at 5. A
// number too small for the range is refused just like one too large.
TEST_F(CsvDataTest, CellsNumbersMissingValuesAndTransforms) {
  const struct {
    const char* row;  // the data row of the table "x,y"
    bool log10X;
    bool log10Y;
    std::string result;  // the point, or the findings
  } cases[] = {
      {"2,3", false, false, "2 3\n"},
      {" 2 ,\t3\t", false, false, "2 3\n"},
      {"\" 2 \",\"3\"", false, false, "2 3\n"},
      {"-.5e1,+7.", false, false, "-5 7\n"},
      {"100,0.001", true, true, "2 -3\n"},
      {"100,-1", true, false, "2 -1\n"},
      {",3", false, false, "2:1: warning: column 1 (\"x\") is empty: the row is left out (0)\n"},
      {"2,  ", false, false, "2:5: warning: column 2 (\"y\") is empty: the row is left out (0)\n"},
      {"NA,NA", false, false, "2:1: warning: column 1 (\"x\") is NA: the row is left out (0)\n"},
      {"\"NA\",3", false, false, "2:1: warning: column 1 (\"x\") is NA: the row is left out (0)\n"},
      // A row left out is not transformed, so its other value may be anything.
      {"-1,NA", true, true, "2:4: warning: column 2 (\"y\") is NA: the row is left out (0)\n"},
      {"abc,3", false, false, "2:1: \"abc\" in column 1 (\"x\") is not a number (106)\n"},
      {"NA,abc", false, false, "2:4: \"abc\" in column 2 (\"y\") is not a number (106)\n"},
      {"\" nan \",-Inf", false, false,
       "2:1: \" nan \" in column 1 (\"x\") is not a number: a missing or infinite value cannot be "
       "fitted; leave the cell empty or write NA to leave the row out (106)\n"
       "2:9: \"-Inf\" in column 2 (\"y\") is not a number: a missing or infinite value cannot be "
       "fitted; leave the cell empty or write NA to leave the row out (106)\n"},
      {"\"1,5\",\"1,234.5\"", false, false,
       "2:1: \"1,5\" in column 1 (\"x\") is not a number: write it with a decimal point and "
       "without "
       "thousands separators (106)\n"
       "2:7: \"1,234.5\" in column 2 (\"y\") is not a number: write it with a decimal point and "
       "without thousands separators (106)\n"},
      {"1e5000,1e-5000", false, false,
       "2:1: \"1e5000\" in column 1 (\"x\") is beyond the range of the extended reals (about "
       "1.19e4932) (106)\n"
       "2:8: \"1e-5000\" in column 2 (\"y\") is beyond the range of the extended reals (about "
       "1.19e4932) (106)\n"},
      {"2 3,$1F", false, false,
       "2:1: \"2 3\" in column 1 (\"x\") is not a number (106)\n"
       "2:5: \"$1F\" in column 2 (\"y\") is not a number (106)\n"},
      {"0,1", true, false,
       "2:1: \"0\" in column 1 (\"x\") has no log10: the value must be positive (1)\n"},
      {"1,-0", false, true,
       "2:3: \"-0\" in column 2 (\"y\") has no log10: the value must be positive (1)\n"},
      {"1,2,3", false, false, "2:5: field 3 of a row: the header has 2 fields (1)\n"},
      {"1", false, false, "2:2: the row ends after 1 field: the header has 2 (1)\n"},
  };
  for (const auto& c : cases) {
    CsvRequest request = Columns("x", "y");
    request.log10X = c.log10X;
    request.log10Y = c.log10Y;
    const CsvData data = Read(std::string("x,y\n") + c.row + "\n", request);
    EXPECT_EQ(data.points.empty() ? AllShown(data) : PointsShown(data), c.result) << c.row;
    // The expected count comes from the expected text: only the warnings contain "left out". The
    // error for nan and Inf says "leave the row out", which doesn't match, so it rightly counts 0.
    EXPECT_EQ(data.leftOutRows, c.result.find("left out") != std::string::npos ? 1 : 0) << c.row;
  }
}

// Unlike an empty x or y, an empty or NA spread is an error and doesn't leave the row out. The
// value is stored as given, for example a weight of 4 as 4 and not turned into a deviation. The
// cell follows "1,2,", four bytes, so its faults are at 2:5.
TEST_F(CsvDataTest, StandardDeviationsAndWeightsMustBePositiveAndPresent) {
  const struct {
    CsvSpread spread;
    const char* cell;
    std::string result;
  } cases[] = {
      {CsvSpread::StandardDeviation, "0.5", "1 2 s0.5\n"},
      {CsvSpread::Weight, "4", "1 2 s4\n"},
      {CsvSpread::StandardDeviation, "0",
       "2:5: \"0\" in column 3 (\"s\") is not a positive standard deviation (1)\n"},
      {CsvSpread::StandardDeviation, "-1e-9",
       "2:5: \"-1e-9\" in column 3 (\"s\") is not a positive standard deviation (1)\n"},
      {CsvSpread::Weight, "0", "2:5: \"0\" in column 3 (\"s\") is not a positive weight (1)\n"},
      {CsvSpread::StandardDeviation, "",
       "2:5: column 3 (\"s\") is empty: every point needs its standard deviation (1)\n"},
      {CsvSpread::Weight, "NA", "2:5: column 3 (\"s\") is NA: every point needs its weight (1)\n"},
      {CsvSpread::Weight, "x", "2:5: \"x\" in column 3 (\"s\") is not a number (106)\n"},
  };
  for (const auto& c : cases) {
    // The spread needs two settings: the kind, which also selects the wording of the findings, and
    // the column that holds it.
    CsvRequest request = Columns("x", "y");
    request.spread = c.spread;
    request.spreadColumn = "s";
    const CsvData data = Read(std::string("x,y,s\n1,2,") + c.cell + "\n", request);
    EXPECT_EQ(data.points.empty() ? AllShown(data) : PointsShown(data), c.result) << c.cell;
  }
}

// Filters compare text, not numbers, after the field has lost its quotes and the blanks outside
// them. Several filters must all hold for a row to be selected. The columns of a filter follow the
// same rules as x and y, so "3" is the same as "state" here.
TEST_F(CsvDataTest, FiltersCompareTheCellTextExactly) {
  const std::string table =
      "x,y,state,day\n"
      "1,10,treated,1\n"
      "2,20,untreated,1\n"
      "3,30, treated ,2\n"      // blanks outside quotes do not count
      "4,40,\"treated\",1.0\n"  // nor do quotes; "1.0" is not "1"
      "5,50,\" treated\",1\n"   // blanks inside quotes do
      "6,60,Treated,1\n"
      "bad,bad,untreated,1\n";  // an unselected row is never read
  // Two warnings tell apart why nothing is selected: "treatd" is found in no row, whereas
  // "Treated" and day "2" each occur but never in the same row. The unfiltered case shows that the
  // "bad" row is refused once it is selected.
  const struct {
    std::vector<CsvRowFilter> where;
    std::string points;
    std::string findings;
  } cases[] = {
      {{},
       "1 10\n2 20\n3 30\n4 40\n5 50\n6 60\n",
       "8:1: \"bad\" in column 1 (\"x\") is not a number (106)\n8:5: \"bad\" in column 2 (\"y\") "
       "is not a number (106)\n"},
      {{{"state", "treated"}}, "1 10\n3 30\n4 40\n", ""},
      {{{"3", "treated"}, {"day", "1"}}, "1 10\n", ""},
      {{{"state", " treated"}}, "5 50\n", ""},
      {{{"state", "treatd"}},
       "",
       "-: warning: no row has \"treatd\" in column 3 (\"state\"): no row is selected (0)\n"},
      {{{"state", "Treated"}, {"day", "2"}},
       "",
       "-: warning: no row meets every filter: no row is selected (0)\n"},
      {{{"stage", "treated"}},
       "",
       "-: no column \"stage\": the header holds \"x\", \"y\", \"state\", \"day\" (1)\n"},
  };
  for (const auto& c : cases) {
    CsvRequest request = Columns("x", "y");
    request.where = c.where;
    const CsvData data = Read(table, request);
    EXPECT_EQ(PointsShown(data), c.points) << c.where.size();
    EXPECT_EQ(AllShown(data), c.findings) << c.where.size();
  }
  CsvRequest request = Columns("x", "y");
  request.where = {{"state", "treated"}};
  const CsvData data = Read(table, request);
  // rows counts the data rows read, selected or not, without the header: 7. selectedRows counts
  // those that pass the filter: here the rows with x of 1, 3 and 4.
  EXPECT_EQ(data.rows, 7);
  EXPECT_EQ(data.selectedRows, 3);
}

// A group gets its number when its first point is accepted, not when its name first appears. The
// row with an empty group cell is left out like one with an empty x, and quoted "b" is the same
// group as plain b.
TEST_F(CsvDataTest, GroupsAreNumberedInTheOrderOfTheirFirstPoint) {
  CsvRequest request = Columns("x", "y");
  request.groupColumn = "g";
  // The first row of "b" is left out, so "a" comes first.
  const CsvData data = Read("x,y,g\n,1,b\n1,2,a\n2,3,b\n3,4,\n4,5,a\n5,6,\"b\"\n", request);
  EXPECT_EQ(PointsShown(data), "1 2 g1\n2 3 g2\n4 5 g1\n5 6 g2\n");
  EXPECT_EQ(data.groups, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(data.leftOutRows, 2);
  EXPECT_EQ(AllShown(data),
            "2:1: warning: column 1 (\"x\") is empty: the row is left out (0)\n"
            "5:5: warning: column 3 (\"g\") is empty: the row is left out (0)\n");
  DataSet points;
  // Picks the points of group 2, (2, 3) and (5, 6), and returns their count. The DataSet is
  // indexed from 1 in both directions: points[1][1] is the x of the first point, points[2][2] the
  // y of the second.
  ASSERT_EQ(FillDataSet(data, 2, points), 2);
  EXPECT_EQ(points[1][1], 2.0L);
  EXPECT_EQ(points[2][2], 6.0L);
  // Group 0 takes all points in file order, so the third is (4, 5).
  EXPECT_EQ(FillDataSet(data, 0, points), 4);
  EXPECT_EQ(points[3][1], 4.0L);
}

TEST_F(CsvDataTest, AtMostMaxPointsPerDataSet) {
  // Gives rows with x from 1 to count, y always 1 and the given group, each on its own line, so
  // the line of a refusal can be worked out.
  const auto rows = [](int count, const char* group) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + ",1," + group + "\n";
    return text;
  };
  // Rows left out do not count; the limit is that of each group.
  const std::string table =
      "x,y,g\n" + rows(MAX_POINTS, "a") + "NA,1,a\n" + rows(3, "b") + rows(2, "a");
  CsvData data = Read(table, Columns("x", "y"));
  EXPECT_EQ(data.points.size(), static_cast<std::size_t>(MAX_POINTS));
  EXPECT_EQ(Shown(*data.FirstError()),
            "515:1: a 513th point: at most 512 points can be read (201)");
  EXPECT_EQ(data.findings.size(), 2u) << "one refusal only";

  CsvRequest grouped = Columns("x", "y");
  grouped.groupColumn = "g";
  data = Read(table, grouped);
  EXPECT_EQ(data.points.size(), static_cast<std::size_t>(MAX_POINTS) + 3);
  EXPECT_EQ(Shown(*data.FirstError()),
            "518:1: a 513th point of group \"a\": at most 512 points can be read per group (201)");
  DataSet points;
  // The refused rows of "a" were not stored, so group 1 holds exactly the limit and can't overrun
  // the DataSet.
  EXPECT_EQ(FillDataSet(data, 1, points), MAX_POINTS);
  EXPECT_EQ(FillDataSet(data, 2, points), 3);
}

TEST_F(CsvDataTest, ARunReadsUpToTheFirstErrorAndTheCheckToTheEnd) {
  const std::string table = "x,y\n1,2\n,3\nx,4\n5,y\n6,7\n\"8";
  // Faults in a cell cost only their row, and (6, 7) is still read after them. A fault in the
  // syntax is the last finding, since no further row can be told apart.
  const CsvData whole = Read(table, Columns("x", "y"));
  EXPECT_EQ(AllShown(whole),
            "3:1: warning: column 1 (\"x\") is empty: the row is left out (0)\n"
            "4:1: \"x\" in column 1 (\"x\") is not a number (106)\n"
            "5:3: \"y\" in column 2 (\"y\") is not a number (106)\n"
            "7:1: a quoted field that never ends: its closing quote is missing (1)\n");
  EXPECT_EQ(PointsShown(whole), "1 2\n6 7\n");
  const CsvData run = Read(table, Columns("x", "y"), CsvReading::UntilFirstError);
  EXPECT_EQ(AllShown(run),
            "3:1: warning: column 1 (\"x\") is empty: the row is left out (0)\n"
            "4:1: \"x\" in column 1 (\"x\") is not a number (106)\n");
  EXPECT_EQ(PointsShown(run), "1 2\n");

  // So it is with the columns: a run names the first it refuses.
  CsvRequest refused = Columns("u", "v");
  // Reading the whole file reports both refused columns, so a user can correct x and y at once.
  EXPECT_EQ(Read(table, refused).findings.size(), 2u);
  EXPECT_EQ(AllShown(Read(table, refused, CsvReading::UntilFirstError)),
            "-: no column \"u\": the header holds \"x\", \"y\" (1)\n");
}

// An empty file and one of blank lines are alike, because blank lines are no rows and so can't be
// the header. A header without data is accepted with no finding.
TEST_F(CsvDataTest, TheFileAsAWhole) {
  const struct {
    const char* what;
    std::string bytes;
    std::string findings;
  } cases[] = {
      {"empty", "", "-: the file is empty: a header row must come first (1)\n"},
      {"blank lines only", "\r\n\r\n", "-: the file is empty: a header row must come first (1)\n"},
      {"a header only", "x,y\r\n", ""},
      {"a fault in the header", "x,\"y\n",
       "1:3: a quoted field that never ends: its closing quote is missing (1)\n"},
  };
  for (const auto& c : cases) {
    // Columns are given by number, so the header's names don't matter to these cases.
    const CsvData data = Read(c.bytes, Columns("1", "2"));
    EXPECT_TRUE(data.opened);
    EXPECT_EQ(AllShown(data), c.findings) << c.what;
  }
  CsvRequest request = Columns("1", "2");
  request.path = temp_.Path() + "/none.csv";
  // Only a file that could not be opened has opened false; the empty ones above have it true. Read
  // is not used here, as it would create the file.
  const CsvData missing = ReadCsvData(request, CsvReading::WholeFile);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(AllShown(missing),
            "-: the file cannot be opened (missing, unreadable or a folder) (1)\n");
  EXPECT_EQ(IoResult(), 0) << "the code of the failed open is read";
}

// LoadCsvData reports the first error and ends the process. Codes 106 and 201 add a "Runtime
// error" line and become the exit status; the refusals with status 1 print only their message.
TEST_F(CsvDataTest, ARunEndsOnItsFirstErrorWithItsCode) {
  const struct {
    const char* what;
    std::string bytes;  // empty: no file
    int status;
    std::string output;  // a pattern; PATH stands for the file's name
  } cases[] = {
      {"no file", "", 1, "^file PATH cannot be opened\r\n$"},
      {"not a number", "x,y\n1,2\n1,two\n", 106,
       "^PATH:3:3: \"two\" in column 2 \\(\"y\"\\) is not a number\r\n"
       "Runtime error 106 at 005D:[0-9A-F]{4}\\.\r\n$"},
      {"a 513th point",
       "x,y\n" +
           [] {
             std::string rows;
             for (int i = 0; i <= MAX_POINTS; ++i) rows += "1,2\n";
             return rows;
           }(),
       201,
       "^PATH:514:1: a 513th point: at most 512 points can be read\r\n"
       "Runtime error 201 at 005D:[0-9A-F]{4}\\.\r\n$"},
      {"a refused column", "x,y\n", 1,
       "^PATH: no column \"z\": the header holds \"x\", \"y\"\r\n$"},
  };
  for (const auto& c : cases) {
    const std::string path = Path();
    // Makes sure that no t.csv stands in the folder, since empty bytes stand for a missing file
    // here and not for an empty one.
    if (c.bytes.empty())
      std::remove(path.c_str());
    else
      testing::WriteFileBytes(path, c.bytes);
    // Status 1 with a file is the refused column, so y becomes "z", which the header lacks. The
    // missing file also has status 1 but keeps "y", as the failed open comes first.
    CsvRequest request = Columns("x", c.status == 1 && !c.bytes.empty() ? "z" : "y");
    request.path = path;
    std::string pattern = c.output;
    // Each pattern must contain PATH once: replace throws when find gives npos, and only the first
    // one is replaced.
    pattern.replace(pattern.find("PATH"), 4, path);
    // The statement runs in a child process, and GoogleTest matches the pattern against standard
    // error only, so the program's output is sent there first. Should LoadCsvData return,
    // StopProgram(0) ends the child with a status that no case expects.
    EXPECT_EXIT(
        {
          testing::SendOutputToErrors();
          LoadCsvData(request);
          StopProgram(0);
        },
        ::testing::ExitedWithCode(c.status), pattern)
        << c.what;
  }
}

// The bundled table, its treated rows in log10, against examples/puromycin.dat,
// which the README's conversion writes with ten decimals.
TEST_F(CsvDataTest, PuromycinTreatedRowsInLog10AreThePointsOfItsDatFile) {
  CsvRequest request = Columns("conc", "rate");
  request.path = SOURCE_DIR + "/examples/puromycin.csv";
  request.where = {{"state", "treated"}};
  request.log10X = true;
  request.log10Y = true;
  const CsvData data = ReadCsvData(request, CsvReading::WholeFile);
  // Stops here with the findings shown; comparing the lines of a partly read table would only
  // obscure the cause.
  ASSERT_EQ(data.FirstError(), nullptr) << AllShown(data);
  EXPECT_EQ(data.rows, 23);
  std::string lines;
  for (const CsvPoint& p : data.points) {
    char line[64];
    // Must match the .dat file byte for byte: ten decimals, one blank between the numbers and CR
    // LF at the end.
    std::snprintf(line, sizeof line, "%.10Lf %.10Lf\r\n", p.x, p.y);
    lines += line;
  }
  EXPECT_EQ(lines, testing::ReadFileBytes(SOURCE_DIR + "/examples/puromycin.dat"));
}

// A table that holds the numbers of a .dat file gives the very values the
// .dat reader reads from it, bit for bit, and so does a log10 written out
// with enough digits: the conversion is the same.
TEST_F(CsvDataTest, NumbersHaveTheBitsOfTheDatReader) {
  const std::string dat = testing::ReadFileBytes(SOURCE_DIR + "/examples/puromycin.dat");
  std::string table = "x;y\r\n";
  // Turns each blank into the delimiter and leaves all digits as they are, so both readers convert
  // the same text. The semicolon also exercises a delimiter other than the comma.
  for (const char c : dat) table += c == ' ' ? ';' : c;
  CsvRequest request = Columns("x", "y");
  request.delimiter = ';';
  const CsvData data = Read(table, request);
  ASSERT_EQ(data.FirstError(), nullptr);
  ASSERT_EQ(data.points.size(), 12u);
  TextReader reader;
  ASSERT_TRUE(reader.Open(SOURCE_DIR + "/examples/puromycin.dat"));
  for (const CsvPoint& p : data.points) {
    // Each ReadReal takes the next number of the file, so x must be read before y and neither call
    // may be repeated.
    EXPECT_TRUE(SameBits(p.x, reader.ReadReal()));
    EXPECT_TRUE(SameBits(p.y, reader.ReadReal()));
  }

  CsvRequest logs = Columns("conc", "rate");
  logs.path = SOURCE_DIR + "/examples/puromycin.csv";
  // No filter this time: all 23 rows are transformed, which tests more values than the 12 treated
  // ones.
  logs.log10X = logs.log10Y = true;
  const CsvData transformed = ReadCsvData(logs, CsvReading::WholeFile);
  std::string written;
  for (const CsvPoint& p : transformed.points) {
    char line[96];
    // Twenty decimals after the leading digit make 21 significant digits, enough to bring back
    // each 64-bit significand exactly. With fewer, a correct reader could still return a
    // neighbouring value.
    std::snprintf(line, sizeof line, "%.20Le %.20Le\r\n", p.x, p.y);
    written += line;
  }
  const std::string path = temp_.Path() + "/logs.dat";
  testing::WriteFileBytes(path, written);
  TextReader back;
  ASSERT_TRUE(back.Open(path));
  for (const CsvPoint& p : transformed.points) {
    EXPECT_TRUE(SameBits(p.x, back.ReadReal()));
    EXPECT_TRUE(SameBits(p.y, back.ReadReal()));
  }
  DataSet points;
  // Group 0 again takes every point. The count is asserted because points[23] is read below.
  ASSERT_EQ(FillDataSet(transformed, 0, points), 23);
  // At run time: the compiler's own log10 of a constant may round otherwise.
  volatile Extended lastRate = 160.0L;
  EXPECT_TRUE(SameBits(points[23][2], std::log10(lastRate)));
}

// A filter is split at its first "=", so the value may hold more of them or be empty, but the
// column may not be empty: "a=b=c" is column "a" with value "b=c". A text without "=" is no
// filter.
TEST(CsvOptionTexts, FiltersAndDelimiters) {
  const struct {
    const char* text;
    bool valid;
    const char* column;
    const char* value;
  } filters[] = {
      {"state=treated", true, "state", "treated"},
      {"a=b=c", true, "a", "b=c"},
      {"day=", true, "day", ""},
      {"=x", false, "", ""},
      {"state", false, "", ""},
  };
  for (const auto& f : filters) {
    const std::optional<CsvRowFilter> filter = ParseRowFilter(f.text);
    // Checked with ASSERT so that a wrong outcome ends the test before the parts are compared.
    ASSERT_EQ(filter.has_value(), f.valid) << f.text;
    if (filter) {
      EXPECT_EQ(filter->column, f.column);
      EXPECT_EQ(filter->value, f.value);
    }
  }
  EXPECT_EQ(ParseDelimiter(","), ',');
  EXPECT_EQ(ParseDelimiter(";"), ';');
  // A tab can be given as the word, as a backslash followed by t, or as the character itself,
  // because a real tab is awkward to type in a shell. Texts outside the accepted ones, and the
  // empty text, give nullopt.
  EXPECT_EQ(ParseDelimiter("tab"), '\t');
  EXPECT_EQ(ParseDelimiter("\\t"), '\t');
  EXPECT_EQ(ParseDelimiter("\t"), '\t');
  EXPECT_EQ(ParseDelimiter("|"), std::nullopt);
  EXPECT_EQ(ParseDelimiter(""), std::nullopt);
}

}  // namespace
}  // namespace fit
