// The room snapshot, the files text and the player menu over the in-memory
// host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_netplay.h"
#include "launcher/launcher_test_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/netplay/launcher_netplay.h"

namespace {

// Sets answers on an in-memory host, lets the launcher code turn them into a lobby snapshot, and
// checks the snapshot along with what was written back to the model. A snapshot is filled only
// when np_lobby_snapshot runs, so a test that changes the host's seats or role midway takes a new
// one before relying on them. The menu test goes past the snapshot and works on the model and the
// moderation list, while the seat test hands a snapshot to np_drop_member and reads the host's
// call log.
class Room : public ::testing::Test {
 protected:
  void SetUp() override {
    model = std::make_unique<LauncherModel>();
    // Has to come before the assignments below, which it would wipe; the rest, room_seats and
    // mod_provider included, starts at zero.
    std::memset(model.get(), 0, sizeof *model);
    model->avail_netplay = 1;
    model->netplay = &host.table;
    model->netplay_mode = 2;
  }
  // Declared before the model, which points at its table, so it is destroyed after the model.
  fake_np::Host host;
  std::unique_ptr<LauncherModel> model;
  LobbySnapshot snap;
};

// A provider with two resources for "pak/feat": one required, one not.
struct Provider {
  static int count(void*, const char* pkg, const char* feat) {
    return std::string(pkg) == "pak" && (std::string(feat) == "feat" || std::string(feat) == "two") ? 2 : 0;
  }
  // Does not check the index and counts on a caller that stays below count. For feat it gives
  // "Base ROM feat" (required) and "Optional feat"; neither is verified, so the required one
  // counts as missing.
  static int at(void*, const char*, const char* feat, int i, OstrikLauncherCModResource* out) {
    std::snprintf(out->label, sizeof out->label, "%s %s", i == 0 ? "Base ROM" : "Optional", feat);
    std::snprintf(out->id, sizeof out->id, "r%d", i);
    out->required = i == 0 ? 1 : 0;
    out->verified = 0;
    return 1;
  }
  OstrikLauncherCModProvider table{};
  Provider() {
    table.resource_count = count;
    table.resource_at = at;
  }
};

TEST_F(Room, RoomSizeFromTheHostAndSpectators) {
  host.room_seats_answer = 12;
  np_lobby_snapshot(model.get(), &host.table, &snap);
  // The cap of 8 applies to the snapshot alone; the model keeps the 12 as answered.
  EXPECT_EQ(snap.player_seats, 8);
  EXPECT_EQ(model->room_seats, 12);

  model->room_seats = 3;
  host.room_seats_answer = 1;  // kept from before
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.player_seats, 3);

  // With the host still answering 1 and no size left in the model, the room maximum decides, held
  // within 2 to 8.
  model->room_seats = 0;
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.player_seats,
            std::max(2, std::min(8, launcher_model_netplay_room_max_players(model.get(), model->local_room_active))));

  host.room_seats_answer = 2;
  host.spectators_on = 1;
  host.spectator_count = 9;
  host.spectator_first = 0;  // a base below 1: no spectator table
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.spectator_seats, 0);
  // From base 8 the nine announced seats are cut to 4, so the table covers seats 8 to 11: Watcher
  // in seat 9 lands at index 1, and Stray in seat 20 falls outside.
  host.spectator_first = 8;
  NpSeatRecord w = fake_np::seat(9, "Watcher");
  w.spectator = 1;
  NpSeatRecord stray = fake_np::seat(20, "Stray");
  stray.spectator = 1;
  host.seats = {fake_np::seat(0, "Ann"), fake_np::seat(1, ""), w, stray};
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.spectator_seats, 4);
  EXPECT_EQ(snap.spectator_base, 8);
  EXPECT_EQ(snap.spectator_occupied[1], 1);
  EXPECT_STREQ(snap.spectators[1].name, "Watcher");
  EXPECT_EQ(snap.spectator_occupied[0] + snap.spectator_occupied[2] + snap.spectator_occupied[3], 0);
  // Only Ann counts: seat 1 has an empty name and the other two are spectators.
  EXPECT_EQ(snap.occupied_players, 1);
}

