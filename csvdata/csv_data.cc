/*
 * Turns a delimited text file with a header row into numbered points for a fit, along with
 * findings that carry a place and a code. ReadCsvData runs one TableReading: the header comes
 * first, then the choice of columns, then each row is counted, filtered and turned into a point.
 * The findings go into the CsvData being built, and code 0 marks a warning. The reading mode
 * decides whether an error ends the reading or only adds a finding. LoadCsvData turns the first
 * error into a stop of the program, and FillDataSet afterwards copies one group's points into the
 * array a fit takes.
 */
#include "csvdata/csv_data.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "common/console.h"
#include "common/fields.h"
#include "common/number_syntax.h"
#include "common/stop.h"
#include "csvdata/csv_reader.h"

namespace fit {

namespace {

// The place a run that ends on a cell (106, 201) has always shown.
constexpr FaultSite TABLE_FAULT{UnitNumber("csvdata/csv_data.cc"), 0x01A7};

// The most bytes of a cell or header that a message shows.
constexpr std::size_t SHOWN_BYTES = 40;

// True when y / sd of `point` (for a weight w, sd = 1 / sqrt(w)) is
// finite, as a weighted fit takes it; the arithmetic flags stay as they were.
bool Weighable(const CsvPoint& point, CsvSpread spread) {
  // The trial division below may overflow on purpose, so the flags are put back afterwards and the
  // test leaves no trace of a fault.
  const ArithmeticFlags saved = SaveArithmeticFlags();
  // A weight of 4 gives sd 0.5. The caller has already refused spreads that are not positive, so
  // neither the root nor the division meets zero or a negative number.
  const Extended sd = spread == CsvSpread::Weight ? 1.0L / std::sqrt(point.spread) : point.spread;
  const bool finite = std::isfinite(sd) && std::isfinite(point.y / sd);
  RestoreArithmeticFlags(saved);
  return finite;
}

// A text for a message: bytes other than printable ASCII show as '?', and a
// long text is cut, so that the report stays one plain line.
std::string Quoted(std::string_view text) {
  std::string shown = "\"";
  for (std::size_t i = 0; i < text.size() && i < SHOWN_BYTES; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    shown += (byte >= 32 && byte < 127) ? text[i] : '?';
  }
  // A text of exactly 40 bytes is shown whole; the dots appear from 41 on.
  if (text.size() > SHOWN_BYTES) shown += "...";
  return shown + "\"";
}

// Meant for column numbers and field counts: a value above 2147483647 would not survive the cast.
std::string Number(std::size_t n) { return FormatInteger(static_cast<std::int32_t>(n), 0); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The blanks at both ends of a number cell do not count.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The result is a view into the caller's bytes, so it lives no longer than they do; a cell of
  // blanks alone comes back empty.
  return text;
}

// Only an empty cell or upper-case "NA" counts as missing. "na" does not: it reaches
// IsMissingOrInfiniteName as a bad number and is an error, not a row left out.
bool IsMissing(std::string_view cell) {
  const std::string_view text = Trimmed(cell);
  return text.empty() || text == "NA";
}

// The other names spreadsheets and statistics programs give a missing or an
// infinite value.
bool IsMissingOrInfiniteName(std::string_view text) {
  // One sign at most is dropped, so "-Inf" is matched as "inf" but "--inf" is not.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::string lower;
  for (const char c : text) lower += Lower(c);
  // "" stands for a sign alone.
  static const char* const names[] = {"na",   "nan",  "n/a", "#n/a", "inf",    "infinity",
                                      "null", "none", "",    "?",    "#value!"};
  return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

// A real whose value lies beyond the extended range: the syntax fails with
// nothing left, on a digit or the point (a text that ends too early, as
// "1.5e", ends in "e" or a sign instead).
bool IsBeyondRange(std::string_view text) {
  // ConsumeReal works on a copy, because the last character of the whole text is still needed
  // below. "1e5000" fails with nothing left and ends in a digit, so it counts as beyond the range.
  std::string_view rest = text;
  Extended value = 0.0L;
  if (text.empty() || ConsumeReal(rest, value) || !rest.empty()) return false;
  return IsDigit(text.back()) || text.back() == '.';
}

// A real once its commas are points or are dropped: "1,5", "1,234.5".
bool IsCommaNumber(std::string_view text) {
  if (text.find(',') == std::string_view::npos) return false;
  // Both readings are tried: "1,5" parses as "1.5", while "1,234.5" fails as "1.234.5" but parses
  // as "1234.5".
  std::string pointed;
  std::string dropped;
  for (const char c : text) {
    pointed += c == ',' ? '.' : c;
    if (c != ',') dropped += c;
  }
  Extended value = 0.0L;
  return ParseRealToken(pointed, value) || ParseRealToken(dropped, value);
}

// Why a cell is not a number, after the cell and its column.
std::string NotANumberCause(std::string_view text) {
  // The causes are tried in this order and the first that fits is given; the text is expected to
  // be trimmed and to have failed ParseRealToken already.
  if (IsMissingOrInfiniteName(text))
    return " is not a number: a missing or infinite value cannot be fitted; leave the cell empty "
           "or write NA to leave the row out";
  if (IsCommaNumber(text))
    return " is not a number: write it with a decimal point and without thousands separators";
  if (IsBeyondRange(text)) return " is beyond the range of the extended reals (about 1.19e4932)";
  return " is not a number";
}

// A column from its header name or its number.
struct ColumnChoice {
  int index = -1;  // from 0; -1 when the choice was refused
  std::string error;
};

// Header names are matched exactly, case and blanks included. A reference made of digits may be a
// name or a number, and is refused when the two point to different columns.
ColumnChoice ChooseColumn(std::string_view ref, const std::vector<std::string>& header) {
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == ref) named.push_back(i);
  // Joins column numbers counted from 1: the indexes 0, 2 and 4 give "1, 3 and 5".
  const auto columnsOf = [&](const std::vector<std::size_t>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) text += i + 1 == list.size() ? " and " : ", ";
      text += Number(list[i] + 1);
    }
    return text;
  };
  if (named.size() > 1)
    return {-1, "column " + Quoted(ref) + " is ambiguous: the header names columns " +
                    columnsOf(named) + "; choose one by its number"};

