// The two-player keyboard binds store and its "keybinds.ini".
#include "launcher/binds/launcher_keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Pins down the keyboard binds store for two players: the exact file it creates, how it parses an
// edited one, how pressed keys become a button mask, and when it refuses to write. Init picks
// "keybinds.ini" in the folder of the host's config path, creates it with defaults if absent and
// otherwise reads it; save writes the store back. The store is global to the process, so the
// fixture resets both players before and after a test. The text below is compared byte for byte,
// comments and column spacing included.
const char kFreshFile[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n"
    "[player1]\n"
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
    "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\n"
    "r2      = E\nl3      = None\nr3      = None\n"
    "\n"
    "[player2]\n"
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
    "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\n"
    "r2      = E\nl3      = None\nr3      = None\n"
    "\n";

class TwoPlayerKeybinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("keybinds");
    // The store outlives the fixture, so binds left by another test would show up here without
    // these resets.
    ostrikui_keybinds_reset_player(1);
    ostrikui_keybinds_reset_player(2);
  }
  void TearDown() override {
    ostrikui_keybinds_reset_player(1);
    ostrikui_keybinds_reset_player(2);
    fs::remove_all(dir_);
  }
  std::string host_file() const { return (dir_ / "config.ini").string(); }
  fs::path dir_;
};

TEST_F(TwoPlayerKeybinds, AFreshStartWritesTheDefaults) {
  ASSERT_NE(ostrikui_keybinds_init(host_file().c_str()), 0);
  EXPECT_EQ(get(dir_ / "keybinds.ini"), kFreshFile);
  // Sixteen rows in the order of the file, from a as row 0 to r3 as row 15. Row 16 is the first
  // one outside and is named "?".
  EXPECT_EQ(ostrikui_keybinds_button_count(), 16);
  EXPECT_STREQ(ostrikui_keybinds_button_name(15), "r3");
  EXPECT_STREQ(ostrikui_keybinds_button_name(16), "?");
  // The raw table is flat with 16 rows a player: 16 + 6 is player 2's start, and 40 is the SDL
  // scancode of Return.
  EXPECT_EQ(ostrikui_keybinds_get()[16 + 6], 40);
}

TEST_F(TwoPlayerKeybinds, ReadingTheFile) {
  // Rows hold a file, the player and row to look at, and the expected scancode, where 0 means
  // unbound. An empty or unknown key name unbinds the button, while a line that is skipped leaves
  // the default: 27 is X for a, 29 is Z for b.
  const struct {
    const char* file;
    int player, row;
    int32_t want;
  } cases[] = {
      {"[player1]\nA = return\n", 1, 0, 40},           // key case folded, value through the aliases
      {"[player1]\na = None\n", 1, 0, 0},
      {"[player1]\na =\n", 1, 0, 0},
      {"[player1]\na = nonsense\n", 1, 0, 0},
      {"[player1]\n  b = Left Ctrl  \n", 1, 1, 224},
      {"[player2]\nb = lshift\n", 2, 1, 225},
      {"[player2]\nb = lshift\n", 1, 1, 29},            // player 1 untouched
      {"[Player1]\na = Q\n", 1, 0, 27},                 // section names are case-sensitive
      {"[player1]\nstart = Tab\n", 1, 0, 27},           // only start named: the rest at defaults
      {"[player1]\nstart = Tab\n", 1, 6, 43},
      {"[player1]\n; a = Q\n# b = Q\na Q\n", 1, 0, 27},
      {"[player1]\nzz = Q\n[other]\na = Q\n", 1, 0, 27},
  };
  for (const auto& c : cases) {
    // Starting from the defaults keeps a value set by an earlier row from satisfying this one.
    ostrikui_keybinds_reset_player(1);
    ostrikui_keybinds_reset_player(2);
    put(dir_ / "keybinds.ini", c.file);
    ASSERT_NE(ostrikui_keybinds_init(host_file().c_str()), 0);
    EXPECT_EQ(ostrikui_keybinds_get_button(c.player, c.row), c.want) << c.file;
    EXPECT_EQ(get(dir_ / "keybinds.ini"), c.file);  // reading never writes
  }
}

