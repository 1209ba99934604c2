/*
 * Splits a byte stream into rows of fields with one byte of lookahead, pulling the file through a
 * fixed buffer so that memory grows with a row and not with the file. NextRow drives ReadField,
 * which copies a field's bytes into one string shared by the row and leaves the byte after the
 * field to EndOfField, which decides whether the row goes on. Line, column and row size move
 * together as bytes are consumed. The reader must be opened first, and the first end or fault is
 * final.
 */
#include "csvdata/csv_reader.h"

#include <climits>
#include <utility>

#include "common/fields.h"

namespace fit {

bool CsvReader::Open(const std::string& path, IoCheck check) { return file_.Open(path, check); }

// A refill overwrites the buffer, so bytes needed later must already be copied to text_. The cast
// keeps byte 0xFF apart from the -1 that means the end.
int CsvReader::Peek() {
  if (position_ >= filled_) {
    if (atEnd_) return -1;
    filled_ = file_.Read(buffer_, sizeof buffer_);
    position_ = 0;
    if (filled_ == 0) {
      atEnd_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(buffer_[position_]);
}

// Call only after Peek has returned a byte: the buffer is read here without a check.
void CsvReader::Advance() {
  if (buffer_[position_] == '\n') {
    // The count stops short of overflowing; NextRow ends the reading there.
    if (line_ < INT_MAX) ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  ++position_;
  ++rowBytes_;
}

CsvStep CsvReader::Fail(CsvPlace place, std::string text) {
  faultPlace_ = place;
  faultText_ = std::move(text);
  final_ = CsvStep::Fault;
  return final_;
}

void CsvReader::SkipByteOrderMark() {
  // The first three bytes may come in more than one read (a pipe).
  while (filled_ < 3 && !atEnd_) {
    const std::size_t n = file_.Read(buffer_ + filled_, sizeof buffer_ - filled_);
    if (n == 0) atEnd_ = true;
    filled_ += n;
  }
  const auto byte = [&](std::size_t i) {
    return i < filled_ ? static_cast<unsigned char>(buffer_[i]) : -1;
  };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    // Bypasses Advance, so column_ stays 1 and the mark does not count towards rowBytes_.
    position_ = 3;  // not part of the text: columns count from the byte after it
  } else if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)) {
    Fail(Here(), std::string("the file is in UTF-16 (it starts with the byte order mark ") +
                     (byte(0) == 0xFF ? "FF FE" : "FE FF") + "): save it as UTF-8");
  }
}

// A delimiter always promises another field, even an empty one: `a,` before a line end gives two
// fields.
bool CsvReader::EndOfField(bool& rowEnded) {
  const int byte = Peek();
  if (byte == delimiter_) {
    Advance();
    rowEnded = false;
    return true;
  }
  // Taken before the line end is consumed, so that a lone CR is reported at its own place.
  rowEnd_ = Here();
  rowEnded = true;
  if (byte < 0) return true;
  if (byte == '\n') {
    Advance();
    return true;
  }
  if (byte == '\r') {
    Advance();
    if (Peek() == '\n') {
      Advance();
      return true;
    }
    Fail(rowEnd_, "a carriage return without a line feed: lines end with LF or CR LF");
    return false;
  }
  Fail(Here(), "after a closing quote only blanks and a delimiter or a line end may follow");
  return false;
}

// False means either a fault already recorded or a row over the limit, with final_ still Row;
// NextRow tells them apart. `""""` yields one quote character.
bool CsvReader::ReadQuoted() {
  const CsvPlace opening = Here();
  Advance();
  while (true) {
    const int byte = Peek();
    if (byte < 0) {
      Fail(opening, "a quoted field that never ends: its closing quote is missing");
      return false;
    }
    Advance();
    if (byte == '"') {
      if (Peek() != '"') return true;
      Advance();  // a doubled quote stands for one
    }
    text_ += static_cast<char>(byte);
    if (rowBytes_ > MAX_ROW_BYTES) return false;
  }
}

bool CsvReader::ReadField(bool& rowEnded) {
  int byte;
  while (IsBlank(byte = Peek()) && rowBytes_ <= MAX_ROW_BYTES) Advance();
  CsvField field;
  field.place = Here();
  field.quoted = byte == '"';
  fields_.push_back(field);
  starts_.push_back(text_.size());
  if (field.quoted) {
    if (!ReadQuoted()) return false;
    while (IsBlank(Peek()) && rowBytes_ <= MAX_ROW_BYTES) Advance();
    return rowBytes_ <= MAX_ROW_BYTES && EndOfField(rowEnded);
  }
  // Blanks are appended first and cut afterwards, since only a later byte shows whether they are
  // inside: `a b  ,` collects five bytes and keeps three.
  std::size_t kept = text_.size();  // up to the last byte that is not a blank
  while ((byte = Peek()) >= 0 && byte != delimiter_ && byte != '\n' && byte != '\r') {
    if (byte == '"') {
      Fail(Here(), "a quote inside an unquoted field: quote the whole field and double the quote");
      return false;
    }
    text_ += static_cast<char>(byte);
    if (!IsBlank(byte)) kept = text_.size();
    Advance();
    if (rowBytes_ > MAX_ROW_BYTES) return false;
  }
  text_.resize(kept);
  return EndOfField(rowEnded);
}

CsvStep CsvReader::NextRow() {
  if (final_ != CsvStep::Row) return final_;
  if (!started_) {
    started_ = true;
    SkipByteOrderMark();
    if (final_ != CsvStep::Row) return final_;
  }
  while (true) {
    fields_.clear();
    starts_.clear();
    text_.clear();
    rowBytes_ = 0;
    if (line_ == INT_MAX) return Fail(Here(), "a file of more than 2147483646 lines");
    if (Peek() < 0) {
      final_ = CsvStep::End;
      return final_;
    }
    const CsvPlace start = Here();
    bool rowEnded = false;
    while (!rowEnded) {
      if (!ReadField(rowEnded)) {
        if (final_ == CsvStep::Row)  // the row grew too long
          Fail(start, "a row of more than " +
                          FormatInteger(static_cast<std::int32_t>(MAX_ROW_BYTES), 0) + " bytes");
        return final_;
      }
    }
    // The views are made only once text_ is complete, because appending may move its storage.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const std::size_t end = i + 1 < fields_.size() ? starts_[i + 1] : text_.size();
      fields_[i].text = std::string_view(text_).substr(starts_[i], end - starts_[i]);
    }
    // A lone `""` is quoted and so still counts as a row.
    const bool blankLine = fields_.size() == 1 && !fields_[0].quoted && fields_[0].text.empty();
    if (!blankLine) return CsvStep::Row;
  }
}

}  // namespace fit
