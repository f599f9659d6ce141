/*
 * Runs replace_file_preserving on real files in a folder made for each test and removed after it.
 * The tests lay out a destination and its .tmp and .bak neighbours, make the call, then look at
 * the disk and at the error text. Success leaves no side file behind and does not touch the error
 * string. Failure keeps the old destination and names the file that still holds the new data.
 */
#include "debug/replace_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-replace-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so the string has to be writable and holds
    // the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(ReplaceFile, MovesTheNewFileIntoPlace) {
  const std::string dst = path("game.sav");
  // The first round has no destination; the second replaces an existing one.
  for (const bool had_old : {false, true}) {
    if (had_old) write(dst, "old");
    write(dst + ".tmp", had_old ? "newer" : "new");
    std::string error = "untouched";
    ASSERT_TRUE(korvane::debug::replace_file_preserving(dst + ".tmp", dst, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(read(dst), had_old ? "newer" : "new");
    EXPECT_FALSE(fs::exists(dst + ".tmp"));
    EXPECT_FALSE(fs::exists(dst + ".bak"));
  }
}

TEST_F(ReplaceFile, AFailedReplaceKeepsTheOldFileAtItsPlace) {
  const std::string dst = path("state1");
  write(dst, "old");
  // An older backup is in the way. It must not end up as the destination, and it is gone
  // afterwards.
  write(dst + ".bak", "stale backup");
  std::string error;
  EXPECT_FALSE(korvane::debug::replace_file_preserving(path("missing.tmp"), dst, &error));
  EXPECT_EQ(error, "cannot replace " + dst + " (No such file or directory); new data kept in " + path("missing.tmp"));
  EXPECT_EQ(read(dst), "old");
  EXPECT_FALSE(fs::exists(dst + ".bak"));
  EXPECT_FALSE(korvane::debug::replace_file_preserving(path("missing.tmp"), dst, nullptr));
  EXPECT_EQ(read(dst), "old");
}

// The old file cannot be moved aside (a folder holds its backup name): both
// files stay as they were and the message names where the new data is.
TEST_F(ReplaceFile, ADestinationThatCannotBeMovedAsideStaysAsItWas) {
  const std::string dst = path("state2");
  write(dst, "old");
  fs::create_directories(dst + ".bak/inside");
  std::string error;
  EXPECT_FALSE(korvane::debug::replace_file_preserving(path("gone.tmp"), dst, &error));
  // The reason in the brackets comes from the system, so only the text around it is compared.
  EXPECT_EQ(error.rfind("cannot replace " + dst + " (", 0), 0u) << error;
  EXPECT_NE(error.find("); new data kept in " + path("gone.tmp")), std::string::npos) << error;
  EXPECT_EQ(read(dst), "old");
  EXPECT_TRUE(fs::is_directory(dst + ".bak/inside")) << "not the old destination: never moved into its place";
}

}  // namespace
