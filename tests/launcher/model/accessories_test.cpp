// Discs, memory cards, multitap, stylus, paks, the battery save and game
// passwords, in temporary folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/binds/console_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "model_test_support.h"

namespace {

using namespace model_test;
using launcher_test::get;
using launcher_test::put;

class Discs : public ModelFolders {
 protected:
  // The host record points into the table, so the rows are copied into the fixture, where they
  // outlive the call. The path pointers inside the rows are not copied as text; callers keep those
  // strings in locals or literals.
  void start(const std::vector<LauncherDiscRow>& rows) {
    table = rows;
    host = gba_host();
    host.machine_name = "PLAYSTATION";
    host.avail_bios = 0;
    host.disc_set = table.data();
    host.disc_set_count = static_cast<int>(table.size());
    // Runs last, once the host record is complete with its disc table and count.
    launcher_model_init(model.get(), nullptr, &host, nullptr);
  }
  std::vector<LauncherDiscRow> table;
  OstrikLauncherCHostInfo host{};
};

TEST_F(Discs, AutofillFindsTheSiblingDiscs) {
  struct Case {
    const char* name;
    const char* found;    // disc 1's file
    const char* sibling;  // the file that exists for disc 2, or null
    int filled;
  } kCases[] = {
      {"with the space", "Game (Disc 1).cue", "Game (Disc 2).cue", 1},
      {"without the space", "Game (Disc1).cue", "Game (Disc2).cue", 1},
      {"the spaced name has no unspaced token", "Game (Disc 1).cue", "Game (Disc2).cue", 0},
      {"the word cd only where the name has it", "Game (Disc 1).cue", "Game (CD 2).cue", 0},
      {"nothing there", "Game (Disc 1).cue", nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string d1 = (work / c.found).string();
    write(d1, pattern(8, 1));
    fs::path sibling;
    if (c.sibling != nullptr) {
      sibling = work / c.sibling;
      write(sibling, pattern(8, 2));
    }
    // The second path names no existing file, which leaves that slot open for the search. The
    // numbers are 0, so the discs are counted by their place in the table.
    start({{0, "", d1.c_str()}, {0, "", "/nowhere/two.cue"}});
    EXPECT_EQ(launcher_model_autofill_sibling_discs(model.get()), c.filled);
    if (c.filled) EXPECT_EQ(std::string(launcher_model_disc_path(model.get(), 1)), sibling.string());
    // A leftover file would spoil later cases: "Game (Disc 2).cue" from the first case would fill
    // the third, which expects no match.
    if (!sibling.empty()) fs::remove(sibling);
    fs::remove(d1);
  }
  // A found path naming "cd 1" fills from "cd 2".
  const std::string c1 = (work / "Other cd 1.bin").string();
  const std::string c2 = (work / "Other cd 2.bin").string();
  write(c1, pattern(8, 3));
  write(c2, pattern(8, 4));
  start({{0, "", c1.c_str()}, {0, "", "/nowhere/x.bin"}});
  EXPECT_EQ(launcher_model_autofill_sibling_discs(model.get()), 1);
  EXPECT_EQ(std::string(launcher_model_disc_path(model.get(), 1)), c2);
  // "Disc 12" is not the token of disc 1.
  const std::string d12 = (work / "Big (Disc 12).cue").string();
  write(d12, pattern(8, 5));
  // This file is bait. Swapping the 1 of "Disc 12" for a 2 would give "Disc 22", so a search that
  // does not check the character after the number would wrongly find it.
  write(work / "Big (Disc 22).cue", pattern(8, 6));
  start({{1, "", d12.c_str()}, {2, "", "/nowhere/y.cue"}});
  EXPECT_EQ(launcher_model_autofill_sibling_discs(model.get()), 0);
  start({{1, "", d12.c_str()}});
  EXPECT_EQ(launcher_model_autofill_sibling_discs(model.get()), 0) << "one disc: nothing to fill";
}

TEST_F(Discs, NumbersLabelsAndSelection) {
  const std::string a = (work / "a.cue").string(), b = (work / "b.cue").string();
  write(a, pattern(8, 1));
  // At this point a.cue exists and b.cue does not, which gives one ready disc and one missing
  // disc. Labels and numbers do not depend on the files being there.
  start({{0, "", a.c_str()}, {0, "", b.c_str()}, {0, "", ""}});
  EXPECT_EQ(launcher_model_disc_count(model.get()), 2) << "a row without a default path ends the set";
  EXPECT_STREQ(launcher_model_disc_label(model.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(model.get(), 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_label(model.get(), 2), "");
  EXPECT_EQ(launcher_model_disc_number(model.get(), 5), 0);
  EXPECT_STREQ(launcher_model_disc_suggested_name(model.get(), 1), "b.cue");
  EXPECT_EQ(launcher_model_disc_ready(model.get(), 0), 1);
  EXPECT_EQ(launcher_model_disc_ready(model.get(), 1), 0);
  EXPECT_EQ(launcher_model_discs_ready_count(model.get()), 1);
  // Selection works by position and does not need the file to exist: b.cue is still missing, yet
  // its path becomes the game file.
  launcher_model_select_disc(model.get(), 1);
  EXPECT_EQ(launcher_model_disc_selected(model.get()), 1);
  EXPECT_STREQ(model->rom_path, b.c_str());
  write(b, pattern(8, 2));
  const std::string moved = (work / "b2.cue").string();
  write(moved, pattern(8, 7));
  launcher_model_set_disc_path(model.get(), 1, moved.c_str());
  EXPECT_STREQ(model->rom_path, moved.c_str()) << "the selected disc's new path is the game file";
  // Slot 0 points at an existing a.cue that holds nothing but pattern bytes. An SBI name is not
  // taken as a new disc path there but answered with a message.
  launcher_model_set_disc_path(model.get(), 0, "track.sbi");
  EXPECT_STREQ(model->error_text, "Select a supported disc first, then select its matching SBI file.");
  // Without a model the answer is -1, since 0 is a valid disc position.
  EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
}

class Accessories : public ModelFolders {};

int g_inspected = 0;
// Ignores the path and reports a formatted card with blocks 1 and 14 in use; the return value of 1
// stands for success.
int fake_card_inspect(const char*, LauncherMemcardInfo* info) {
  ++g_inspected;
  info->formatted = 1;
  info->block_used[1] = 1;
  info->block_used[14] = 1;
  return 1;
}

TEST_F(Accessories, MemoryCards) {
  OstrikLauncherCHostInfo h = gba_host();
  h.machine_name = "PLAYSTATION";
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // The result is a bit mask, not a count: 37 has bits 0, 2 and 5 set, and the 9 of the second
  // card has bits 0 and 3. A slot beyond the two cards gives 0.
  EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), 37) << "the sample card";
  EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 1), 9);
  EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 2), 0);
  h.cb_memcard_inspect = fake_card_inspect;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), 0) << "a host that reads cards: no sample";
  const std::string card = (work / "card1.mcr").string();
  // Creating a card does several things in one call: it writes the file, stores the path in the
  // settings, marks the card as created and runs the host's inspection, whose result the checks
  // below read.
  ASSERT_EQ(launcher_model_new_memcard(model.get(), 0, card.c_str()), 0);
  EXPECT_EQ(get(card).size(), 131072u);
  EXPECT_TRUE(model->memcard_created[0]);
  EXPECT_TRUE(model->memcard_inspected[0]);
  EXPECT_TRUE(model->memcard_formatted[0]);
  // Each used block from the callback becomes the bit of its index, so blocks 1 and 14 give 2 +
  // 16384 = 16386.
  EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), (1 << 1) | (1 << 14));
  EXPECT_STREQ(model->settings.memcard_path[0], card.c_str());
  // The parent folder does not exist, so the file cannot be created. The failure must not leave a
  // path in the settings that leads nowhere.
  EXPECT_EQ(launcher_model_new_memcard(model.get(), 1, (work / "no/such/dir/x.mcr").c_str()), -1);
  EXPECT_STREQ(model->settings.memcard_path[1], "");
  launcher_model_toggle_memcard(model.get(), 0);
  EXPECT_EQ(model->settings.memcard_enabled[0], 0) << "init made it 1";
  // Choosing an existing file inspects it like a new one, but the created mark stays off because
  // the launcher did not make it.
  launcher_model_set_memcard_path(model.get(), 1, card.c_str());
  EXPECT_FALSE(model->memcard_created[1]);
  EXPECT_TRUE(model->memcard_inspected[1]);
}