  // all_of is true for an empty text, so emptiness is tested first; an empty reference can then
  // only match a column with an empty name.
  const bool isNumber = !ref.empty() && std::all_of(ref.begin(), ref.end(), IsDigit);
  if (!isNumber) {
    if (named.size() == 1) return {static_cast<int>(named[0]), ""};
    std::string list;
    for (std::size_t i = 0; i < header.size() && i < 20; ++i)
      list += (i > 0 ? ", " : "") + Quoted(header[i]);
    if (header.size() > 20) list += ", ...";
    return {-1, "no column " + Quoted(ref) + ": the header holds " + list};
  }
  std::string_view digits = ref;
  std::uint32_t number = 0;
  // A number beyond the 32-bit range is beyond every column too.
  if (!ConsumeDecimalDigits(digits, 2147483647u, number)) number = 2147483647u;
  // With "2" as the header of column 1, the reference "2" could mean column 1 or column 2 and is
  // refused; as the header of column 2 itself it is accepted.
  if (number >= 1 && number <= header.size()) {
    if (named.empty() || named[0] == number - 1) return {static_cast<int>(number - 1), ""};
    return {-1, "column " + Quoted(ref) + " is ambiguous: it is the header of column " +
                    Number(named[0] + 1) + " and the number of column " + Number(number)};
  }
  // A number past the last column can still be a name: "2024" selects the column headed 2024 in a
  // file of three columns.
  if (named.size() == 1) return {static_cast<int>(named[0]), ""};
  if (number == 0) return {-1, "no column 0: columns are numbered from 1"};
  return {-1, "no column " + std::string(ref) + ": the file has " + Number(header.size()) +
                  (header.size() == 1 ? " column" : " columns")};
}