// The mask bits do not follow the row order: a is row 0 but bit 3, b is row 1 but bit 11.
TEST_F(TwoPlayerKeybinds, PlayersRowsAndTheMask) {
  ostrikui_keybinds_set_button(1, 1, 0);  // b unbound
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_X] = 1;
  keys[SDL_SCANCODE_Z] = 1;
  // X is a and gives 1 << 3. Z is held too, but player 1's b was unbound above, so it adds
  // nothing.
  EXPECT_EQ(ostrikui_keybinds_read_player(keys, 1), 1u << 3);
  EXPECT_EQ(ostrikui_keybinds_read_player(nullptr, 1), 0u);
  // Player 2 has b on Z: bit 11 as well.
  EXPECT_EQ(ostrikui_keybinds_read_player(keys, 2), (1u << 3) | (1u << 11));
  keys[SDL_SCANCODE_Q] = 1;  // l2 takes no part
  EXPECT_EQ(ostrikui_keybinds_read_player(keys, 2), (1u << 3) | (1u << 11));

  // Row 16 is past the last row: the write is dropped and the read gives 0.
  ostrikui_keybinds_set_button(1, 16, 20);
  EXPECT_EQ(ostrikui_keybinds_get_button(1, 16), 0);
  ostrikui_keybinds_set_button(0, 2, 20);  // player 0 and 3 are player 1
  EXPECT_EQ(ostrikui_keybinds_get_button(1, 2), 20);
  ostrikui_keybinds_set_button(3, 3, 21);
  EXPECT_EQ(ostrikui_keybinds_get_button(1, 3), 21);
  // Player 2 still has A (4) on y, so the write meant for player 3 did not land here.
  EXPECT_EQ(ostrikui_keybinds_get_button(2, 3), 4);
  ostrikui_keybinds_reset_player(0);
  EXPECT_EQ(ostrikui_keybinds_get_button(1, 3), 4);
}

TEST_F(TwoPlayerKeybinds, InitPaths) {
  // A null path, or one without a separator: "keybinds.ini" in the working folder.
  const fs::path old = fs::current_path();
  // The working folder belongs to the whole process. It is put back below, before TearDown removes
  // this one.
  fs::current_path(dir_);
  EXPECT_NE(ostrikui_keybinds_init(nullptr), 0);
  EXPECT_TRUE(fs::exists(dir_ / "keybinds.ini"));
  fs::remove(dir_ / "keybinds.ini");
  EXPECT_NE(ostrikui_keybinds_init("config.ini"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "keybinds.ini"));
  fs::current_path(old);

  // A folder that cannot be written: 0, the store kept.
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  // Q (20) differs from the default X (27), so the check after the failed init can tell a kept
  // store from a reset one.
  ostrikui_keybinds_set_button(1, 0, 20);
  // Root is not held back by mode bits, so these checks need an ordinary user. The locked folder
  // stays empty, which lets TearDown remove it without restoring its mode.
  launcher_test::as_unprivileged(dir_, [&] {
    ::chmod(locked.c_str(), 0555);
    EXPECT_EQ(ostrikui_keybinds_init((locked / "config.ini").c_str()), 0);
    EXPECT_EQ(ostrikui_keybinds_get_button(1, 0), 20);
    EXPECT_FALSE(fs::exists(locked / "keybinds.ini"));
  });
}

TEST_F(TwoPlayerKeybinds, TheSafeWriteRule) {
  const std::string odd = "[player1]\na = Q\n";
  launcher_test::as_unprivileged(dir_, [&] {
    // An existing file that cannot be read is left byte for byte, the change
    // kept in memory.
    put(dir_ / "keybinds.ini", odd);
    ::chmod((dir_ / "keybinds.ini").c_str(), 0200);
    // Mode 0200 forbids reading but allows writing. The save below could therefore overwrite the
    // file, and must refuse because its contents were not read.
    EXPECT_EQ(ostrikui_keybinds_init(host_file().c_str()), 0);
    ostrikui_keybinds_set_button(1, 0, 21);
    EXPECT_EQ(ostrikui_keybinds_save(), 0);
    EXPECT_EQ(ostrikui_keybinds_get_button(1, 0), 21);
    ::chmod((dir_ / "keybinds.ini").c_str(), 0600);
    EXPECT_EQ(get(dir_ / "keybinds.ini"), odd);
  });
  // A failed write leaves the old file and no ".tmp".
  put(dir_ / "keybinds.ini", odd);
  ASSERT_NE(ostrikui_keybinds_init(host_file().c_str()), 0);
  // Writing to /dev/full fails for lack of space. With the link in place of the temporary file,
  // the save can open it but not complete it, and the real file must not be replaced.
  fs::create_symlink("/dev/full", dir_ / "keybinds.ini.tmp");
  EXPECT_EQ(ostrikui_keybinds_save(), 0);
  EXPECT_EQ(get(dir_ / "keybinds.ini"), odd);
  // symlink_status looks at the link itself and not at its target, so this checks that the link
  // was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "keybinds.ini.tmp")));
}

}  // namespace
