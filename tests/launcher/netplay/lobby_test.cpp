// The lobby functions over the in-memory host: delay and prediction rules,
// the last-error table, the network settings file, host addresses, joining,
// taking a settled match and the Host Lobby checks.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fake_netplay.h"
#include "launcher/launcher_test_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/netplay/launcher_netplay.h"

namespace {

namespace fs = std::filesystem;

// A model offering the fake's table, in a working folder of its own.
class Lobby : public ::testing::Test {
 protected:
  // The folder is named after the running test, so tests don't see each other's files. The old
  // folder is remembered before the change, because the netplay settings are read and written by
  // relative path and TearDown has to go back.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = launcher_test::fresh_folder(std::string("np-") + info->name());
    old = fs::current_path();
    fs::current_path(dir);
    model = std::make_unique<LauncherModel>();
    // Clears the whole model, so its text fields start empty and its pointers null. The fields set
    // below are the only ones that differ from zero before a test begins.
    std::memset(model.get(), 0, sizeof *model);
    model->avail_netplay = 1;
    model->netplay = &host.table;
    // Mode 2 is the one in which a refresh connects to the lobby server; RefreshAndConnect
    // switches to 1 to show a refresh that doesn't.
    model->netplay_mode = 2;
    // -1 means no row is selected. The zero left by the memset would select the first lobby.
    model->lobby_selected = -1;
    // np_host_create_status() takes no model, so some netplay state lives outside it, where the
    // memset can't reach. Tests run in one process would otherwise share such state.
    np_reset_run_state();
  }
  // The working folder belongs to the whole process, so a test that left it changed would hand its
  // own folder to the next one as the place to return to.
  void TearDown() override { fs::current_path(old); }
  // Sets the selection and the size label together. Without this call np_try_launch refuses a
  // settled match for want of a verified ROM.
  void verified_rom() {
    model->rom_selected = 1;
    std::snprintf(model->rom_size_label, sizeof model->rom_size_label, "%s", "1 MB");
  }
  // Declared before model, so it is destroyed after it and the model's pointer to host.table stays
  // valid for as long as the model exists.
  fake_np::Host host;
  std::unique_ptr<LauncherModel> model;
  fs::path dir, old;
};

// Pins both sides of the steps in the delay rule. Without rollback, 33 still gives 4 and 34 gives
// 5, and the result stops at 20, as 560 and 5000 show. With rollback the steps come at 50, 80,
// 120, 160 and 200, and the delay goes from 5 at 79 straight to 7 at 80.
TEST(NetplayRules, InputDelayAndPrediction) {
  struct Case {
    int r;
    bool rollback;
    int d;
  } cases[] = {{0, false, 4},   {1, false, 4},  {33, false, 4}, {34, false, 5},  {560, false, 20}, {5000, false, 20},
               {49, true, 4},   {50, true, 5},  {79, true, 5},  {80, true, 7},   {119, true, 7},   {120, true, 8},
               {159, true, 8},  {160, true, 9}, {199, true, 9}, {200, true, 10}, {0, true, 4}};
  for (const Case& c : cases) EXPECT_EQ(np_auto_input_delay(c.r, c.rollback), c.d) << c.r << " " << c.rollback;
  // The expected values are the delay plus 4, held between 6 and 16: delay 1 would give 5 and is
  // raised to 6, 3 gives 7, 11 gives 15, and 13 would give 17 and is cut to 16.
  for (int d = 0; d <= 2; ++d) EXPECT_EQ(np_auto_input_prediction(d), 6);
  EXPECT_EQ(np_auto_input_prediction(3), 7);
  EXPECT_EQ(np_auto_input_prediction(11), 15);
  for (int d = 12; d <= 20; ++d) EXPECT_EQ(np_auto_input_prediction(d), 16);
}

TEST_F(Lobby, MaxRoundTripSkipsExcludedSeats) {
  host.seats = {fake_np::seat(0, "A", true, 40), fake_np::seat(1, "B", true, 120)};
  // The watcher has by far the largest latency, so counting it would turn the expected 120 into
  // 900. With no seats left the answer is 0.
  NpSeatRecord watcher = fake_np::seat(5, "W", true, 900);
  watcher.spectator = 1;
  host.seats.push_back(watcher);
  EXPECT_EQ(np_max_round_trip(&host.table), 120);
  host.seats.clear();
  EXPECT_EQ(np_max_round_trip(&host.table), 0);
}