// What a used column is read for.
struct Use {
  // One column may serve several uses, so these are flags on a column and not a single role.
  int column = 0;  // from 0
  bool x = false;
  bool y = false;
  bool spread = false;
  bool group = false;
};

// Holds the state of one pass over one file. The request and the data are kept by reference and
// must outlive it; Run is meant to be called once, since the counts and columns are never reset.
class TableReading {
 public:
  TableReading(const CsvRequest& request, CsvReading reading, CsvData& data)
      : request_(request), reading_(reading), data_(data), reader_(request.delimiter) {}

  void Run();

 private:
  // Adds a finding; false when the reading ends here.
  bool Add(CsvPlace place, int code, std::string text);
  bool AddWholeFile(int code, std::string text) { return Add(CsvPlace{}, code, std::move(text)); }
  // In these steps false means that nothing further may be read, not merely that something was
  // found: a refused row still gives true when the whole file is being checked.
  bool ReadHeader();
  bool ChooseColumns();
  bool ReadRow(const std::vector<CsvField>& fields);
  bool TakePoint(const std::vector<CsvField>& fields, CsvPlace rowStart);
  std::string Describe(int column) const;

  const CsvRequest& request_;
  CsvReading reading_;
  CsvData& data_;
  CsvReader reader_;
  std::vector<std::string> header_;
  std::vector<Use> uses_;           // in the order of their columns
  std::vector<int> filterColumns_;  // one per filter
  std::vector<int> filterMatches_;  // rows whose cell meets each filter
  // Indexes from 0; -1 in the last two means that the request names no such column.
  int x_ = 0, y_ = 0, spread_ = -1, group_ = -1;
  std::unordered_map<std::string, int> groupNumbers_;
  std::vector<int> groupCounts_;  // points per group, from index 1 (index 0: no groups)
  std::vector<bool> groupFull_;   // its point beyond MAX_POINTS has been refused
};

// Warnings never end the reading. Errors end it only under UntilFirstError, so each caller must
// pass the result on or return at once.
bool TableReading::Add(CsvPlace place, int code, std::string text) {
  InputFinding finding{request_.path, place.line, place.column, code == 0, std::move(text)};
  data_.findings.push_back(CsvFinding{std::move(finding), code});
  return code == 0 || reading_ == CsvReading::WholeFile;
}

// `column` counts from 0 and must lie within the header; index 1 headed dose gives: column 2
// ("dose").
std::string TableReading::Describe(int column) const {
  const std::string& name = header_[static_cast<std::size_t>(column)];
  std::string text = "column " + Number(static_cast<std::size_t>(column) + 1);
  return name.empty() ? text : text + " (" + Quoted(name) + ")";
}

bool TableReading::ReadHeader() {
  const CsvStep step = reader_.NextRow();
  if (step == CsvStep::Fault) {
    Add(reader_.FaultPlace(), 1, reader_.FaultText());
    return false;
  }
  if (step == CsvStep::End) {
    AddWholeFile(1, "the file is empty: a header row must come first");
    return false;
  }
  for (const CsvField& field : reader_.Fields()) header_.emplace_back(field.text);
  data_.header = header_;
  return true;
}

