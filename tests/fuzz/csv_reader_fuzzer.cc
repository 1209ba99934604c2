// The CSV table on arbitrary file contents.  The first byte chooses the
// request: bits 0-1 the delimiter (',', ';', tab, ','), bit 2 log10 of x,
// bit 3 log10 of y, bit 4 an sd in column 3 (bit 5 a weight instead), bit 6
// groups by column 4, bit 7 the filter 4=a; x is column 1, y column 2.  The
// rest is the file.  Every input must:
//   - read to the end without a fault, for the check and for a run;
//   - give a run the check's findings up to the first error, and with no
//     error the same points, bit for bit;
//   - end LoadCsvData exactly when the check finds an error, with its code;
//   - keep every data set within MAX_POINTS, every group index valid, every
//     value finite, every sd or weight positive and every y / sd finite;
//   - give the same rows again when they are written back with every field
//     quoted.
// The sanitizers watch for crashes, leaks and undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csvdata/csv_data.h"
#include "csvdata/csv_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool SameFinding(const fit::CsvFinding& a, const fit::CsvFinding& b) {
  return a.code == b.code && a.finding.line == b.finding.line &&
         a.finding.column == b.finding.column && a.finding.warning == b.finding.warning &&
         a.finding.text == b.finding.text;
}

bool SameBits(fit::Extended a, fit::Extended b) { return std::memcmp(&a, &b, 10) == 0; }

// The rows of `path`, or false after a fault of the syntax.
bool RowsOf(const std::string& path, char delimiter, std::vector<std::vector<std::string>>& rows) {
  fit::CsvReader reader(delimiter);
  if (!reader.Open(path, fit::IoCheck::Tested)) Finding("the scratch file cannot be opened");
  fit::CsvStep step;
  while ((step = reader.NextRow()) == fit::CsvStep::Row) {
    rows.emplace_back();
    for (const fit::CsvField& field : reader.Fields()) rows.back().emplace_back(field.text);
  }
  return step == fit::CsvStep::End;
}

void CheckRoundTrip(const std::string& path, char delimiter, std::size_t size) {
  std::vector<std::vector<std::string>> rows;
  // Quoting adds bytes: a row near the limit would no longer fit.
  if (!RowsOf(path, delimiter, rows) || size > 65536) return;
  std::string quoted;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) quoted += delimiter;
      quoted += '"';
      for (const char c : row[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += '"';
    }
    quoted += "\r\n";
  }
  const std::string again = fit::fuzz::ScratchPath("quoted.csv");
  fit::fuzz::WriteFile(again, quoted);
  std::vector<std::vector<std::string>> back;
  if (!RowsOf(again, delimiter, back) || back != rows)
    Finding("the rows written back quoted read otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = fit::fuzz::ScratchPath("table.csv");
  fit::fuzz::WriteFile(path, bytes);

  fit::CsvRequest request;
  request.path = path;
  request.delimiter = ",;\t,"[choice & 3];
  request.xColumn = "1";
  request.yColumn = "2";
  request.log10X = (choice & 4) != 0;
  request.log10Y = (choice & 8) != 0;
  if (choice & 0x30) {
    request.spread = (choice & 0x20) ? fit::CsvSpread::Weight : fit::CsvSpread::StandardDeviation;
    request.spreadColumn = "3";
  }
  if (choice & 0x40) request.groupColumn = "4";
  if (choice & 0x80) request.where = {{"4", "a"}};

  fit::CsvData whole;
  fit::CsvData run;
  fit::fuzz::RequireEnd(
      fit::CatchFault([&] { whole = fit::ReadCsvData(request, fit::CsvReading::WholeFile); }), {},
      "ReadCsvData (whole file)");
  fit::fuzz::Settle();
  fit::fuzz::RequireEnd(
      fit::CatchFault([&] { run = fit::ReadCsvData(request, fit::CsvReading::UntilFirstError); }),
      {}, "ReadCsvData (until the first error)");
  fit::fuzz::Settle();

  const fit::CsvFinding* error = whole.FirstError();
  std::size_t upTo = whole.findings.size();
  if (error != nullptr) upTo = static_cast<std::size_t>(error - whole.findings.data()) + 1;
  if (run.findings.size() != upTo) Finding("a run and the check differ in their findings");
  for (std::size_t i = 0; i < upTo; ++i)
    if (!SameFinding(run.findings[i], whole.findings[i]))
      Finding("a run and the check differ in a finding");
  if (error == nullptr) {
    if (run.points.size() != whole.points.size()) Finding("a run and the check differ in points");
    for (std::size_t i = 0; i < run.points.size(); ++i)
      if (!SameBits(run.points[i].x, whole.points[i].x) ||
          !SameBits(run.points[i].y, whole.points[i].y) ||
          run.points[i].group != whole.points[i].group)
        Finding("a run and the check differ in a point");
  }

  const std::optional<fit::Fault> loaded =
      fit::CatchFault([&] { run = fit::LoadCsvData(request); });
  fit::fuzz::Settle();
  if (loaded.has_value() != (error != nullptr))
    Finding("LoadCsvData ends otherwise than the check");
  if (loaded && loaded->code != error->code) Finding("LoadCsvData ends with another code");

  std::vector<int> counts(whole.groups.size() + 1, 0);
  for (const fit::CsvPoint& point : whole.points) {
    if (point.group < 0 || static_cast<std::size_t>(point.group) > whole.groups.size() ||
        (point.group == 0) != !request.groupColumn)
      Finding("a point of no group");
    if (++counts[static_cast<std::size_t>(point.group)] > fit::MAX_POINTS)
      Finding("more than MAX_POINTS points in a data set");
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.spread))
      Finding("a value that is not finite");
    if (request.spread != fit::CsvSpread::None && !(point.spread > 0.0L))
      Finding("an sd or weight that is not positive");
    if (request.spread != fit::CsvSpread::None) {
      // The weighted fit's y / sd (sd = 1 / sqrt(w) for a weight).
      const fit::Extended sd =
          request.spread == fit::CsvSpread::Weight ? 1.0L / std::sqrt(point.spread) : point.spread;
      if (!std::isfinite(point.y / sd)) Finding("a point whose y / sd is not finite");
    }
  }
  if (whole.leftOutRows > whole.selectedRows || whole.selectedRows > whole.rows)
    Finding("the counts of rows disagree");

  CheckRoundTrip(path, request.delimiter, bytes.size());
  fit::fuzz::Settle();
  return 0;
}
