// The file pickers without a window: the desktop-dialog argument vectors, the
// pattern checks, the requests and the built-in browser's start and listing.
// A fake zenity of ours stands first on PATH where a dialog runs.
#include "launcher/window/pickers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "launcher/desktop_dialogs.h"
#include "launcher/model/launcher_model.h"

namespace fs = std::filesystem;
namespace desktop = korvane::desktop;
using Argv = std::vector<std::string>;

namespace {

// Tests the pickers from the bottom up: building a helper's argument vector, reading its exit
// status and output, checking names against patterns, filling in requests, and running the
// built-in browser's state. The last test joins these parts by running a fake zenity, including
// the fallback to the browser when the helper fails. g_picker holds the browser's single request
// and the patterns its matching reads, so tests that touch it put a fresh state back.
// PickerFolders also saves and restores the environment variables that steer the start folder and
// the choice of helper.
TEST(DesktopDialogs, ArgumentVectorsCarryEveryTextAsOneArgument) {
  // Quotes, a command substitution, a semicolon and a line break must all arrive inside one
  // argument. No shell parses the vector, so nothing in it is escaped.
  const std::string title = "Pick \"it\" $(id); rm -rf x\nnext";
  EXPECT_EQ(desktop::open_file_argv(desktop::Helper::Zenity, title, {"*.gba", "*.zip"}, "Game"),
            (Argv{"zenity", "--file-selection", "--title=" + title, "--file-filter=Game | *.gba *.zip"}));
  // Without patterns the filter argument is left out entirely instead of being passed empty.
  EXPECT_EQ(desktop::open_file_argv(desktop::Helper::Zenity, title, {}, "Game"),
            (Argv{"zenity", "--file-selection", "--title=" + title}));
  // With no description, the pattern list itself serves as the visible name of the filter.
  EXPECT_EQ(desktop::save_file_argv(desktop::Helper::Zenity, "S", {"*.sav"}, ""),
            (Argv{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=S",
                  "--file-filter=*.sav | *.sav"}));
  EXPECT_EQ(desktop::folder_argv(desktop::Helper::Zenity, title),
            (Argv{"zenity", "--file-selection", "--directory", "--title=" + title}));
  // The text begins with a dash and contains a tag. Joined to "--text=" it cannot be taken for an
  // option, and "--no-markup" makes zenity show "<b>" literally.
  EXPECT_EQ(desktop::warning_argv(desktop::Helper::Zenity, title, "-a <b>"),
            (Argv{"zenity", "--warning", "--no-markup", "--title=" + title, "--text=-a <b>"}));
  // KDialog takes the start folder and the filter by position, so "." must stand before the
  // filter, and the filter puts the patterns ahead of the description, the reverse of zenity.
  EXPECT_EQ(desktop::open_file_argv(desktop::Helper::KDialog, title, {"*.gba"}, "Game"),
            (Argv{"kdialog", "--getopenfilename", ".", "*.gba|Game", "--title", title}));
  EXPECT_EQ(desktop::save_file_argv(desktop::Helper::KDialog, title, {}, ""),
            (Argv{"kdialog", "--getsavefilename", ".", "--title", title}));
  EXPECT_EQ(desktop::folder_argv(desktop::Helper::KDialog, title),
            (Argv{"kdialog", "--getexistingdirectory", ".", "--title", title}));
  EXPECT_EQ(desktop::warning_argv(desktop::Helper::KDialog, title, "m"),
            (Argv{"kdialog", "--sorry", "m", "--title", title}));
}

// Status 0 counts as chosen only if a path is left once the line end is removed; a bare newline is
// a cancel. Status 1 is a cancel as well. Other values, including -1, are failures, and then the
// output is ignored even if it holds a path, as in the row with status 5.
TEST(DesktopDialogs, ExitStatusAndOutputGiveTheAnswer) {
  struct Case {
    int status;
    std::string out;
    desktop::Outcome outcome;
    std::string path;
  } cases[] = {
      {0, "/a/b.gba\n", desktop::Outcome::Chosen, "/a/b.gba"},
      {0, "/a/b c.gba", desktop::Outcome::Chosen, "/a/b c.gba"},
      {0, "\n", desktop::Outcome::Cancelled, ""},
      {1, "", desktop::Outcome::Cancelled, ""},
      {5, "/x\n", desktop::Outcome::Failed, ""},
      {-1, "", desktop::Outcome::Failed, ""},
  };
  for (const Case& c : cases) {
    const desktop::Answer a = desktop::answer_of(c.status, c.out);
    EXPECT_EQ(a.outcome, c.outcome) << c.status << c.out;
    EXPECT_EQ(a.path, c.path) << c.status;
  }
}

// Only patterns of the form "*.ext", "*" and "*.*" let a name through. Null, empty, "*." and plain
// names allow nothing, and neither does an empty list. The extension is compared without case and
// taken from the last path component, so the dot in "/r.d/game" does not count.
TEST(Pickers, OpenDialogPatternCheck) {
  const char* game[] = {"*.gba", "*.zip"};
  const char* any[] = {"*"};
  const char* any_dot[] = {"*.*"};
  const char* none[] = {nullptr, ""};
  const char* odd[] = {"*.", "gba", "GAME.GBA"};
  struct Case {
    const char* path;
    const char* const* patterns;
    int count;
    bool allowed;
  } cases[] = {
      {"/roms/GAME.GBA", game, 2, true},   {"C:\\roms\\x.Zip", game, 2, true}, {"/roms/game", game, 2, false},
      {"/roms/game.gb", game, 2, false},   {"/roms/game", any, 1, true},      {"/roms/game", any_dot, 1, true},
      {"/roms/a.gba", none, 2, false},     {"/roms/a.gba", odd, 3, false},    {"/roms/a.gba", nullptr, 0, false},
      {"/r.d/game", game, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(picker_name_allowed(c.path, c.patterns, c.count), c.allowed) << c.path;
}

// The browser is more lenient than the dialog check above: an empty list or an empty pattern shows
// every file. A pattern without a star must equal the whole name, and "*.tar.gz" compares the full
// ending, so "backup.gz" is no match.
TEST(Pickers, BuiltinBrowserPatterns) {
  struct Case {
    std::vector<std::string> patterns;
    const char* name;
    bool match;
  } cases[] = {
      {{"*.tar.gz"}, "/x/Backup.TAR.GZ", true}, {{"*.tar.gz"}, "/x/backup.gz", false},
      {{"readme"}, "/x/README", true},          {{"readme"}, "/x/readme.txt", false},
      {{"*.*"}, "/x/noext", true},              {{""}, "/x/anything", true},
      {{}, "/x/anything", true},                {{"*.gba", "*.zip"}, "/x/a.ZIP", true},
  };
  for (const Case& c : cases) {
    // The matcher takes its patterns from the global picker state, not from an argument.
    g_picker.patterns = c.patterns;
    EXPECT_EQ(builtin_picker_matches(c.name), c.match) << c.name;
  }
  g_picker = BuiltinPickerState{};
}

class PickerFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<LauncherModel>();
    for (const char* name : {"HOME", "OSTRIK_APPIMAGE_PATH", "OSTRIK_DISC_HINT", "PATH", "DISPLAY"}) {
      const char* v = std::getenv(name);
      // The flag records whether the variable existed, because the stored text is empty both for
      // an unset variable and for one set to nothing.
      saved_.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    // Both variables would offer a start path of their own and so change the results of tests that
    // expect none.
    unsetenv("OSTRIK_APPIMAGE_PATH");
    unsetenv("OSTRIK_DISC_HINT");
    g_picker = BuiltinPickerState{};
  }
  void TearDown() override {
    for (const auto& s : saved_) {
      if (s.set) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        // A variable that was absent must be removed again, since tests set several of these
        // themselves.
        unsetenv(s.name);
      }
    }
    g_picker = BuiltinPickerState{};
  }
  // A fake zenity first on PATH: prints `path`, exits with `status`, logs
  // its arguments one a line into "zenity.log".
  void fake_zenity(const std::string& path, int status) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // The answer goes into a file that the script prints with cat, so no path has to be quoted for
    // the shell.
    app_test::write_file((dir_ / "answer").string(), path);
    // A "--warning" call leaves early with 0, so it prints no answer and ignores the chosen
    // status. The log is appended to, so a file dialog and the warning after it can both be found
    // there.
    app_test::write_file((bin / "zenity").string(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                             (dir_ / "zenity.log").string() + "\"\ncase \"$1\" in --warning) exit 0;; esac\n"
                                             "cat \"" + (dir_ / "answer").string() + "\"\nexit " + std::to_string(status) +
                                             "\n");
    chmod((bin / "zenity").c_str(), 0755);
    // The system folders stay on PATH because the script itself needs cat.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    // The helpers are considered only when a display is named. The script never connects to it, so
    // the name need not exist.
    setenv("DISPLAY", ":99", 1);
  }
  std::string log() { return app_test::read_text((dir_ / "zenity.log").string()); }

  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
  app_test::TempDir tmp_;
  // Built from tmp_, so tmp_ has to be declared first; members are initialised in declaration
  // order.
  const fs::path dir_ = tmp_.path();
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(PickerFolders, RomRequestStartsFromTheRomThenTheDiscHint) {
  app_test::write_file((dir_ / "game.gba").string(), "x");
  app_test::write_file((dir_ / "disc.cue").string(), "x");
  PickRequest r;
  const char* pats[] = {"*.gba", nullptr, "*.zip"};
  // A null title falls back to the default one, and the null in the middle of the patterns is
  // skipped without ending the list.
  rom_pick_request(&r, model_.get(), nullptr, pats, 3, "Game files", false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.gba", "*.zip"}));
  EXPECT_EQ(r.filter_description, "Game files");
  EXPECT_EQ(r.start_path, "");
  setenv("OSTRIK_DISC_HINT", (dir_ / "disc.cue").c_str(), 1);
  rom_pick_request(&r, model_.get(), "T", nullptr, 0, nullptr, true);
  EXPECT_EQ(r.start_path, (dir_ / "disc.cue").string());
  // The request is reused from the call above, so this also shows that its old patterns are
  // cleared and not added to.
  EXPECT_TRUE(r.patterns.empty());
  EXPECT_TRUE(r.in_wizard);
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", (dir_ / "game.gba").c_str());
  rom_pick_request(&r, model_.get(), "T", nullptr, 0, nullptr, false);
  // The hint is still set here, so an existing game file in the model takes precedence over it.
  EXPECT_EQ(r.start_path, (dir_ / "game.gba").string());
  // A folder is not a game file.
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", dir_.c_str());
  unsetenv("OSTRIK_DISC_HINT");
  rom_pick_request(&r, model_.get(), "T", nullptr, 0, nullptr, false);
  EXPECT_EQ(r.start_path, "");
}

TEST_F(PickerFolders, BiosRequestPatterns) {
  PickRequest r = bios_pick_request(model_.get(), "", false);
  EXPECT_EQ(r.title, "Select BIOS file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(r.filter_description, "BIOS image (.bin .rom)");
  EXPECT_EQ(r.start_path, "");
  const char* host[] = {"*.bios", nullptr};
  model_->bios_patterns = host;
  model_->bios_pattern_count = 2;
  std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "/b/gba_bios.bin");
  // Once the host supplies patterns, the default description would name the wrong extensions, so
  // it shrinks to "BIOS image" unless the host gives its own text.
  r = bios_pick_request(model_.get(), "Pick", false);
  EXPECT_EQ(r.title, "Pick");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.bios"}));
  EXPECT_EQ(r.filter_description, "BIOS image");
  EXPECT_EQ(r.start_path, "/b/gba_bios.bin");
  model_->bios_filter_description = "Host BIOS";
  EXPECT_EQ(bios_pick_request(model_.get(), nullptr, false).filter_description, "Host BIOS");
  const char* nulls[] = {nullptr, nullptr};
  model_->bios_patterns = nulls;
  // A host list holding nothing but nulls gives no patterns at all; it does not bring back the
  // "*.bin" and "*.rom" defaults.
  EXPECT_TRUE(bios_pick_request(model_.get(), nullptr, false).patterns.empty());
}

TEST_F(PickerFolders, BuiltinBrowserStartOrder) {
  fs::create_directories(dir_ / "start");
  fs::create_directories(dir_ / "app");
  fs::create_directories(dir_ / "home");
  app_test::write_file((dir_ / "rom.gba").string(), "x");
  app_test::write_file((dir_ / "app" / "Ostrik.AppImage").string(), "x");
  setenv("OSTRIK_APPIMAGE_PATH", (dir_ / "app" / "Ostrik.AppImage").c_str(), 1);
  setenv("HOME", (dir_ / "home").c_str(), 1);
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", (dir_ / "rom.gba").c_str());

  // Each step below takes away the source that won before it, which reveals the order: the
  // request's start path, the game's folder, the AppImage's folder, HOME, and last the current
  // directory.
  PickRequest r;
  r.start_path = (dir_ / "start").string();
  open_builtin_picker(model_.get(), r);
  EXPECT_EQ(std::string(g_picker.directory), (dir_ / "start").string());
  EXPECT_STREQ(g_picker.file, "");
  EXPECT_STREQ(g_picker.title, "Select file");
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.focus);

  // This start path stays in the request for the rest of the test, so every later case also shows
  // that a missing path is passed over.
  r.start_path = (dir_ / "missing").string();
  open_builtin_picker(model_.get(), r);
  EXPECT_EQ(std::string(g_picker.directory), dir_.string());
  // Falling back to the game's folder also preselects the game file. The folder pick below must
  // leave the file empty, as a file is no valid answer there.
  EXPECT_EQ(std::string(g_picker.file), (dir_ / "rom.gba").string());
  r.kind = PICK_FOLDER;
  open_builtin_picker(model_.get(), r);
  EXPECT_STREQ(g_picker.file, "");
  EXPECT_STREQ(g_picker.title, "Select folder");

  model_->rom_path[0] = '\0';
  open_builtin_picker(model_.get(), r);
  EXPECT_EQ(std::string(g_picker.directory), (dir_ / "app").string());
  unsetenv("OSTRIK_APPIMAGE_PATH");
  r.kind = PICK_SAVE;
  open_builtin_picker(model_.get(), r);
  EXPECT_EQ(std::string(g_picker.directory), (dir_ / "home").string());
  EXPECT_STREQ(g_picker.title, "Save file");
  unsetenv("HOME");
  open_builtin_picker(nullptr, r);
  EXPECT_EQ(std::string(g_picker.directory), fs::current_path().string());
}

TEST_F(PickerFolders, SecondBuiltinRequestDropsTheFirstCallback) {
  int first = 0;
  int second = 0;
  std::string got;
  PickRequest a;
  a.on_done = [&](const char*) { ++first; };
  open_builtin_picker(nullptr, std::move(a));
  PickRequest b;
  b.on_done = [&](const char* p) {
    ++second;
    got = p != nullptr ? p : "(null)";
  };
  open_builtin_picker(nullptr, std::move(b));
  builtin_picker_finish("/x");
  // The replaced request is not even told that it was cancelled: its callback is never called, so
  // a caller must not count on an answer.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(got, "/x");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
}

TEST_F(PickerFolders, ListingKeepsFoldersFirstInLowerCaseOrder) {
  for (const char* f : {"b.gba", "B.GBA.bak", "a.gba", "A.zip", "abc", "abc.gba", "notes.txt"}) {
    app_test::write_file((dir_ / f).string(), "x");
  }
  fs::create_directories(dir_ / "Zeta");
  fs::create_directories(dir_ / "alpha");
  // The name matches "*.gba" but the link has no target, so it must not be listed.
  fs::create_symlink(dir_ / "gone", dir_ / "dangling.gba");
  g_picker.patterns = {"*.gba", "*.zip", "abc"};
  std::vector<PickerEntry> entries;
  ASSERT_TRUE(builtin_picker_list(dir_.c_str(), PICK_OPEN, &entries));
  std::vector<std::string> names;
  for (const PickerEntry& e : entries) names.push_back(e.path.filename().string() + (e.folder ? "/" : ""));
  // Names are compared in lower case and byte by byte: "A.zip" precedes "abc" because a dot sorts
  // before "b", and "abc" precedes "abc.gba" as its prefix. "B.GBA.bak" drops out because only the
  // end of the name counts.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha/", "Zeta/", "a.gba", "A.zip", "abc", "abc.gba", "b.gba"}));
  ASSERT_TRUE(builtin_picker_list(dir_.c_str(), PICK_FOLDER, &entries));
  // Two entries, not nine, show that the listing replaces the vector's earlier contents and leaves
  // files out when a folder is wanted.
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_FALSE(builtin_picker_list((dir_ / "missing").c_str(), PICK_OPEN, &entries));
  EXPECT_TRUE(entries.empty());
}

TEST_F(PickerFolders, FakeZenityChoosesChecksAndFails) {
  const char* game[] = {"*.gba", "*.zip"};
  char out[512];
  fake_zenity("/roms/GAME.GBA\n", 0);
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
  EXPECT_EQ(launcher_try_pick_file("T", game, 2, "Game", out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/GAME.GBA");
  EXPECT_NE(log().find("--title=T\n--file-filter=Game | *.gba *.zip\n"), std::string::npos) << log();

  fake_zenity("/roms/game\n", 0);
  // The marker tells a callback that never ran from one that ran with null.
  std::string got = "uncalled";
  ui_pick_file(model_.get(), "Pick", {"*.gba", "*.zip"}, nullptr,
               [&](const char* p) { got = p != nullptr ? p : "(null)"; });
  // A file of the wrong type ends the pick: the user is warned, and the callback then gets null as
  // if the pick had been cancelled.
  EXPECT_EQ(got, "(null)");
  EXPECT_NE(log().find("--warning\n--no-markup\n--title=Pick\n--text=That file type is not allowed"),
            std::string::npos)
      << log();
  // A refused file type is not a failure of the helper, so the dialogs stay in use.
  EXPECT_FALSE(g_native_picker_failed);

  // Never cut: a path that does not fit goes to the built-in browser.
  fake_zenity("/" + std::string(599, 'p') + "\n", 0);
  got = "uncalled";
  ui_pick_file(model_.get(), "Pick", {}, nullptr, [&](const char* p) { got = p != nullptr ? p : "(null)"; });
  // The callback has not run because the request now waits in the built-in browser; a path of 600
  // bytes is handed over rather than shortened.
  EXPECT_EQ(got, "uncalled");
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(g_native_picker_failed);
  // The result is 1 for a chosen path, 0 for a cancel and -1 for a failure. A buffer without room
  // counts as a failure.
  EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, 0), -1);
  EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, nullptr, 5), -1);

  fake_zenity("/roms/x.gba\n", 5);
  EXPECT_EQ(launcher_try_pick_folder(nullptr, out, sizeof out), -1);
  fake_zenity("", 1);
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 0);
  EXPECT_NE(log().find("--save\n--confirm-overwrite\n--title=Save file\n"), std::string::npos) << log();

  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
  unsetenv("DISPLAY");
  fake_zenity("/x", 0);
  // fake_zenity() sets DISPLAY itself, so it has to be removed again. A helper on PATH is not
  // enough without a display.
  unsetenv("DISPLAY");
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
}

}  // namespace