// Runs each code through np_ingest_last_error and compares the whole text. The code holding %s and
// %n must come out unchanged, which shows that a code is treated as text and not as a format. The
// first cooldown case runs while automatch_error_text is empty, so it gets the fixed wording.
TEST_F(Lobby, LastErrorTable) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy ostrik-net-server main."},
      {"connect_timeout_ice",
       "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"cooldown", "Matchmaking: Cooldown For Declining"},
      {"weird_%s%n", "Lobby error: weird_%s%n"},
      {"relay_unavailable",
       "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check port "
       "forwarding/UPnP and remove any spectators."},
  };
  for (const Case& c : cases) {
    // Emptied each round, so the text of the previous code can't pass for this one's.
    model->lobby_status[0] = '\0';
    host.error = c.code;
    // The counter keeps growing over the loop, so each round compares with its own starting value.
    // Unknown codes must be cleared from the host as well.
    const int cleared = host.calls["clear_last_error"];
    np_ingest_last_error(model.get(), &host.table);
    EXPECT_STREQ(model->lobby_status, c.text) << c.code;
    EXPECT_EQ(host.calls["clear_last_error"], cleared + 1);
  }
  // The relay text follows the host's flag.
  host.relay = 1;
  // Set again because handling the previous code emptied it.
  host.error = "relay_unavailable";
  np_ingest_last_error(model.get(), &host.table);
  // rfind with position 0 matches only at the start of the text, so this pins the opening words
  // and leaves the rest open.
  EXPECT_EQ(std::string(model->lobby_status).rfind("Couldn't start through the host. A guest has no connection", 0), 0u);
  // A cooldown with the matchmaker's reason.
  host.automatch_error_text = "Wait 30 s";
  host.error = "cooldown";
  np_ingest_last_error(model.get(), &host.table);
  EXPECT_STREQ(model->lobby_status, "Matchmaking: Wait 30 s");
  // No code: nothing is cleared.
  host.error.clear();
  const int cleared = host.calls["clear_last_error"];
  np_ingest_last_error(model.get(), &host.table);
  EXPECT_EQ(host.calls["clear_last_error"], cleared);
}

// The two name codes bypass lobby_status, which must still read "kept" at the end. A refused
// player name is also emptied and its dialog opened; a refused lobby name puts its text in the
// Host Lobby dialog and opens that.
TEST_F(Lobby, NameCodesWriteTheirDialogs) {
  std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "%s", "Old");
  std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", "kept");
  host.error = "name_rejected";
  np_ingest_last_error(model.get(), &host.table);
  EXPECT_STREQ(model->name_error, "That name can't be used. Please pick another one.");
  EXPECT_EQ(model->name_dialog_open, 1);
  EXPECT_EQ(model->name_dialog_asked, 1);
  EXPECT_STREQ(model->settings.player_name, "");
  host.error = "lobby_name_rejected";
  np_ingest_last_error(model.get(), &host.table);
  EXPECT_STREQ(model->host_lobby_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_EQ(model->host_dialog_open, 1);
  EXPECT_STREQ(model->lobby_status, "kept");
}

