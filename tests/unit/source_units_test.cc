// The source-unit table of the report line (common/stop.cc): every source
// file of the program folders has a unit, no number or file appears twice,
// and the README's table lists exactly the same units.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "stop.h"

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
  const std::regex subdirectory(R"(add_subdirectory\((\w+)\))");
  std::set<std::string> folders;
  for (std::sregex_iterator it(cmake.begin(), cmake.end(), subdirectory), end; it != end; ++it) {
    const std::string folder = (*it)[1];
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

// The unit -> file pairs of the README table that starts with "| unit | file".
// A row may hold several pairs; a file cell may carry a note after its name.
std::map<std::uint16_t, std::string> ReadmeUnits() {
  std::istringstream readme(FileText(SOURCE_DIR / "README.md"));
  std::map<std::uint16_t, std::string> units;
  std::string line;
  bool inTable = false;
  const std::regex pair(R"(\|\s*([0-9A-F]{4})\s*\|\s*([^|\s]+)[^|]*)");
  while (std::getline(readme, line)) {
    if (line.starts_with("| unit | file")) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.starts_with("|")) break;
    for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
      const auto number = static_cast<std::uint16_t>(std::stoul((*it)[1], nullptr, 16));
      EXPECT_TRUE(units.emplace(number, (*it)[2]).second) << "README lists unit " << (*it)[1] << " twice";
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
    EXPECT_NE(UnitOf(file), UNKNOWN_UNIT) << file << " is missing from the table in common/stop.cc";
}

TEST(SourceUnits, ReadmeTableMatchesTheCode) {
  std::map<std::uint16_t, std::string> code;
  for (const SourceUnit& unit : SourceUnits()) code.emplace(unit.number, unit.file);
  EXPECT_EQ(ReadmeUnits(), code);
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

}  // namespace
}  // namespace fit
