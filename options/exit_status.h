// The exit statuses of the suite, written once.
//
// docs/exit_status.tsv holds one "STATUS<TAB>MEANING" line per status (or
// group of statuses); the build turns it into the rows below and into the
// EXIT STATUS section of every manual page, and a test holds the README's
// table to the same rows.  The help text of every program ends with them:
//     exit status:
//       0               the run finished; ...
//       2..5, 100, 101  a file failure: ...
//                       (a meaning wraps at 79 columns, under itself)
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fit {

struct ExitStatusRow {
  std::string_view status;   // "0", "2..5, 100, 101"
  std::string_view meaning;  // one sentence, unwrapped
};

// The rows, in the order of the file.
std::span<const ExitStatusRow> ExitStatusRows();

// The closing lines of every help text: "exit status:" and the rows, wrapped.
const std::vector<std::string>& ExitStatusHelpLines();

}  // namespace fit