// Gives false after any refusal, in either reading mode, because the rows cannot be read without
// every column.
bool TableReading::ChooseColumns() {
  bool chosen = true;
  // A run ends at the first refusal; the check names every one.
  const auto choose = [&](const std::string& ref) {
    if (!chosen && reading_ == CsvReading::UntilFirstError) return -1;
    const ColumnChoice choice = ChooseColumn(ref, header_);
    if (choice.index < 0) {
      chosen = false;
      AddWholeFile(1, choice.error);
    }
    return choice.index;
  };
  x_ = choose(request_.xColumn);
  y_ = choose(request_.yColumn);
  if (request_.spread != CsvSpread::None) spread_ = choose(request_.spreadColumn);
  if (request_.groupColumn) group_ = choose(*request_.groupColumn);
  // A refused column still adds -1, which keeps this list in step with the filters; the return
  // below keeps that -1 from ever being used as an index.
  for (const CsvRowFilter& filter : request_.where) filterColumns_.push_back(choose(filter.column));
  filterMatches_.assign(request_.where.size(), 0);
  if (!chosen) return false;
  data_.xColumn = x_ + 1;
  data_.yColumn = y_ + 1;

  // The reference it returns points into uses_ and may dangle after the next call, so it is used
  // at once and not kept.
  const auto use = [&](int column) -> Use& {
    for (Use& u : uses_)
      if (u.column == column) return u;
    uses_.push_back(Use{column});
    return uses_.back();
  };
  use(x_).x = true;
  use(y_).y = true;
  if (spread_ >= 0) use(spread_).spread = true;
  if (group_ >= 0) use(group_).group = true;
  // Column order makes the findings of a row come out from left to right, whatever order the
  // request names the columns in.
  std::sort(uses_.begin(), uses_.end(),
            [](const Use& a, const Use& b) { return a.column < b.column; });
  // Slot 0 counts the points of a table without groups, so the group numbers from 1 index these
  // lists directly.
  groupCounts_.assign(1, 0);
  groupFull_.assign(1, false);
  return true;
}

bool TableReading::ReadRow(const std::vector<CsvField>& fields) {
  ++data_.rows;
  const std::size_t columns = header_.size();
  // Both width checks come before any cell is looked up: the column indexes were checked against
  // the header, and hold for a row only when it has as many fields. A surplus is placed at the
  // first extra field, a shortage at the end of the row.
  if (fields.size() > columns)
    return Add(fields[columns].place, 1,
               "field " + Number(columns + 1) + " of a row: the header has " + Number(columns) +
                   (columns == 1 ? " field" : " fields"));
  if (fields.size() < columns)
    return Add(reader_.RowEnd(), 1,
               "the row ends after " + Number(fields.size()) +
                   (fields.size() == 1 ? " field" : " fields") + ": the header has " +
                   Number(columns));
  // Every filter is tested even after one has failed, since Run needs the matches of each one
  // separately. The comparison is exact: blanks around a cell count.
  bool selected = true;
  for (std::size_t k = 0; k < request_.where.size(); ++k) {
    const bool meets =
        fields[static_cast<std::size_t>(filterColumns_[k])].text == request_.where[k].value;
    if (meets) ++filterMatches_[k];
    selected = selected && meets;
  }
  // The cells of an unselected row are never checked, so a bad number there raises no finding.
  if (!selected) return true;
  ++data_.selectedRows;
  return TakePoint(fields, fields[0].place);
}

