/*
 * Checks the dialog helpers without opening a window: filter lists and messages are turned into
 * zenity argument vectors and compared, while run_dialog_program is tried on small shell scripts
 * that stand in for zenity. Its result is the exit status, with the program's standard output in
 * the second argument.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_util.h"

namespace {

using Argv = std::vector<std::string>;

TEST(Dialogs, FilterListsBecomeZenityFilters) {
  // Description and patterns alternate, each ended by a NUL. The literal's own terminator after
  // the last \0 supplies the empty entry that closes the list.
  const char* bios = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
  const std::vector<korvane::DialogFilter> split = korvane::split_dialog_filter(bios);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].description, "GBA BIOS (*.bin;*.BIN)");
  EXPECT_EQ(split[0].patterns, "*.bin;*.BIN");
  EXPECT_EQ(split[1].patterns, "*.*");
  // Patterns are separated by spaces for zenity, and "*.*" becomes "*" because as a glob it would
  // hide names without a dot.
  EXPECT_EQ(korvane::zenity_file_selection_argv("Select your GBA BIOS dump (gba_bios.bin)", bios),
            (Argv{"zenity", "--file-selection", "--title=Select your GBA BIOS dump (gba_bios.bin)",
                  "--file-filter=GBA BIOS (*.bin;*.BIN) | *.bin *.BIN", "--file-filter=All Files (*.*) | *"}));
  EXPECT_EQ(korvane::zenity_file_selection_argv("t", nullptr),
            (Argv{"zenity", "--file-selection", "--title=t", "--file-filter=All Files | *"}));
  // A description without patterns ends the list instead of running past it.
  EXPECT_EQ(korvane::split_dialog_filter("Odd\0").size(), 1u);
}

TEST(Dialogs, MessagesAreShownLiterally) {
  // Keeping the text in one --text= argument stops its leading dash from reading as an option, and
  // --no-markup shows the tags as typed.
  EXPECT_EQ(korvane::zenity_message_argv(korvane::MessageKind::Error, "GBA BIOS", "-x <b>bold</b> & $(id)"),
            (Argv{"zenity", "--error", "--no-markup", "--title=GBA BIOS", "--text=-x <b>bold</b> & $(id)"}));
  EXPECT_EQ(korvane::zenity_message_argv(korvane::MessageKind::Warning, "ROM", "w")[1], "--warning");
}

TEST(Dialogs, ProgramGetsItsArgumentsWithoutAShell) {
  app_test::TempDir dir;
  const std::string fake = dir / "fake-zenity";
  app_test::write_file(fake,
                       "#!/bin/sh\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                       "echo /picked/rom.gba\n"
                       "exit \"${FAKE_STATUS:-0}\"\n");
  ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
  // If a shell saw these arguments, it would split, expand or run them; the script records one per
  // line to prove they arrive whole.
  const Argv argv{fake, "a b", "$(touch " + (dir / "pwned") + ")", "; rm -rf x", "--text=*"};
  std::string out;
  EXPECT_EQ(korvane::run_dialog_program(argv, &out), 0);
  EXPECT_EQ(out, "/picked/rom.gba\n");
  EXPECT_EQ(app_test::read_text(fake + ".args"),
            "a b\n$(touch " + (dir / "pwned") + ")\n; rm -rf x\n--text=*\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  app_test::write_file(dir / "cancel", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(chmod((dir / "cancel").c_str(), 0700), 0);
  EXPECT_EQ(korvane::run_dialog_program({dir / "cancel"}, &out), 1);
  // The output of the earlier run is cleared, not kept.
  EXPECT_EQ(out, "");
  // -1 means nothing was started, distinct from the exit status 1 of a cancelled dialog.
  EXPECT_EQ(korvane::run_dialog_program({dir / "absent"}, &out), -1);
  EXPECT_EQ(korvane::run_dialog_program({}, &out), -1);
}

TEST(Dialogs, SwitchedOffForTests) {
  // Every test binary of the run driver runs with KORVANE_NO_DIALOG=1.
  EXPECT_TRUE(korvane::dialogs_switched_off());
  EXPECT_FALSE(korvane::zenity_dialogs_usable());
  // The switch affects dialogs alone; the PATH search still works.
  EXPECT_FALSE(korvane::find_on_path("sh").empty());
  EXPECT_TRUE(korvane::find_on_path("no-such-program-here").empty());
}

}  // namespace