TEST_F(Accessories, MultitapStylusAndPaks) {
  OstrikLauncherCHostInfo h = gba_host();
  h.machine_name = "PLAYSTATION";
  h.max_players = 5;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_TRUE(launcher_model_multitap_available(model.get()));
  // Five players are possible, but two are shown until the multitap is switched on.
  EXPECT_EQ(launcher_model_visible_player_count(model.get()), 2);
  launcher_model_toggle_multitap(model.get());
  EXPECT_EQ(launcher_model_visible_player_count(model.get()), 5);
  // Player positions count from 0, so 4 is the fifth player. When the multitap goes off that
  // player is no longer shown, and the selection has to move back to the last visible one,
  // position 1.
  model->config_player = 4;
  launcher_model_toggle_multitap(model.get());
  EXPECT_EQ(model->config_player, 1) << "back to two players";
  EXPECT_TRUE(launcher_model_multitap_analog_available(model.get()));
  launcher_model_toggle_multitap_analog(model.get());
  EXPECT_TRUE(launcher_model_multitap_analog_enabled(model.get()));
  EXPECT_EQ(launcher_model_pak_ports(model.get()), 0) << "no pak ports offered";
  // The host offers three ports, but the smaller of the limit and the visible players counts, and
  // without the multitap that is two.
  h.pak_port_limit = 3;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_EQ(launcher_model_pak_ports(model.get()), 2) << "psx without the multitap counts two players";
  h.machine_name = "NINTENDO 64";
  h.max_players = 4;
  h.pak_port_limit = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_EQ(launcher_model_pak_ports(model.get()), 4) << "the N64 rule ignores the host limit";
  // Giving a port a game also switches it on; no separate toggle is needed.
  launcher_model_set_tpak_rom(model.get(), 3, "/roms/pkmn.gb");
  EXPECT_TRUE(launcher_model_tpak_enabled(model.get(), 3));
  launcher_model_toggle_tpak(model.get(), 3);
  // Off by choice is stored as -1, while 0 means nothing was chosen. Clearing the port below
  // therefore ends at 0 and not at -1.
  EXPECT_EQ(model->settings.tpak_enabled[3], -1);
  EXPECT_FALSE(launcher_model_tpak_enabled(model.get(), 3));
  launcher_model_clear_tpak(model.get(), 3);
  EXPECT_STREQ(model->settings.tpak_rom[3], "");
  EXPECT_EQ(model->settings.tpak_enabled[3], 0);
  // Ports run from 0 to 3 here. No check follows; the call just has to return without harm.
  launcher_model_set_tpak_rom(model.get(), 4, "/x.gb");  // outside the ports: nothing

  // The stylus: 0 counts as on.
  h = gba_host();
  h.avail_virtual_stylus = 1;
  // Each pair is the stored value and the value after one toggle. Both 0 and 1 read as on and turn
  // to -1, and -1 turns to 1, so a toggle leaves an explicit choice and does not go back to 0.
  for (const auto& [start, after] : {std::pair{0, -1}, std::pair{1, -1}, std::pair{-1, 1}}) {
    OstrikLauncherCSettings s = zero_settings();
    s.virtual_stylus = start;
    launcher_model_init(model.get(), &s, &h, nullptr);
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(model.get()) == (start >= 0));
    launcher_model_toggle_virtual_stylus(model.get());
    EXPECT_EQ(model->settings.virtual_stylus, after) << start;
  }
}