TEST_F(Lobby, NetworkSettingsReader) {
  fs::create_directories("saves/netplay");
  std::snprintf(model->lobby_url, sizeof model->lobby_url, "%s", "ws://kept");
  // Mixes lines the reader must get past: an empty URL that may not replace the kept one, CRLF and
  // LF endings, an unknown key, an overlong line, a line without an equals sign, and an upper-case
  // key that must not count as lobby_url.
  launcher_test::put("saves/netplay/network settings",
                     "lobby_url=\r\npreferred_ip=10.0.0.5\r\nunknown=1\npreferred_port=7790\r\n" +
                         std::string(400, 'x') + "\nnoequals\nLOBBY_URL=ws://case\n");
  np_read_network_settings(model.get());
  EXPECT_STREQ(model->lobby_url, "ws://kept");
  EXPECT_EQ(host.calls["set_lobby_url"], 1);  // the kept URL, not the empty one
  EXPECT_EQ(host.url, "ws://kept");
  EXPECT_STREQ(model->preferred_ip, "10.0.0.5");
  // The saved address fills both the preference and the field shown to the player, without the
  // carriage return that ended its line.
  EXPECT_STREQ(model->public_address_text, "10.0.0.5");
  EXPECT_STREQ(model->lobby_port_text, "7790");

  // An empty URL everywhere: set_lobby_url is not called.
  model->lobby_url[0] = '\0';
  // The first read already counted a set_lobby_url, so the counters are emptied before count() can
  // prove that no new call came.
  host.calls.clear();
  launcher_test::put("saves/netplay/network settings", "lobby_url=\n");
  np_read_network_settings(model.get());
  EXPECT_EQ(host.calls.count("set_lobby_url"), 0u);

  // A 400-character line is read in pieces: the URL after it still counts.
  launcher_test::put("saves/netplay/network settings",
                     "lobby_url=" + std::string(390, 'a') + "\nlobby_url=ws://after\n");
  np_read_network_settings(model.get());
  EXPECT_STREQ(model->lobby_url, "ws://after");
}

TEST_F(Lobby, NetworkSettingsWriterAndTheOnceAStart) {
  std::snprintf(model->lobby_url, sizeof model->lobby_url, "%s", "ws://x\nlobby_url=evil");
  std::snprintf(model->public_address_text, sizeof model->public_address_text, "%s", "192.168.1.2");
  std::snprintf(model->lobby_port_text, sizeof model->lobby_port_text, "%s", "7777");
  np_save_network_settings(model.get());
  EXPECT_EQ(launcher_test::get("saves/netplay/network settings"),
            "lobby_url=ws://x\npreferred_ip=192.168.1.2\npreferred_port=7777\n");
  // With no preferred address the first save wrote the public address text under preferred_ip.
  // Once a preference is set it wins, although the public text is unchanged.
  std::snprintf(model->preferred_ip, sizeof model->preferred_ip, "%s", "10.1.1.1");
  np_save_network_settings(model.get());
  EXPECT_EQ(launcher_test::get("saves/netplay/network settings"),
            "lobby_url=ws://x\npreferred_ip=10.1.1.1\npreferred_port=7777\n");

  host.local = "192.168.0.9";
  np_open_once(model.get());
  // The second call must add nothing, which the two counts of 1 below confirm.
  np_open_once(model.get());
  ASSERT_GE(host.log.size(), 3u);
  const auto opened = std::find(host.log.begin(), host.log.end(), "netplay_opened(1)");
  const auto entered = std::find(host.log.begin(), host.log.end(), "enter_netplay(1)");
  ASSERT_NE(opened, host.log.end());
  // Opening has to be reported before entering. If enter_netplay were missing, entered would be
  // end() and this check would still pass; the count below catches that.
  EXPECT_LT(opened, entered);
  EXPECT_EQ(host.calls["netplay_opened"], 1);
  EXPECT_EQ(host.calls["enter_netplay"], 1);
}

