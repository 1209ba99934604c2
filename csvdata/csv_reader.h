// The rows of a CSV file (RFC 4180), one at a time, with the place of every
// field.
//
//   - Fields are separated by one delimiter byte (',' by default, ';' or tab)
//     and rows end with LF or CR LF; the last row may end without one.
//   - A field that starts with a double quote is quoted: it ends at the next
//     lone double quote, a doubled quote inside stands for one, and the
//     delimiter, CR and LF inside are part of it.
//   - Blanks (space, and tab unless tab is the delimiter) around a field are
//     not part of it, outside the quotes only: ` a b ,"  c "` holds "a b" and
//     "  c ".  A field's text is what is left, quotes removed: `"x"` and `x`
//     are the same text.
//   - A UTF-8 byte order mark at the start of the file is skipped.
//   - A row that holds nothing but blanks (an empty line) is no row.
//
// Places are lines and columns from 1, counting bytes; a line ends at LF, so
// a quoted line break starts a new line; the byte order mark is not counted.
// A field's place is its first byte after the blanks (for a quoted field its
// opening quote).
//
// A fault of the syntax ends the reading (the rest of the file cannot be
// read reliably after it): a quoted field that never ends, a quote inside an
// unquoted field, anything but blanks and a delimiter or line end after a
// closing quote, a CR without LF, a row of more than MAX_ROW_BYTES, a file in
// UTF-16 (its byte order mark), more than 2147483646 lines.  Nothing here
// stops the program but a failed read (RunError 100) or a break.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace fit {

// The most bytes one row may take, quotes and delimiters included, its line
// end not.
inline constexpr std::size_t MAX_ROW_BYTES = 1 << 20;

// A place in the file.
struct CsvPlace {
  int line = 0;
  int column = 0;
};

// One field of a row.
struct CsvField {
  std::string_view text;  // valid until the next call of NextRow
  bool quoted = false;
  CsvPlace place;
};

// What NextRow found.
enum class CsvStep {
  Row,    // a row: Fields() holds it
  End,    // the end of the file
  Fault,  // a fault of the syntax: FaultText() and FaultPlace() tell it
};

class CsvReader {
 public:
  // `delimiter` is ',', ';' or '\t'.
  explicit CsvReader(char delimiter) : delimiter_(delimiter) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Opens `path`, once per reader; false (and the code, as ByteReader::Open)
  // on failure.
  bool Open(const std::string& path, IoCheck check);

  // Reads the next row.  After End or Fault every call gives the same again.
  CsvStep NextRow();

  // The fields of the row NextRow read.
  const std::vector<CsvField>& Fields() const { return fields_; }
  // Where the row read last ends: its line end, or the end of the file.
  CsvPlace RowEnd() const { return rowEnd_; }

  const std::string& FaultText() const { return faultText_; }
  CsvPlace FaultPlace() const { return faultPlace_; }

 private:
  int Peek();  // the next byte, or -1 at the end of the file
  void Advance();
  bool IsBlank(int byte) const { return byte == ' ' || (byte == '\t' && delimiter_ != '\t'); }
  CsvPlace Here() const { return CsvPlace{line_, column_}; }
  CsvStep Fail(CsvPlace place, std::string text);
  void SkipByteOrderMark();
  // Reads one field into text_ from its first byte after the blanks; false
  // after a fault.  `rowEnded` tells whether a line end or the file's end
  // came after it.
  bool ReadField(bool& rowEnded);
  bool ReadQuoted();
  bool EndOfField(bool& rowEnded);

  char delimiter_;
  ByteReader file_;
  bool started_ = false;
  CsvStep final_ = CsvStep::Row;  // End or Fault once the reading is over
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool atEnd_ = false;
  int line_ = 1;
  int column_ = 1;
  std::size_t rowBytes_ = 0;
  std::string text_;                 // the texts of the row's fields, one after the other
  std::vector<std::size_t> starts_;  // where each field's text starts in text_
  std::vector<CsvField> fields_;
  CsvPlace rowEnd_;
  std::string faultText_;
  CsvPlace faultPlace_;
  char buffer_[1 << 16];
};

}  // namespace fit