TEST_F(Accessories, SmallSettersAndTheirGates) {
  OstrikLauncherCHostInfo h = gba_host();
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_STREQ(launcher_model_audio_device_label(model.get()), "(system default)");
  launcher_model_set_audio_device(model.get(), "USB Speakers");
  EXPECT_STREQ(launcher_model_audio_device_label(model.get()), "USB Speakers");
  // A setter for a feature the host does not offer changes nothing. The same call works further
  // down, once avail_solar is set and the model is started again.
  launcher_model_set_solar_zip(model.get(), "12345");
  EXPECT_STREQ(model->settings.solar_zip, "") << "solar is not offered by this game";
  launcher_model_toggle_integer_scale(model.get());
  EXPECT_EQ(model->settings.integer_scale, 0);
  h.avail_solar = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // Blanks are trimmed from both ends first, then the 19 digits are cut to 15. In the other order
  // the leading blanks would cost digits.
  launcher_model_set_solar_zip(model.get(), " \t1234567890123456789 ");
  EXPECT_STREQ(model->settings.solar_zip, "123456789012345");
  launcher_model_set_solar_country(model.get(), "  us\t");
  EXPECT_STREQ(model->settings.solar_country, "us");
  // Values outside the range are pulled to the nearest limit and not refused: step 12 becomes 8
  // and a full sun of 100 becomes 300. The source is a switch, so 7 is stored as 1.
  launcher_model_set_solar_manual_step(model.get(), 12);
  EXPECT_EQ(model->settings.solar_manual_step, 8);
  launcher_model_set_solar_full_sun(model.get(), 100);
  EXPECT_EQ(model->settings.solar_full_sun, 300);
  launcher_model_set_solar_source(model.get(), 7);
  EXPECT_EQ(model->settings.solar_source_manual, 1);
  launcher_model_set_solar_zip(model.get(), nullptr);
  EXPECT_STREQ(model->settings.solar_zip, "");
  // The light gun kept in the settings when the host keeps binds there.
  h.avail_zapper = 1;
  h.binds_in_settings = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // The settings start at 0, and the first toggle stores 1 for the mouse. The crosshair is written
  // along with it as an explicit -1, even though it was not touched. A second toggle takes the
  // mouse to -1, not back to 0.
  launcher_model_toggle_zapper_mouse(model.get());
  EXPECT_EQ(model->settings.zapper_mouse, 1);
  EXPECT_EQ(model->settings.zapper_crosshair, -1);
  launcher_model_toggle_zapper_mouse(model.get());
  EXPECT_EQ(model->settings.zapper_mouse, -1);
}