TEST_F(Lobby, HostAddresses) {
  auto addr = [](const char* a, const char* l) {
    NpHostAddressRecord r{};
    fake_np::copy(r.address, sizeof r.address, a);
    fake_np::copy(r.label, sizeof r.label, l);
    return r;
  };
  // Four records give two entries: the one without an address is skipped, and the repeated address
  // is dropped while its first label, "LAN", is kept. The preferred address is the last one, so it
  // must be chosen over the first in the list.
  host.addresses = {addr("10.0.0.2", "LAN"), addr("", "skip"), addr("10.0.0.2", "dup"), addr("10.0.0.3", "VPN")};
  std::snprintf(model->preferred_ip, sizeof model->preferred_ip, "%s", "10.0.0.3");
  np_refresh_host_ip(model.get());
  ASSERT_EQ(model->host_ip_count, 2);
  EXPECT_STREQ(model->host_ips[0].label, "LAN");
  EXPECT_STREQ(model->public_address_text, "10.0.0.3");

  host.addresses.clear();
  host.local = "192.168.5.5";
  // Emptied so the earlier preference can't decide the result. The fallback to local_ip then fills
  // preferred_ip as well as the address shown.
  model->preferred_ip[0] = '\0';
  np_refresh_host_ip(model.get());
  ASSERT_EQ(model->host_ip_count, 1);
  EXPECT_STREQ(model->host_ips[0].label, "Local network");
  EXPECT_STREQ(model->public_address_text, "192.168.5.5");
  EXPECT_STREQ(model->preferred_ip, "192.168.5.5");

  host.local.clear();
  // preferred_ip still holds the address from the step before, yet with no address to offer the
  // text must become "Unavailable", which np_host_address_usable refuses.
  np_refresh_host_ip(model.get());
  EXPECT_EQ(model->host_ip_count, 0);
  EXPECT_STREQ(model->public_address_text, "Unavailable");
}

// Holds UDP ports on 127.0.0.1 (a wildcard bind then fails on Linux).
struct HeldPorts {
  std::vector<int> fds;
  // Tries ports first to first + count - 1, so 47710 with 3 covers 47710 to 47712. A port that
  // can't be bound is skipped, so the caller must compare fds.size() with count before relying on
  // the range.
  explicit HeldPorts(int first, int count) {
    for (int p = first; p < first + count; ++p) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        continue;
      }
      fds.push_back(fd);
    }
  }
  // Frees the ports at the end of the scope, also when a test leaves early through GTEST_SKIP.
  ~HeldPorts() {
    for (int fd : fds) ::close(fd);
  }
};

