/*
 * Checks the launcher's single-key INI writer and its whole-file reader on real files in scratch
 * folders. The table cases compare the complete file before and after one write, so they fix
 * spacing, line ends and placement as well as the value. The later tests cover targets that cannot
 * be replaced, symbolic links and a full device: the old bytes must survive and no temporary file
 * may stay behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_c_api.h"
#include "launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

struct IniCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Names match without regard to case, but a header with blanks inside its brackets is a different
// section, so a new one is appended. A line commented out with # is reused when no live line has
// the key, while a line starting with a semicolon is left alone. A new key goes after the last
// non-blank line of its section: with A = 1 and two blank lines, C = 3 lands directly under A.
const IniCase kCases[] = {
    {"missing file", nullptr, "KeyMap", "Fullscreen", "Alt+Return", "[KeyMap]\nFullscreen = Alt+Return\n"},
    {"case-insensitive, in place", "a=1\n[keymap]\nx = 1\nfullscreen=F11\ny = 2\n", "KeyMap", "Fullscreen",
     "Alt+Return", "a=1\n[keymap]\nx = 1\nFullscreen = Alt+Return\ny = 2\n"},
    {"blanks inside brackets", "[ KeyMap ]\nFullscreen = F11\n", "KeyMap", "Fullscreen", "F",
     "[ KeyMap ]\nFullscreen = F11\n\n[KeyMap]\nFullscreen = F\n"},
    {"comment revived", "[KeyMap]\n# Turbo = T\nA = 1\n", "KeyMap", "Turbo", "Y", "[KeyMap]\nTurbo = Y\nA = 1\n"},
    {"live line wins over comment", "[KeyMap]\n#Turbo = T\nTurbo=U\n", "KeyMap", "Turbo", "Y",
     "[KeyMap]\n#Turbo = T\nTurbo = Y\n"},
    {"TurboToggle is not Turbo", "[KeyMap]\nTurboToggle = T\n", "KeyMap", "Turbo", "Y",
     "[KeyMap]\nTurboToggle = T\nTurbo = Y\n"},
    {"before trailing blanks", "[KeyMap]\nA = 1\n\n\n[Other]\nB = 2\n", "KeyMap", "C", "3",
     "[KeyMap]\nA = 1\nC = 3\n\n\n[Other]\nB = 2\n"},
    {"blank body: after the header", "[KeyMap]\n  \n[Other]\n", "KeyMap", "C", "3", "[KeyMap]\nC = 3\n  \n[Other]\n"},
    {"first of two sections", "[KeyMap]\nA = 1\n[KeyMap]\nA = 2\n", "KeyMap", "A", "9",
     "[KeyMap]\nA = 9\n[KeyMap]\nA = 2\n"},
    {"CR LF back as LF", "[KeyMap]\r\nA = 1\r\nB = 2", "KeyMap", "A", "9", "[KeyMap]\nA = 9\nB = 2\n"},
    {"null value", "", "KeyMap", "A", nullptr, "[KeyMap]\nA = \n"},
    {"semicolon line kept", "[KeyMap]\n;A = 1\n", "KeyMap", "A", "2", "[KeyMap]\n;A = 1\nA = 2\n"},
    {"header without bracket", "[KeyMap\nA = 1\n", "KeyMap", "A", "2", "[KeyMap\nA = 2\n"},
    {"last line not empty", "x", "S", "k", "v", "x\n\n[S]\nk = v\n"},
};

TEST(LauncherIni, EachCaseGivesExactlyTheFileAfter) {
  const fs::path dir = launcher_test::fresh_folder("ini");
  for (const IniCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "config.ini";
    // Cases share one path, so without this a case that expects no file would find the one before
    // it.
    fs::remove(file);
    if (c.before != nullptr) put(file, c.before);
    launcher_ini_kv_write(file.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(get(file), c.after);
    EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
  }
  fs::remove_all(dir);
}

TEST(LauncherIni, WhatCannotBeReplacedStaysByteForByte) {
  const fs::path dir = launcher_test::fresh_folder("ini-locked");
  // Permission bits do not hold back root, so the refusals below can only be seen without that
  // privilege.
  launcher_test::as_unprivileged(dir, [&] {
  const std::string old = "[KeyMap]\nA = 1\n";

  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  // The file has to be created before the folder loses its write permission.
  put(locked / "config.ini", old);
  ::chmod(locked.c_str(), 0555);
  launcher_ini_kv_write((locked / "config.ini").c_str(), "KeyMap", "A", "2");
  launcher_ini_kv_write((locked / "new.ini").c_str(), "KeyMap", "A", "2");
  EXPECT_EQ(get(locked / "config.ini"), old);
  EXPECT_FALSE(fs::exists(locked / "new.ini"));
  ::chmod(locked.c_str(), 0755);

  const fs::path read_only = dir / "read-only.ini";
  put(read_only, old);
  ::chmod(read_only.c_str(), 0444);
  // The folder is writable here, so a rename over the file would succeed despite its mode. The
  // writer must respect the file's own permission.
  launcher_ini_kv_write(read_only.c_str(), "KeyMap", "A", "2");
  EXPECT_EQ(get(read_only), old);
  EXPECT_FALSE(fs::exists(dir / "read-only.ini.tmp"));

  const fs::path unreadable = dir / "unreadable.ini";
  put(unreadable, old);
  ::chmod(unreadable.c_str(), 0200);
  // The file could be written but not read. Writing it would lose the lines that could not be
  // carried over, so it must be left alone.
  launcher_ini_kv_write(unreadable.c_str(), "KeyMap", "A", "2");
  ::chmod(unreadable.c_str(), 0644);
  EXPECT_EQ(get(unreadable), old);

  fs::create_directories(dir / "folder.ini");
  launcher_ini_kv_write((dir / "folder.ini").c_str(), "KeyMap", "A", "2");
  EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
  });
  fs::remove_all(dir);
}

TEST(LauncherIni, ALinkStaysALinkAndKeepsItsTargetsMode) {
  const fs::path dir = launcher_test::fresh_folder("ini-link");
  fs::create_directories(dir / "real");
  put(dir / "real" / "config.ini", "[KeyMap]\nA = 1\n");
  ::chmod((dir / "real" / "config.ini").c_str(), 0600);
  // The relative target is resolved from the folder that holds the link. Renaming a new file onto
  // the link's path would replace the link and leave the real file old.
  fs::create_symlink("real/config.ini", dir / "config.ini");
  launcher_ini_kv_write((dir / "config.ini").c_str(), "KeyMap", "A", "2");
  EXPECT_TRUE(fs::is_symlink(dir / "config.ini"));
  EXPECT_EQ(get(dir / "real" / "config.ini"), "[KeyMap]\nA = 2\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real" / "config.ini").c_str(), &st), 0);
  // A newly created file would normally take its mode from the umask, so 0600 has to be carried
  // over from the old one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

TEST(LauncherIni, AFailedWriteLeavesTheOldFileAndNoTmp) {
  const fs::path dir = launcher_test::fresh_folder("ini-full");
  const std::string old = "[KeyMap]\nA = 1\n";
  put(dir / "config.ini", old);
  // On Linux /dev/full can be opened but fails each write with no space left. The link at the
  // temporary name leads the writer's output there.
  fs::create_symlink("/dev/full", dir / "config.ini.tmp");
  launcher_ini_kv_write((dir / "config.ini").c_str(), "KeyMap", "A", "2");
  EXPECT_EQ(get(dir / "config.ini"), old);
  // Asks about the link itself and not about its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "config.ini.tmp")));
  fs::remove_all(dir);
}

TEST(LauncherFiles, ReadWholeFileTellsMissingFromUnreadable) {
  const fs::path dir = launcher_test::fresh_folder("read");
  char* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(launcher_read_whole_file((dir / "none").c_str(), &bytes, &size), LAUNCHER_FILE_MISSING);
  // A folder exists but cannot be read as a file, so it must not be reported as missing.
  EXPECT_EQ(launcher_read_whole_file(dir.c_str(), &bytes, &size), LAUNCHER_FILE_UNREADABLE);
  // The explicit length keeps the zero byte, which shows that the reader returns a size and does
  // not stop at a terminator.
  put(dir / "f", std::string("a\0b", 3));
  ASSERT_EQ(launcher_read_whole_file((dir / "f").c_str(), &bytes, &size), LAUNCHER_FILE_READ);
  EXPECT_EQ(std::string(bytes, size), std::string("a\0b", 3));
  // The caller owns the buffer and releases it with free.
  std::free(bytes);
  fs::remove_all(dir);
}

}  // namespace
