// The source-unit table of the report line (common/source_units.h): every source
// file of the program folders has a unit, no number or file appears twice,
// and the table in CONTRIBUTING.md lists exactly the same units.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"

namespace fit {
namespace {

const std::filesystem::path SOURCE_DIR = FIT_SOURCE_DIR;

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program folders: every add_subdirectory of the top CMakeLists.txt but
// the tests and the benchmarks.
std::set<std::string> ProgramFolders() {
  const std::string cmake = FileText(SOURCE_DIR / "CMakeLists.txt");
  const std::string call = "add_subdirectory(";
  std::set<std::string> folders;
  for (std::size_t at = cmake.find(call); at != std::string::npos; at = cmake.find(call, at + 1)) {
    const std::size_t start = at + call.size();
    const std::string folder = cmake.substr(start, cmake.find(')', start) - start);
    if (folder != "tests" && folder != "bench") folders.insert(folder);
  }
  return folders;
}

// Every .cc and .h file of the program folders, as "folder/file".
std::set<std::string> ProgramSources() {
  std::set<std::string> files;
  for (const std::string& folder : ProgramFolders()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE_DIR / folder)) {
      const std::string extension = entry.path().extension().string();
      if (entry.is_regular_file() && (extension == ".cc" || extension == ".h"))
        files.insert(entry.path().lexically_relative(SOURCE_DIR).generic_string());
    }
  }
  return files;
}

// The cells of a table row "| a | b |", trimmed.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The unit -> file pairs of the CONTRIBUTING.md table that starts with "| unit | file".
// A row may hold several pairs; a file cell may carry a note after its name,
// and an empty pair fills a row.
std::map<std::uint16_t, std::string> ContributingUnits() {
  std::istringstream readme(FileText(SOURCE_DIR / "CONTRIBUTING.md"));
  std::map<std::uint16_t, std::string> units;
  std::string line;
  bool inTable = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("| unit | file")) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.starts_with("|")) break;
    if (line.starts_with("|---")) continue;
    const std::vector<std::string> cells = Cells(line);
    for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
      if (cells[i].empty() && cells[i + 1].empty()) continue;
      EXPECT_EQ(cells[i].size(), 4u) << "unit " << cells[i];
      const auto number = static_cast<std::uint16_t>(std::stoul(cells[i], nullptr, 16));
      const std::string file = cells[i + 1].substr(0, cells[i + 1].find(' '));
      EXPECT_TRUE(units.emplace(number, file).second)
          << "CONTRIBUTING.md lists unit " << cells[i] << " twice";
    }
  }
  return units;
}

TEST(SourceUnits, NumbersAndFilesAreUniqueAndEveryFileExists) {
  std::set<std::uint16_t> numbers;
  std::set<std::string_view> files;
  for (const SourceUnit& unit : SourceUnits()) {
    EXPECT_NE(unit.number, UNKNOWN_UNIT) << unit.file;
    EXPECT_NE(unit.number, 0) << unit.file;
    EXPECT_TRUE(numbers.insert(unit.number).second) << "number of " << unit.file << " used twice";
    EXPECT_TRUE(files.insert(unit.file).second) << unit.file << " listed twice";
    EXPECT_TRUE(std::filesystem::is_regular_file(SOURCE_DIR / unit.file)) << unit.file;
  }
}

TEST(SourceUnits, EverySourceFileOfTheProgramFoldersHasAUnit) {
  const std::set<std::string> folders = ProgramFolders();
  ASSERT_TRUE(folders.contains("common") && folders.contains("bootfit")) << "folders not found";
  for (const std::string& file : ProgramSources())
    EXPECT_NE(UnitOf(file), UNKNOWN_UNIT)
        << file << " is missing from the table in common/source_units.h";
}

TEST(SourceUnits, ContributingTableMatchesTheCode) {
  std::map<std::uint16_t, std::string> code;
  for (const SourceUnit& unit : SourceUnits()) code.emplace(unit.number, unit.file);
  EXPECT_EQ(ContributingUnits(), code);
}

TEST(SourceUnits, PathsNameAUnitOnlyAtAFolderBoundary) {
  const struct {
    const char* path;
    std::uint16_t unit;
  } cases[] = {
      {"common/stop.cc", 0x0001},
      {"/home/build/src/common/files.cc", 0x0005},
      {"../bootfit/parallel.cc", 0x0013},
      {"xcommon/files.cc", UNKNOWN_UNIT},
      {"files.cc", UNKNOWN_UNIT},
      {"common/files.cc.bak", UNKNOWN_UNIT},
      {"tests/unit/source_units_test.cc", UNKNOWN_UNIT},
  };
  for (const auto& c : cases) EXPECT_EQ(UnitOf(c.path), c.unit) << c.path;
  // A place raised in a test names no unit of the programs.
  EXPECT_EQ(PlaceOf(std::source_location::current()).unit, UNKNOWN_UNIT);
}

// The folders whose headers each program folder may include besides its own:
// the floors of CONTRIBUTING.md, each on those below it.
const std::map<std::string, std::set<std::string>>& Floors() {
  static const std::map<std::string, std::set<std::string>> floors = [] {
    std::map<std::string, std::set<std::string>> f;
    f["common"] = {};
    f["options"] = {"common"};
    f["fitproblem"] = {"common"};
    f["models"] = {"common", "fitproblem"};
    f["levmar"] = {"common"};
    f["csvdata"] = {"common", "fitproblem"};
    f["simplex"] = {"common", "fitproblem"};
    f["picture"] = {"common", "fitproblem"};
    f["datatable"] = {"common", "csvdata", "fitproblem", "options"};
    f["inference"] = {"common", "fitproblem", "levmar", "models", "options", "simplex"};
    f["grouping"] = {"common", "fitproblem", "csvdata", "datatable", "models",
                     "levmar", "options",    "simplex", "inference", "picture"};
    f["curvecalc"] = {"common", "fitproblem", "csvdata", "models", "options", "picture"};
    f["curvefit"] = {"common",  "fitproblem", "csvdata",   "models",    "levmar",  "options",
                     "picture", "simplex",    "inference", "datatable", "grouping"};
    f["bootfit"] = f["curvefit"];
    return f;
  }();
  return floors;
}

TEST(Floors, NoFileIncludesAFloorAboveItsOwnAndTheInferenceNamesNoModel) {
  ASSERT_EQ(ProgramFolders().size(), Floors().size()) << "a program folder without its floor";
  for (const std::string& file : ProgramSources()) {
    const std::string folder = file.substr(0, file.find('/'));
    ASSERT_TRUE(Floors().contains(folder)) << folder;
    std::istringstream text(FileText(SOURCE_DIR / file));
    for (std::string line; std::getline(text, line);) {
      if (!line.starts_with("#include \"")) continue;
      const std::string included = line.substr(10, line.find('"', 10) - 10);
      // A file made by the build beside its folder's sources has no folder.
      if (included.find('/') == std::string::npos) continue;
      const std::string other = included.substr(0, included.find('/'));
      if (other == folder) continue;
      EXPECT_TRUE(Floors().at(folder).contains(other)) << file << " includes " << included;
      if (folder == "inference") {
        EXPECT_FALSE(included.starts_with("fitproblem/plateau")) << file << " names a model";
      }
    }
  }
}

}  // namespace
}  // namespace fit
