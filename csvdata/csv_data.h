// Data points from a CSV table: the columns, rows and transforms a request
// names, read by the rules of csv_reader.h.
//
// The first row is the header.  A column is named by its header text or by
// its number from 1: a text of digits only is a number, any other text a
// name.  A text that is the header of one column and the number of another,
// or a name that several columns share, is refused as ambiguous.
//
// Every further row is a data row and must hold as many fields as the
// header.  A row is selected when every filter COL=VALUE holds: the cell's
// text (quotes removed, blanks outside them dropped, see csv_reader.h) is
// exactly VALUE, byte for byte and case included; filters compare text,
// never numbers ("1.0" is not "1").  Only the used cells of selected rows
// are read: x, y, the sd or weight, the group.
//
// A used cell that is empty or NA (quoted or not) leaves its row out, with a
// warning at the cell; the count of such rows comes with the data.  The sd
// or weight is the exception: every point needs it, so an empty or NA cell
// there is an error.  A number cell is read by the real syntax of
// number_syntax.h (the very conversion of the .dat reader), after the blanks
// at both ends are dropped, and read whole; anything else is an error, with
// the likely cause.  log10 takes the value as read (std::log10 of the 80-bit
// value) and refuses a value that is not positive; an sd or weight must be
// positive, and y / sd (sd = 1 / sqrt(w) for a weight) finite.  A group
// cell is a text: groups are numbered in the order of their first point.
//
// At most MAX_POINTS points per data set (per group when there are groups):
// a further point is an error.
//
// Every finding is a fit::InputFinding with the file's name as given and the
// place of the cell (or of the row), or none for a finding about the whole
// file, and the way a run ends on it:
//   1    the table or the request is refused (syntax, columns, field count,
//        log10 of a value that is not positive, an sd or weight that is not
//        positive or is missing, a file that cannot be opened)
//   106  a cell that is not a number (RunError, as for a bad .dat token)
//   201  a point beyond MAX_POINTS (RunError, as for point 513 of a .dat file)
//   0    a warning: a row left out, a filter that no row meets
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/real.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"

namespace fit {

// A row filter COL=VALUE.
struct CsvRowFilter {
  std::string column;  // a header name or a number from 1
  std::string value;   // the cell text that selects a row
};

// What the column beside x and y holds.
enum class CsvSpread {
  None,
  StandardDeviation,  // the sd of each point's y
  Weight,             // the weight of each point
};

// What to take from a CSV file.
struct CsvRequest {
  std::string path;                        // the file, as named by the user
  char delimiter = ',';                    // ',', ';' or '\t'
  std::string xColumn;                     // a header name or a number from 1
  std::string yColumn;                     // likewise
  CsvSpread spread = CsvSpread::None;      // what spreadColumn holds
  std::string spreadColumn;                // (with a spread)
  std::optional<std::string> groupColumn;  // the column that names each point's group
  std::vector<CsvRowFilter> where;         // every filter must hold
  bool log10X = false;                     // x := log10 of the cell's value
  bool log10Y = false;                     // y := log10 of the cell's value
};

// One point, as read.
struct CsvPoint {
  Extended x = 0.0L;
  Extended y = 0.0L;
  Extended spread = 0.0L;  // the sd or weight (> 0); 0 without a spread column
  int group = 0;           // from 1, an index into CsvData::groups; 0 without groups
  int line = 0;            // the line its row starts on
};

// A finding, and how a run ends on it.
struct CsvFinding {
  InputFinding finding;
  int code = 0;  // 0 a warning; 1 StopProgram; 106 or 201 RunError
};

struct CsvData {
  bool opened = false;              // false: the file could not be opened
  std::vector<std::string> header;  // the header's texts (empty when it was not read)
  int xColumn = 0;                  // the columns chosen, from 1 (0 when not chosen)
  int yColumn = 0;
  std::vector<CsvPoint> points;      // in file order
  std::vector<std::string> groups;   // the group names, in order of first appearance
  int rows = 0;                      // data rows read
  int selectedRows = 0;              // of them, the rows every filter selects
  int leftOutRows = 0;               // of them, the rows left out for an empty or NA cell
  std::vector<CsvFinding> findings;  // in file order; findings about the columns first

  // The first finding that is an error, or nullptr.
  const CsvFinding* FirstError() const;
};

// How far to read.
enum class CsvReading {
  WholeFile,        // every finding (the input check), to the end or a fault of the syntax
  UntilFirstError,  // up to the first error (a run ends there)
};

// Reads the points `request` asks for.  Nothing stops the program here but a
// failed read (RunError 100) or a break.
CsvData ReadCsvData(const CsvRequest& request, CsvReading reading);

// For a run: ReadCsvData up to the first error, which ends the program.  A
// file that cannot be opened writes "file NAME cannot be opened" and ends
// with status 1, as for a stem's file; any other error writes its finding
// line (FindingLine) and ends with its code.  Otherwise returns the data;
// its warnings are left to the caller.
CsvData LoadCsvData(const CsvRequest& request);

// The points of `group` (from 1; 0 for all points) as points 1..count of
// `points`, x in column 1 and y in column 2; returns the count.  Every group
// holds at most MAX_POINTS points, and so do all points without groups.
std::int16_t FillDataSet(const CsvData& data, int group, DataSet& points);

// "COL=VALUE", split at the first '='; nullopt without an '=' or with an
// empty COL.  VALUE may be empty (it selects rows whose cell is empty).
std::optional<CsvRowFilter> ParseRowFilter(std::string_view text);

// The delimiter a user names: ",", ";", or a tab as "tab", "\t" (backslash
// and t) or the byte itself; nullopt for anything else.
std::optional<char> ParseDelimiter(std::string_view text);

}  // namespace fit