TEST_F(Accessories, LightGunReachesTheNesBindStore) {
  OstrikLauncherCHostInfo h = gba_host();
  h.machine_name = "NINTENDO";
  h.avail_zapper = 1;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  const std::string binds = (work / "keybinds.ini").string();
  // Gives the model its bind file; the toggle below has to reach that file, and the test then
  // reads it directly and not through the model.
  launcher_binds_load(model.get(), (work / "config.ini").c_str(), binds.c_str());
  // The starting state comes from the loaded binds, so the test notes it and expects the opposite,
  // with no fixed value assumed.
  const bool mouse_before = model->zapper_mouse;
  launcher_model_toggle_zapper_mouse(model.get());
  int mouse = -5, crosshair = -5;
  oku_nes_zapper_get(binds.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse != 0, !mouse_before);
  EXPECT_EQ(crosshair != 0, model->zapper_crosshair != 0);
  EXPECT_EQ(model->settings.zapper_mouse, 0) << "the settings keep no light gun for this host";
  // Without the offer nothing changes.
  h.avail_zapper = 0;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  launcher_model_toggle_zapper_crosshair(model.get());
  EXPECT_FALSE(model->zapper_crosshair);
}

// The fixture keeps the save path as a member because the host record holds only a pointer to its
// characters. The file itself does not exist at the start, so each test decides whether there is a
// save.
class BatterySave : public ModelFolders {
 protected:
  void SetUp() override {
    // Has to come first, since the folder and the model used below belong to the base class.
    ModelFolders::SetUp();
    save = (work / "game.sav").string();
    host = gba_host();
    host.save_path = save.c_str();
    launcher_model_init(model.get(), nullptr, &host, nullptr);
  }
  std::string save;
  OstrikLauncherCHostInfo host{};
};