// Works in two passes, so that a row is left out or refused for what its cells are before any
// value is judged. A point is stored only when both passes succeed.
bool TableReading::TakePoint(const std::vector<CsvField>& fields, CsvPlace rowStart) {
  const auto cell = [&](int column) -> const CsvField& {
    return fields[static_cast<std::size_t>(column)];
  };
  // First what each used cell is: a number, missing, or neither.
  bool refused = false;
  const CsvField* missing = nullptr;
  for (const Use& use : uses_) {
    const CsvField& field = cell(use.column);
    if (IsMissing(field.text)) {
      // A missing spread is an error, whereas a missing x, y or group only leaves the row out.
      if (use.spread) {
        refused = true;
        const char* what =
            request_.spread == CsvSpread::Weight ? "its weight" : "its standard deviation";
        if (!Add(field.place, 1,
                 Describe(use.column) + (Trimmed(field.text).empty() ? " is empty" : " is NA") +
                     ": every point needs " + what))
          return false;
      } else if (missing == nullptr) {
        // Only the leftmost missing cell is kept, so a row gives one warning however many cells
        // are empty.
        missing = &field;
      }
      continue;
    }
    // A column used only for the group is taken as text and need not be a number.
    if (use.x || use.y || use.spread) {
      Extended value = 0.0L;
      if (!ParseRealToken(Trimmed(field.text), value)) {
        refused = true;
        if (!Add(field.place, 106,
                 Quoted(field.text) + " in " + Describe(use.column) +
                     NotANumberCause(Trimmed(field.text))))
          return false;
      }
    }
  }
  // Errors win over missing cells: a row with both is not counted as left out.
  if (refused) return true;
  if (missing != nullptr) {
    ++data_.leftOutRows;
    // `missing` points into `fields`, so the difference is the column's index.
    const int column = static_cast<int>(missing - fields.data());
    return Add(missing->place, 0,
               "warning: " + Describe(column) +
                   (Trimmed(missing->text).empty() ? " is empty" : " is NA") +
                   ": the row is left out");
  }

  // Then the values, which must suit their use.
  CsvPoint point;
  point.line = rowStart.line;
  const CsvField* spreadField = nullptr;
  for (const Use& use : uses_) {
    const CsvField& field = cell(use.column);
    if (!(use.x || use.y || use.spread)) continue;
    Extended value = 0.0L;
    // The result can be ignored: the first pass has parsed this same text successfully.
    ParseRealToken(Trimmed(field.text), value);
    const auto notPositive = [&](const std::string& why) {
      refused = true;
      return Add(field.place, 1, Quoted(field.text) + " in " + Describe(use.column) + why);
    };
    // Written as a negated comparison so that a NaN would be refused along with zero and negative
    // values.
    if (use.spread && !(value > 0.0L)) {
      if (!notPositive(request_.spread == CsvSpread::Weight
                           ? " is not a positive weight"
                           : " is not a positive standard deviation"))
        return false;
    } else if (((use.x && request_.log10X) || (use.y && request_.log10Y)) && !(value > 0.0L)) {
      if (!notPositive(" has no log10: the value must be positive")) return false;
    }
    // With log10X a cell of 100 is stored as 2. The spread is stored as read, and so applies to y
    // after its logarithm.
    if (use.x) point.x = request_.log10X ? std::log10(value) : value;
    if (use.y) point.y = request_.log10Y ? std::log10(value) : value;
    if (use.spread) point.spread = value;
    if (use.spread) spreadField = &field;
  }
  // The check of y / sd has to wait for the loop to end, because the y column may stand to the
  // right of the spread.
  if (refused) return true;
  // A weighted fit fits y / sd: it must stay in the extended range.
  if (spreadField != nullptr && !Weighable(point, request_.spread)) {
    if (!Add(spreadField->place, 1,
             Quoted(spreadField->text) + " in " + Describe(spread_) +
                 (request_.spread == CsvSpread::Weight ? " is too large" : " is too small") +
                 " for its y: y / sd leaves the range of the arithmetic"))
      return false;
    return true;
  }

  // A group is numbered when its first point comes.
  if (group_ >= 0) {
    // The name is used untrimmed, so "A" and "A " are two groups.
    const std::string_view name = cell(group_).text;
    // A new name gets the next number, 3 when two groups exist; a known name keeps the number it
    // has.
    const auto [at, added] =
        groupNumbers_.try_emplace(std::string(name), static_cast<int>(data_.groups.size()) + 1);
    if (added) {
      // The three lists grow together, which keeps both count lists one longer than `groups`.
      data_.groups.emplace_back(name);
      groupCounts_.push_back(0);
      groupFull_.push_back(false);
    }
    point.group = at->second;
  }
  const auto g = static_cast<std::size_t>(point.group);
  // The first point beyond the limit gives one finding; later ones of the same group are dropped
  // silently, while other groups go on filling.
  if (groupCounts_[g] == MAX_POINTS) {
    if (groupFull_[g]) return true;
    groupFull_[g] = true;
    std::string text = "a 513th point";
    if (point.group > 0) text += " of group " + Quoted(data_.groups[g - 1]);
    return Add(rowStart, 201,
               text + ": at most 512 points can be read" + (point.group > 0 ? " per group" : ""));
  }
  ++groupCounts_[g];
  data_.points.push_back(point);
  return true;
}

