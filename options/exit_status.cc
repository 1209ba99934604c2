#include "options/exit_status.h"

namespace fit {

namespace {

constexpr ExitStatusRow ROWS[] = {
#include "exit_status_rows.inc"
};

// Where a meaning starts, and the last column a help line may fill.
constexpr std::size_t MEANING_COLUMN = 18;
constexpr std::size_t LAST_COLUMN = 79;

// The help lines of one row: the status in its column, the meaning wrapped
// at blanks under itself (a word longer than the room stands alone).
void AppendRow(const ExitStatusRow& row, std::vector<std::string>& lines) {
  std::string line = "  " + std::string(row.status);
  line.resize(MEANING_COLUMN > line.size() + 1 ? MEANING_COLUMN : line.size() + 1, ' ');
  bool lineHasWord = false;
  std::string_view rest = row.meaning;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (lineHasWord && line.size() + 1 + word.size() > LAST_COLUMN) {
      lines.push_back(line);
      line.assign(MEANING_COLUMN, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  lines.push_back(line);
}

}  // namespace

std::span<const ExitStatusRow> ExitStatusRows() { return ROWS; }

const std::vector<std::string>& ExitStatusHelpLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> built{"exit status:"};
    for (const ExitStatusRow& row : ROWS) AppendRow(row, built);
    return built;
  }();
  return lines;
}

}  // namespace fit