TEST_F(BatterySave, ImportAndClear) {
  const std::string other = (work / "other.sav").string();
  put(other, "imported");
  ASSERT_EQ(launcher_model_import_sram(model.get(), other.c_str()), 1);
  EXPECT_EQ(get(save), "imported");
  EXPECT_FALSE(fs::exists(save + ".bak")) << "nothing to back up over a missing save";
  put(other, "second");
  // Now a save exists, so its content moves to the .bak file before the new one takes its place.
  ASSERT_EQ(launcher_model_import_sram(model.get(), other.c_str()), 1);
  EXPECT_EQ(get(save), "second");
  EXPECT_EQ(get(save + ".bak"), "imported");
  // Importing the save onto itself counts as done, but must touch neither file: a backup here
  // would overwrite the older "imported" copy with "second".
  EXPECT_EQ(launcher_model_import_sram(model.get(), save.c_str()), 1) << "the save onto itself";
  EXPECT_EQ(get(save), "second");
  EXPECT_EQ(get(save + ".bak"), "imported") << "and no backup of itself";
  // Clearing backs up first as well. There is a single backup, so "second" replaces the "imported"
  // copy kept until now.
  ASSERT_EQ(launcher_model_clear_sram(model.get()), 1);
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(get(save + ".bak"), "second");
  EXPECT_EQ(launcher_model_clear_sram(model.get()), 0) << "nothing to clear";
  // A big save is copied whole, block by block.
  const auto big = pattern(8192 * 3 + 17, 9);
  // Three times 8192 plus 17 is 24593 bytes, not a multiple of 8192, so the short last piece has
  // to be copied too.
  write(save, big);
  ASSERT_EQ(lm_copy_file(save.c_str(), (work / "copy").c_str()), 1);
  EXPECT_EQ(get(work / "copy"), get(save));
  // A source that cannot be opened must not leave an empty target behind.
  EXPECT_EQ(lm_copy_file((work / "missing").c_str(), (work / "copy2").c_str()), 0);
  EXPECT_FALSE(fs::exists(work / "copy2"));
}

TEST_F(BatterySave, NeverLosesTheSave) {
  // A folder in the place of the .bak file makes the backup fail for every user, root included,
  // which removing a permission would not do.
  put(save, "precious");
  // The backup cannot be written: the save stays byte for byte, the
  // imported file is not used, and clear deletes nothing.
  fs::create_directories(save + ".bak");
  put(work / "other.sav", "imported");
  // This pins the order of steps: the backup has to succeed before the save is replaced or
  // deleted. Any other order would lose the only copy when the backup fails.
  EXPECT_EQ(launcher_model_import_sram(model.get(), (work / "other.sav").c_str()), 0);
  EXPECT_EQ(get(save), "precious");
  EXPECT_EQ(launcher_model_clear_sram(model.get()), 0);
  EXPECT_EQ(get(save), "precious");
  fs::remove_all(save + ".bak");
  // A source that cannot be read changes nothing.
  EXPECT_EQ(launcher_model_import_sram(model.get(), (work / "missing.sav").c_str()), 0);
  EXPECT_EQ(launcher_model_import_sram(model.get(), work.c_str()), 0) << "a folder is no save";
  EXPECT_EQ(get(save), "precious");
  // The source has to prove readable before the backup is made, so a failed import leaves no .bak
  // file either.
  EXPECT_FALSE(fs::exists(save + ".bak"));
  // Without a save path there is nothing to do.
  host.save_path = nullptr;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_EQ(launcher_model_clear_sram(model.get()), 0);
}

class Passwords : public ModelFolders {};