TEST_F(Room, BlockingAndNeededFiles) {
  Provider provider;
  model->mod_provider = &provider.table;
  host.room_seats_answer = 4;
  NpSeatRecord hostseat = fake_np::seat(0, "Hostie");
  hostseat.host = 1;
  hostseat.ready = 0;  // the host never blocks
  NpSeatRecord files = fake_np::seat(1, "Bo");
  files.mods_known = 1;
  files.files_missing = 2;
  // The repeat is listed once, the empty entry and the one without a slash are dropped, and
  // pak/other, for which the provider has no resources, shows its bare feature name.
  std::snprintf(files.files_needed, sizeof files.files_needed, "%s", "pak/feat;pak/feat;;nofeature;pak/other");
  NpSeatRecord unready = fake_np::seat(2, "Cy", false);
  NpSeatRecord mods = fake_np::seat(3, "Di");
  mods.mods_known = 1;
  mods.mods_missing = 1;
  host.seats = {hostseat, files, unready, mods};
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.needs_files_count, 1);
  EXPECT_STREQ(snap.needs_files_text, "Bo (Base ROM feat, other)");
  // Bo lacks files and is listed under those alone; Cy (not ready) and Di (a missing mod) are the
  // two that block.
  EXPECT_EQ(snap.blocking_count, 2);
  EXPECT_STREQ(snap.blocking_names, "Cy, Di");
  EXPECT_TRUE(snap.local_not_ready);
  EXPECT_FALSE(snap.psx_link);

  EXPECT_EQ(lobby_files_labels(model.get(), "pak/feat;pak/two;pak/feat"), "Base ROM feat, Base ROM two");
  // Without a provider the text is empty; it does not fall back to the feature name.
  model->mod_provider = nullptr;
  EXPECT_EQ(lobby_files_labels(model.get(), "pak/feat"), "");
}

TEST_F(Room, PsxLinkNeedsFourSeats) {
  host.room_seats_answer = 4;
  host.kind = 1;
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_TRUE(snap.psx_link);
  host.room_seats_answer = 2;
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_FALSE(snap.psx_link);
  host.host = true;
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_TRUE(snap.is_host);
}

TEST_F(Room, LocalMissingFilesFromTheLobbyMods) {
  Provider provider;
  model->mod_provider = &provider.table;
  host.table.lobby_mod_count = [](void*, const OstrikLauncherCModProvider*) { return 2; };
  host.table.lobby_mod_at = [](void*, int i, void* out) {
    auto* m = static_cast<NpLobbyModRecord*>(out);
    std::snprintf(m->package_id, sizeof m->package_id, "%s", "pak");
    // The active mod names feat twice and two once, which makes two missing files: a repeated
    // feature counts once and optional resources are left out.
    std::snprintf(m->features, sizeof m->features, "%s", i == 0 ? "feat,two,feat" : "feat");
    m->active = i == 0 ? 1 : 0;
    return 1;
  };
  np_lobby_snapshot(model.get(), &host.table, &snap);
  EXPECT_EQ(snap.missing_files_count, 2);
  EXPECT_STREQ(snap.missing_files_text, "Base ROM feat, Base ROM two");
}

