// The input files of a run, named by the stem on the command line.
//
// Every program takes a file name stem as argument 1 and reads STEM.cst
// and/or STEM.dat.  The stem is argument 1 cut to MAX_STEM_LENGTH characters
// (a missing argument is the empty stem); the program's request holds it.  An input file that
// cannot be opened (missing, refused, or a directory) is an expected problem of the input, not a
// fault: the program writes "file NAME cannot be opened" and ends with exit status 1.
#pragma once

#include <cstddef>
#include <string>

#include "common/console.h"
#include "common/files.h"
#include "common/stop.h"

namespace fit {

// The longest stem; a longer argument 1 is cut to this many characters.
inline constexpr std::size_t MAX_STEM_LENGTH = 60;

// The most data points a .dat file can bring: the size of every point store.
inline constexpr int MAX_POINTS = 512;

// The stem of a run: its stem argument cut to MAX_STEM_LENGTH characters.
std::string StemOf(const std::string& argument);

// Opens `name` with `reader`; when it cannot be opened, writes the line
// "file NAME cannot be opened" and ends the program with exit status 1.  A
// failure code that was already pending also counts as a failure to open:
// nothing could be read from the file while it stands.
void OpenInputOrRefuse(TextReader& reader, const std::string& name);

// Data of STEM.dat that end where the second value of a point is due: writes
// "file STEM.dat holds an odd number of values: the last point is incomplete"
// and ends the program with status 1, as for a file that cannot be opened.
[[noreturn]] inline void RefuseIncompletePoint(const std::string& stem) {
  WriteLine("file " + stem + ".dat holds an odd number of values: the last point is incomplete");
  StopProgram(1);
}

// Value j of a data point of STEM.dat, read as ReadReal reads it (a bad
// token is 106 at the caller's place); for j > 1 the data must not end
// first, since a truncated file must not get an invented 0.
inline Extended ReadPointValue(TextReader& reader, int j, const std::string& stem,
                               std::source_location where = std::source_location::current()) {
  if (j > 1 && reader.AtEndOfData()) RefuseIncompletePoint(stem);
  return reader.ReadReal(where);
}

}  // namespace fit
