// Temporary files that become a named file in one step (common/temporary_file.h):
// exclusive creation, the placing that never replaces anything but a regular
// file, and the removal of what was never placed.
#include "common/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using fit::testing::ReadFileBytes;
using fit::testing::WriteFileBytes;

class TemporaryFileTest : public ::testing::Test {
 protected:
  void TearDown() override { fit::RemoveTemporaryFiles(); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The entries of the folder whose names begin with ".fit-".
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".fit-")) names.push_back(name);
    }
    return names;
  }

  // Makes a temporary beside `name` holding `text`.
  int Made(const std::string& name, const std::string& text) {
    const fit::TemporaryMade made = fit::MakeTemporaryBeside(Path(name));
    EXPECT_GE(made.slot, 0);
    EXPECT_EQ(made.code, 0);
    EXPECT_TRUE(fit::WriteTemporary(made.slot, text));
    return made.slot;
  }

  fit::testing::ScopedTempDir temp_;
  const std::string& dir_ = temp_.Path();
};

TEST_F(TemporaryFileTest, MadeNewPrivateAndUnderARandomName) {
  const std::string prefix = ".fit-" + std::to_string(::getpid()) + "-";
  std::set<std::string> names;
  for (int k = 0; k < 4; ++k) {
    ASSERT_GE(fit::MakeTemporaryBeside(Path("t.csv")).slot, 0);
  }
  for (const std::string& name : Temporaries()) {
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_EQ(name.size(), prefix.size() + 12 + 4) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    struct stat info {};
    ASSERT_EQ(::lstat(Path(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 4u);
  fit::RemoveTemporaryFiles();
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(TemporaryFileTest, PlacedOverNothingOrARegularFileKeepingItsBits) {
  // A new name gets the bits of a plain create; a replaced file passes its on.
  const int fresh = Made("new.csv", "new\r\n");
  EXPECT_EQ(fit::PlaceTemporary(fresh, Path("new.csv")), 0);
  EXPECT_EQ(ReadFileBytes(Path("new.csv")), "new\r\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(Path("new.csv")).permissions(), fs::perms(0666 & ~mask));

  WriteFileBytes(Path("old.csv"), "old\r\n");
  ::chmod(Path("old.csv").c_str(), 0751);
  const int replacing = Made("old.csv", "replaced\r\n");
  EXPECT_EQ(fit::PlaceTemporary(replacing, Path("old.csv")), 0);
  EXPECT_EQ(ReadFileBytes(Path("old.csv")), "replaced\r\n");
  EXPECT_EQ(fs::status(Path("old.csv")).permissions(), fs::perms(0751));
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(TemporaryFileTest, WhatIsNotARegularFileIsLeftInPlaceAndRefused) {
  // Things that appear at the name while the file is written.
  struct Case {
    const char* kind;
    void (*make)(const std::string& path);
  } cases[] = {
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"link", [](const std::string& p) { fs::create_symlink("victim", p); }},
      {"dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); }},
  };
  WriteFileBytes(Path("victim"), "kept\r\n");
  for (const Case& c : cases) {
    const int slot = Made("x", "new\r\n");
    c.make(Path("x"));
    struct stat before {};
    ASSERT_EQ(::lstat(Path("x").c_str(), &before), 0);
    EXPECT_EQ(fit::PlaceTemporary(slot, Path("x")), fit::ACCESS_DENIED) << c.kind;
    struct stat after {};
    ASSERT_EQ(::lstat(Path("x").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.kind;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.kind;
    EXPECT_EQ(ReadFileBytes(Path("victim")), "kept\r\n") << c.kind;
    // The refused file waits for its removal, and is then gone.
    EXPECT_EQ(Temporaries().size(), 1u) << c.kind;
    fit::DiscardTemporary(slot);
    EXPECT_TRUE(Temporaries().empty()) << c.kind;
    fs::remove_all(Path("x"));
  }
}

TEST_F(TemporaryFileTest, NamesThatCannotBeMadeAreRefusedWithTheirReason) {
  struct Case {
    std::string path;
    fit::TemporaryRefusal refusal;
    int code;
  } cases[] = {
      {Path("missing/t.csv"), fit::TemporaryRefusal::FolderMissing, fit::PATH_NOT_FOUND},
      {Path("plain/t.csv"), fit::TemporaryRefusal::FolderMissing, fit::PATH_NOT_FOUND},
      {Path(std::string(256, 'n')), fit::TemporaryRefusal::NameTooLong, fit::ACCESS_DENIED},
      {Path(std::string(300, 'd') + "/t.csv"), fit::TemporaryRefusal::NameTooLong,
       fit::ACCESS_DENIED},
  };
  WriteFileBytes(Path("plain"), "1\r\n");
  for (const Case& c : cases) {
    const fit::TemporaryMade made = fit::MakeTemporaryBeside(c.path);
    EXPECT_EQ(made.slot, -1) << c.path;
    EXPECT_EQ(made.refusal, c.refusal) << c.path;
    EXPECT_EQ(made.code, c.code) << c.path;
  }
  // The longest legal name is no reason.
  EXPECT_GE(fit::MakeTemporaryBeside(Path(std::string(255, 'n'))).slot, 0);
  EXPECT_EQ(Temporaries().size(), 1u);
}

TEST_F(TemporaryFileTest, RemovalLeavesWhatTookTheTemporaryName) {
  // Only the file this run made is removed: an entry that took its name
  // meanwhile stays.
  const int replaced = Made("a.csv", "ours\r\n");
  Made("b.csv", "ours\r\n");
  std::vector<std::string> names = Temporaries();
  ASSERT_EQ(names.size(), 2u);
  fs::remove(Path(names[0]));
  WriteFileBytes(Path(names[0]), "someone else's\r\n");
  fit::RemoveTemporaryFiles();
  EXPECT_EQ(Temporaries(), std::vector<std::string>{names[0]});
  EXPECT_EQ(ReadFileBytes(Path(names[0])), "someone else's\r\n");
  // A slot removed once is free: discarding it again does nothing.
  fit::DiscardTemporary(replaced);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{names[0]});
}

}  // namespace