TEST_F(Lobby, JoiningTheSelectedLobby) {
  np_join_selected(model.get());
  EXPECT_STREQ(model->lobby_status, "Select a lobby from the server list.");
  // Row 3 of an empty list is a selection whose lobby has gone, which gets a different message
  // from no selection at all.
  model->lobby_selected = 3;
  np_join_selected(model.get());
  EXPECT_STREQ(model->lobby_status, "Selected lobby is no longer available.");

  host.lobbies = {fake_np::lobby("ws-room-1", "Locked", 1, 2, true), fake_np::lobby("lan:10.0.0.8:7777", "LAN", 1, 4),
                  fake_np::lobby("ws-room-2", "Open", 1, 0)};
  model->lobby_selected = 0;
  // A password typed for an earlier lobby must not survive into the dialog opened for this one. A
  // locked lobby opens that dialog and sends no join yet.
  std::snprintf(model->join_password, sizeof model->join_password, "%s", "stale");
  np_join_selected(model.get());
  EXPECT_EQ(model->join_dialog_open, 1);
  EXPECT_STREQ(model->join_password, "");
  EXPECT_EQ(host.calls.count("join_lobby"), 0u);

  model->lobby_selected = 1;
  // -3 has a message of its own, while another non-zero result such as 1 gets the general one.
  // Only 0 counts as joined.
  host.join_result = -3;
  np_join_selected(model.get());
  EXPECT_STREQ(model->lobby_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  // Only the wildcard address is checked, since the port after it depends on which ones are free
  // on the machine.
  EXPECT_EQ(host.last_bind.rfind("0.0.0.0:", 0), 0u);
  EXPECT_EQ(host.last_join_password_kind, "empty");
  host.join_result = 1;
  np_join_selected(model.get());
  EXPECT_STREQ(model->lobby_status, "Could not join lobby.");
  host.join_result = 0;
  np_join_selected(model.get());
  EXPECT_EQ(model->local_room_active, 1);
  // For a LAN lobby the title is the endpoint without its "lan:" prefix. The server lobby joined
  // next must clear both this title and local_room_active.
  EXPECT_STREQ(model->joined_lobby_title, "10.0.0.8:7777");
  EXPECT_EQ(model->room_seats, 4);

  model->lobby_selected = 2;  // no seat count: the model's own number
  np_join_selected(model.get());
  EXPECT_EQ(model->local_room_active, 0);
  EXPECT_STREQ(model->joined_lobby_title, "");
  EXPECT_EQ(model->room_seats, launcher_model_netplay_room_max_players(model.get(), 0));
}

TEST_F(Lobby, JoiningWithEveryGuestPortHeld) {
  HeldPorts held(7778, 32);
  // A port that another program holds outside the loopback address may be missing from fds, and
  // then the test can't vouch for the whole range. With all 32 held, the join must fail before the
  // host is asked.
  if (held.fds.size() != 32) GTEST_SKIP() << "ports 7778..7809 are not all free here";
  host.lobbies = {fake_np::lobby("ws-room", "Open", 1, 2)};
  model->lobby_selected = 0;
  np_join_selected(model.get());
  EXPECT_STREQ(model->lobby_status, "No free UDP port near 7778. Try again.");
  EXPECT_EQ(host.calls.count("join_lobby"), 0u);
}

TEST_F(Lobby, TakingASettledMatch) {
  host.has_match = true;
  host.match = {};  // first field 0: not settled, ignored
  np_try_launch(model.get());
  EXPECT_EQ(host.calls.count("launch_taken"), 0u);
  EXPECT_EQ(model->action, 0);

  std::memset(&host.match, 0, sizeof host.match);
  // Writes 1 into the first four bytes through memcpy, which marks the match as settled without
  // naming the field.
  const int32_t one = 1;
  std::memcpy(&host.match, &one, sizeof one);
  // A marker well inside the record. It shows up at netplay_match[100] only when the record has
  // been copied into the settings.
  reinterpret_cast<uint8_t*>(&host.match)[100] = 0xAB;
  testing::internal::CaptureStderr();
  np_try_launch(model.get());  // no verified ROM
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified ROM selected\n");
  EXPECT_STREQ(model->lobby_status, "Cannot start: select your ROM first.");
  // A launch refused for the missing ROM still counts as taken, whereas the mod failure below
  // leaves this count at 1.
  EXPECT_EQ(host.calls["launch_taken"], 1);
  EXPECT_EQ(model->action, 0);

  verified_rom();
  struct Mods {
    static int fail(void*, const char*) { return 0; }
    static const char* why(void*) { return "Missing base files"; }
  };
  // Zeroed first, so the callbacks not set here are null.
  OstrikLauncherCModProvider provider{};
  provider.apply_lobby_mods = Mods::fail;
  provider.last_error = Mods::why;
  model->mod_provider = &provider;
  np_try_launch(model.get());
  EXPECT_STREQ(model->lobby_status, "Cannot start: Missing base files");
  EXPECT_STREQ(model->mod_status, "Missing base files");
  EXPECT_EQ(host.calls["launch_taken"], 1);
  // A failed mod step must leave the settings alone, so the marker byte is still 0.
  EXPECT_EQ(model->settings.netplay_match[100], 0);

  model->mod_provider = nullptr;
  np_try_launch(model.get());
  EXPECT_EQ(host.calls["launch_taken"], 2);
  EXPECT_EQ(model->action, 1);
  EXPECT_EQ(model->settings.netplay_match[100], 0xAB);
  // Compares every byte, since the marker alone would not reveal a partly copied record.
  EXPECT_EQ(std::memcmp(model->settings.netplay_match, &host.match, sizeof host.match), 0);
}

TEST_F(Lobby, RefreshAndConnect) {
  model->netplay_mode = 1;
  model->lobby_selected = 2;
  std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", "old");
  np_refresh_lobby_list(model.get());
  EXPECT_EQ(host.calls["set_lan_mode"], 1);
  EXPECT_EQ(model->lobby_room_open, 1);
  EXPECT_STREQ(model->lobby_status, "");
  EXPECT_EQ(model->lobby_selected, -1);
  // In mode 1 the refresh sets LAN mode and drops the old status and selection, but makes no
  // connection.
  EXPECT_EQ(host.calls.count("connect"), 0u);

  model->netplay_mode = 2;
  std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "%s", "Ann");
  np_refresh_lobby_list(model.get());
  EXPECT_EQ(host.calls["connect"], 1);
  EXPECT_EQ(host.calls["set_player_name"], 1);
  EXPECT_STREQ(model->lobby_status, "Connecting to lobby server\xE2\x80\xA6");
  // With an attempt already under way, another call must not start a second one, so the count
  // stays at 1.
  host.connecting = true;
  np_connect_and_list(model.get());
  EXPECT_EQ(host.calls["connect"], 1);
}