void TableReading::Run() {
  const bool opened = reader_.Open(request_.path, IoCheck::Tested);
  // A failure code that was already pending also counts: nothing could be read.
  const int code = IoResult();
  if (!opened || code != 0) {
    AddWholeFile(1, "the file cannot be opened (missing, unreadable or a folder)");
    return;
  }
  // Set before the header is read, so an empty file counts as opened and LoadCsvData reports its
  // finding instead of a failure to open.
  data_.opened = true;
  if (!ReadHeader() || !ChooseColumns()) return;
  while (true) {
    const CsvStep step = reader_.NextRow();
    if (step == CsvStep::End) break;
    // A fault of the reader ends even a check of the whole file.
    if (step == CsvStep::Fault) {
      Add(reader_.FaultPlace(), 1, reader_.FaultText());
      return;
    }
    if (!ReadRow(reader_.Fields())) return;
  }
  // The warnings below are only for a file read to its end that has rows, none of them selected.
  if (data_.rows == 0 || data_.selectedRows > 0) return;
  bool named = false;
  for (std::size_t k = 0; k < request_.where.size(); ++k) {
    // A filter met by some row is not to blame by itself. If dose=1 and arm=B each match rows but
    // never the same one, nothing is named here and the general warning follows.
    if (filterMatches_[k] > 0) continue;
    named = true;
    AddWholeFile(0, "warning: no row has " + Quoted(request_.where[k].value) + " in " +
                        Describe(filterColumns_[k]) + ": no row is selected");
  }
  if (!named && !request_.where.empty())
    AddWholeFile(0, "warning: no row meets every filter: no row is selected");
}

}  // namespace

// The pointer leads into `findings` and holds only while that list is unchanged; null means there
// are at most warnings.
const CsvFinding* CsvData::FirstError() const {
  for (const CsvFinding& finding : findings)
    if (finding.code != 0) return &finding;
  return nullptr;
}

CsvData ReadCsvData(const CsvRequest& request, CsvReading reading) {
  CsvData data;
  TableReading(request, reading, data).Run();
  return data;
}

// Returns only when there is no error; warnings stay in the findings for the caller to show.
CsvData LoadCsvData(const CsvRequest& request) {
  CsvData data = ReadCsvData(request, CsvReading::UntilFirstError);
  if (!data.opened) {
    WriteLine("file " + request.path + " cannot be opened");
    StopProgram(1);
  }
  if (const CsvFinding* error = data.FirstError()) {
    // The finding is written first, since neither call below returns. Code 1 stops without a
    // place; 106 and 201 also give the runtime error line with TABLE_FAULT's place.
    WriteLine(FindingLine(error->finding));
    if (error->code == 1) StopProgram(1);
    RunError(error->code, TABLE_FAULT);
  }
  return data;
}

// Group 0 takes every point. The reading limits each group separately, so a grouped table may hold
// more points in all than one DataSet. The spread is not copied, and slots past the returned count
// are left as they were.
std::int16_t FillDataSet(const CsvData& data, int group, DataSet& points) {
  std::int16_t count = 0;
  for (const CsvPoint& point : data.points) {
    if (group != 0 && point.group != group) continue;
    // Beyond MAX_POINTS the checked index stops the program (201).
    count = Narrow<std::int16_t>(count + 1);
    DataPoint& slot = points.at(count);
    slot.at(1) = point.x;
    slot.at(2) = point.y;
  }
  return count;
}

// Splits at the first "=", so "a=b=c" asks for "b=c" in column a. "dose=" is allowed and selects
// rows whose dose is empty; "=5" names no column and is refused.
std::optional<CsvRowFilter> ParseRowFilter(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  return CsvRowFilter{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::optional<char> ParseDelimiter(std::string_view text) {
  if (text == "," || text == ";") return text.front();
  // A tab may be given as the word, as a backslash followed by t, or as the character itself.
  if (text == "tab" || text == "\\t" || text == "\t") return '\t';
  return std::nullopt;
}

}  // namespace fit