TEST_F(Passwords, RecordRoundTrip) {
  const std::string record = (work / "game.srm").string();
  // The file starts with 100 bytes, longer than the record's offset of 64 but shorter than the
  // size of 512, so the commit has to keep old bytes and also extend the file.
  put(record, std::string(100, 'k'));
  OstrikLauncherCHostInfo h = gba_host();
  h.password_record_path = record.c_str();
  h.password_record_offset = 64;
  h.password_record_size = 512;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // Plain filler at the record's place is not taken for a password; the text stays empty.
  EXPECT_STREQ(model->password_text, "");
  launcher_model_password_commit(model.get(), "1234-5678-8765");
  EXPECT_STREQ(model->password_text, "1234-5678-8765");
  const std::string bytes = get(record);
  ASSERT_EQ(bytes.size(), 512u) << "extended to the record size";
  EXPECT_EQ(bytes.substr(0, 64), std::string(64, 'k')) << "the host's bytes before the record stay";
  EXPECT_EQ(bytes.substr(64, 8), "OSTRKPW1");
  EXPECT_EQ(bytes[72], 1);
  // The record fills bytes 64 to 85: eight letters of tag, more data and the check byte at offset
  // 21. Bytes 86 to 99 are still the old file, and the 412 bytes from 100 to 511 are zeros added
  // by the extension.
  EXPECT_EQ(bytes.substr(86, 14), std::string(14, 'k'));
  EXPECT_EQ(bytes.substr(100), std::string(412, '\0'));
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_STREQ(model->password_text, "1234-5678-8765") << "read back at the next start";
  // The first differs from the accepted password in its last digit alone, the next two have 11 and
  // 13 digits, one has a letter for a dash, and the last is empty. A refusal leaves the whole file
  // as it was.
  for (const char* refused : {"1234-5678-8769", "1234-5678-876", "1234-5678-87654", "1234x5678-8765", ""}) {
    SCOPED_TRACE(refused);
    launcher_model_password_commit(model.get(), refused);
    EXPECT_EQ(get(record), bytes) << "nothing written";
  }
  // Blanks, tabs and line breaks are dropped, and the twelve digits are grouped by four with
  // dashes again, whatever separators were typed.
  launcher_model_password_commit(model.get(), " 1111\t2222\r\n3333 ");
  EXPECT_STREQ(model->password_text, "1111-2222-3333");
  // A damaged check byte is no password.
  std::string damaged = get(record);
  // Flips one bit of the check byte, at offset 21 of the record, while the tag and the digits stay
  // intact.
  damaged[64 + 21] ^= 1;
  put(record, damaged);
  // Reload reads the file again and replaces the text in the model, so the valid password shown
  // before must disappear.
  launcher_model_password_reload(model.get());
  EXPECT_STREQ(model->password_text, "");
  // A missing record file is created at the default size.
  const std::string fresh = (work / "fresh.srm").string();
  h.password_record_path = fresh.c_str();
  h.password_record_offset = 0;
  h.password_record_size = 0;
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  // Twelve digits without separators are accepted too. The offset and size of 0 leave the file
  // size to the default, 2048 bytes.
  launcher_model_password_commit(model.get(), "888888888888");
  EXPECT_EQ(get(fresh).size(), 2048u);
  EXPECT_STREQ(model->password_text, "8888-8888-8888");
}

// With a text path the password is free text: letters pass that the record form would refuse.
// Loading takes the first line without its line ending, and a commit rewrites the whole file, so
// the second line is gone and a single newline ends it.
TEST_F(Passwords, TextFile) {
  const std::string text = (work / "password.txt").string();
  put(text, "ABCD\r\nsecond line");
  OstrikLauncherCHostInfo h = gba_host();
  h.password_text_path = text.c_str();
  launcher_model_init(model.get(), nullptr, &h, nullptr);
  EXPECT_STREQ(model->password_text, "ABCD");
  launcher_model_password_commit(model.get(), "WXYZ");
  EXPECT_EQ(get(text), "WXYZ\n");
  EXPECT_STREQ(model->password_text, "WXYZ");
}

}  // namespace