TEST_F(Room, PlayerMenu) {
  const auto dir = launcher_test::fresh_folder("np-menu");
  // The moderation calls take no handle, so the list belongs to the process; loading from a fresh
  // folder starts it empty.
  ostrik_moderation_load(dir.c_str());
  NpPlayerMenu m = np_player_menu_state(model.get(), "", nullptr);
  EXPECT_TRUE(m.signed_out);
  EXPECT_FALSE(m.offers_moderation_list);  // the two lines only

  m = np_player_menu_state(model.get(), "acc1", "m1");
  EXPECT_FALSE(m.signed_out);
  EXPECT_TRUE(m.ignore_enabled);
  EXPECT_TRUE(m.offers_report);
  EXPECT_TRUE(m.offers_moderation_list);

  np_player_menu_choose(model.get(), "acc1", "Ann", "m1", NpPlayerMenuItem::kIgnore);
  // Level 0 is neither, 1 is ignored and 2 is blocked. The file is read straight after the choice,
  // so a choice has to be saved at once.
  EXPECT_EQ(ostrik_moderation_level("acc1"), 1);
  EXPECT_NE(launcher_test::get(dir / "moderation.ini").find("[ignored]\nacc1 = Ann\n"), std::string::npos);
  np_player_menu_choose(model.get(), "acc1", "Ann", "m1", NpPlayerMenuItem::kBlock);
  EXPECT_EQ(ostrik_moderation_level("acc1"), 2);
  EXPECT_NE(launcher_test::get(dir / "moderation.ini").find("[blocked]\nacc1 = Ann\n"), std::string::npos);
  m = np_player_menu_state(model.get(), "acc1", "m1");
  EXPECT_TRUE(m.ignore_checked);
  EXPECT_FALSE(m.ignore_enabled);  // already blocked
  EXPECT_TRUE(m.block_checked);
  // Ignoring a blocked account changes nothing. Choosing Block a second time lifts the block,
  // straight to 0 and not back to ignored.
  np_player_menu_choose(model.get(), "acc1", "Ann", "m1", NpPlayerMenuItem::kIgnore);
  EXPECT_EQ(ostrik_moderation_level("acc1"), 2);
  np_player_menu_choose(model.get(), "acc1", "Ann", "m1", NpPlayerMenuItem::kBlock);
  EXPECT_EQ(ostrik_moderation_level("acc1"), 0);

  // A leftover reason, there to show that opening a report resets it to 0.
  model->report_reason = 5;
  np_player_menu_choose(model.get(), "acc1", "", "m7", NpPlayerMenuItem::kReport);
  EXPECT_EQ(model->report_dialog_open, 1);
  EXPECT_STREQ(model->report_message_id, "m7");
  EXPECT_STREQ(model->report_sender, "Player");
  EXPECT_EQ(model->report_reason, 0);
  np_player_menu_choose(model.get(), "acc1", "Ann", nullptr, NpPlayerMenuItem::kModerationList);
  EXPECT_EQ(model->moderation_dialog_open, 1);

  // A server id that would not read back is refused by the list.
  np_player_menu_choose(model.get(), "bad;id", "Eve", nullptr, NpPlayerMenuItem::kBlock);
  EXPECT_EQ(ostrik_moderation_level("bad;id"), 0);
  EXPECT_EQ(ostrik_moderation_count(), 0);
}

}  // namespace

namespace {

TEST_F(Room, DroppingASeat) {
  host.room_seats_answer = 2;
  NpSeatRecord ann = fake_np::seat(0, "Ann");
  ann.host = 1;
  NpSeatRecord bo = fake_np::seat(1, "Bo");
  bo.is_local = 1;
  host.seats = {ann, bo};
  np_lobby_snapshot(model.get(), &host.table, &snap);
  // A guest dropping its own row on a taken seat asks for a swap.
  np_drop_member(model.get(), &host.table, snap, 1, 0, false, "P", 1);
  EXPECT_EQ(host.calls["ask_swap"], 1);
  // Without the swap slot: the seat is taken.
  host.table.ask_swap = nullptr;
  // The last two arguments name the target in the message: "P" and 1 give "P1" for slot 0.
  np_drop_member(model.get(), &host.table, snap, 1, 0, false, "P", 1);
  EXPECT_STREQ(model->lobby_status, "P1 is taken.");
  // Someone else's row does not move for a guest; the same slot is no move.
  np_drop_member(model.get(), &host.table, snap, 0, 1, false, "P", 2);
  np_drop_member(model.get(), &host.table, snap, 1, 1, false, "P", 2);
  // count looks without inserting, whereas calls["request_seat"] would itself add an entry.
  EXPECT_EQ(host.calls.count("request_seat"), 0u);
  EXPECT_EQ(host.calls.count("move_member"), 0u);
  // An empty seat is asked for; a refusal says so.
  host.room_seats_answer = 3;
  // Taken again so that the snapshot has the third seat, slot 2, which the next drop aims at.
  np_lobby_snapshot(model.get(), &host.table, &snap);
  host.table.request_seat = [](void* u, int) { fake_np::Host::of(u).note("request_seat"); return 1; };
  np_drop_member(model.get(), &host.table, snap, 1, 2, false, "P", 3);
  EXPECT_STREQ(model->lobby_status, "Could not move to P3 (seat refused by the host).");
  // The host moves anyone.
  host.host = true;
  // Taken again to carry the host role. request_seat still refuses here, but a host's drop goes
  // through move_member.
  np_lobby_snapshot(model.get(), &host.table, &snap);
  np_drop_member(model.get(), &host.table, snap, 1, 2, false, "P", 3);
  EXPECT_EQ(host.calls["move_member"], 1);
}

}  // namespace