TEST_F(Lobby, HostCreateChecks) {
  // Ports run from 1 to 65535 and must be digits only. The cases sit on both limits, with an empty
  // text and one of six digits besides.
  for (const char* bad : {"0", "65536", "77a7", "", "123456"}) EXPECT_FALSE(np_port_text_valid(bad)) << bad;
  for (const char* good : {"1", "7777", "65535"}) EXPECT_TRUE(np_port_text_valid(good)) << good;
  EXPECT_FALSE(np_host_address_usable("Detecting..."));
  EXPECT_FALSE(np_host_address_usable("Unavailable"));
  EXPECT_FALSE(np_host_address_usable(""));
  EXPECT_TRUE(np_host_address_usable("10.0.0.1"));

  // Ports of our own for the busy cases, held on 127.0.0.1.
  HeldPorts busy(47710, 3);
  if (busy.fds.size() != 3) GTEST_SKIP() << "test ports busy";
  std::snprintf(model->public_address_text, sizeof model->public_address_text, "%s", "127.0.0.1");
  std::snprintf(model->lobby_port_text, sizeof model->lobby_port_text, "%s", "47710");
  std::snprintf(model->lobby_name, sizeof model->lobby_name, "%s", "Ann's Lobby");
  // A LAN room keeps to the port the player typed, so a busy one is an error and nothing reaches
  // the host.
  model->host_lan_room = 1;
  model->host_dialog_open = 1;
  np_create_lobby(model.get());
  EXPECT_STREQ(np_host_create_status(), "Port 47710 is already in use. Choose a different port for this LAN lobby.");
  EXPECT_EQ(host.calls.count("create_lobby"), 0u);

  // Any other room moves on to the next free port. The one found replaces the typed text and goes
  // into the endpoint, the title and the saved settings.
  model->host_lan_room = 0;
  host.connected = true;
  np_create_lobby(model.get());
  EXPECT_EQ(host.last_create_endpoint, "127.0.0.1:47713");
  EXPECT_STREQ(model->lobby_port_text, "47713");
  EXPECT_STREQ(model->joined_lobby_title, "127.0.0.1:47713");
  EXPECT_EQ(model->local_room_active, 0);
  EXPECT_EQ(model->host_dialog_open, 0);
  EXPECT_STREQ(np_host_create_status(), "");
  EXPECT_EQ(launcher_test::get("saves/netplay/network settings"),
            "lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=47713\n");

  // The failure names 47713, the port text left by the successful create, and keeps the dialog
  // open so the player can try again.
  host.create_result = -4;
  model->host_dialog_open = 1;
  np_create_lobby(model.get());
  EXPECT_STREQ(np_host_create_status(), "No free UDP port near 47713. Try again.");
  EXPECT_EQ(model->host_dialog_open, 1);

  std::snprintf(model->lobby_name, sizeof model->lobby_name, "%s", "Bad");
  np_create_lobby(model.get());
  EXPECT_STREQ(model->host_lobby_error, "That lobby name can't be used. Please rename the lobby.");
}

TEST_F(Lobby, PushesTheBlockedListOncePerConnection) {
  // The list itself is the moderation module's; an empty one is pushed too.
  np_push_blocks(model.get());
  EXPECT_EQ(host.calls.count("push_blocked_list"), 0u);  // not connected
  host.connected = true;
  np_push_blocks(model.get());
  np_push_blocks(model.get());
  EXPECT_EQ(host.calls["push_blocked_list"], 1);
  host.connected = false;
  // This call sees the host disconnected. Without it the next call would look just like the
  // repeated one above and push nothing.
  np_push_blocks(model.get());
  host.connected = true;
  np_push_blocks(model.get());
  EXPECT_EQ(host.calls["push_blocked_list"], 2);
}

}  // namespace
