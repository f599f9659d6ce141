// Lobby functions of the netplay pages: the network settings file, host
// addresses, list refresh and connect, the blocked-list push, the host's
// last error, taking a settled match and joining the selected lobby.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/controls/launcher_controls.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/window/pickers.h"

namespace {

// Drives netplay from the launcher's side by calling the host's callback table and writing the
// results into LauncherModel, status and error texts included. np_open_once loads the saved
// settings and then picks an address; refreshing asks the host for its lobby list, from which
// np_join_selected joins one by index. np_try_launch takes the match the host has settled and
// passes it on through the model's settings and action. Callbacks are tested for null before use.
// The static variables remember what was already loaded or sent.
constexpr const char* kSettingsFolder = "saves/netplay";
constexpr const char* kSettingsPath = "saves/netplay/network settings";
constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";

bool s_network_settings_loaded = false;
// The list last given to the host. np_push_blocks sizes its own buffer from this one and copies
// the whole of it, so the two must stay the same size.
char s_last_pushed[10496];
// True once a list has gone out on the current connection; np_push_blocks clears it when it finds
// the connection down.
bool s_was_connected = false;

// Null becomes an empty string, and text too long for the array is cut with its terminator kept.
// The size comes from the array type, so a plain pointer does not compile.
template <size_t N>
void put(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

// Values go one to a line: a line end inside one would start another key.
std::string one_line(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t cut = s.find_first_of("\r\n");
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

void status(LauncherModel* m, const char* text) { put(m->lobby_status, text); }

}  // namespace

// Gives null for a null model, for netplay not offered and for an unset table, so callers need
// only one test.
const OstrikLauncherCNetplayCallbacks* np_table(const LauncherModel* model) {
  return model != nullptr && model->avail_netplay != 0 ? model->netplay : nullptr;
}

// Without a settings file the model keeps its values and the host is not told a lobby URL.
void np_read_network_settings(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  std::FILE* f = std::fopen(kSettingsPath, "rb");
  if (f == nullptr) return;
  char line[320];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    line[std::strcspn(line, "\r")] = '\0';
    char* eq = std::strchr(line, '=');
    // An empty value is skipped and leaves the model's field as it was, so a saved "lobby_url="
    // does not blank the current URL.
    if (eq == nullptr || eq[1] == '\0') continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (std::strcmp(line, "lobby_url") == 0) {
      put(model->lobby_url, value);
    } else if (std::strcmp(line, "preferred_ip") == 0) {
      // One key fills both fields: the address shown and the preference np_refresh_host_ip looks
      // for.
      put(model->public_address_text, value);
      put(model->preferred_ip, value);
    } else if (std::strcmp(line, "preferred_port") == 0) {
      put(model->lobby_port_text, value);
    }
  }
  std::fclose(f);
  if (model->lobby_url[0] != '\0' && np != nullptr && np->set_lobby_url != nullptr) {
    np->set_lobby_url(np->user_data, model->lobby_url);
  }
}

void np_save_network_settings(LauncherModel* model) {
  ::mkdir("saves", 0777);
  ::mkdir(kSettingsFolder, 0777);
  const char* ip = model->preferred_ip[0] != '\0' ? model->preferred_ip : model->public_address_text;
  const std::string text = "lobby_url=" + one_line(model->lobby_url) + "\npreferred_ip=" + one_line(ip) +
                           "\npreferred_port=" + one_line(model->lobby_port_text) + "\n";
  launcher_replace_file(kSettingsPath, text.data(), text.size());
}

void np_open_once(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  // With no table the flag stays clear, so a later call, once netplay is offered, still does the
  // opening.
  if (np == nullptr || s_network_settings_loaded) return;
  s_network_settings_loaded = true;
  // Must come before np_refresh_host_ip, which picks the address by the preferred_ip read here.
  np_read_network_settings(model);
  if (np->netplay_opened != nullptr) np->netplay_opened(np->user_data, 1);
  if (np->enter_netplay != nullptr) np->enter_netplay(np->user_data, 1);
  np_refresh_host_ip(model);
}

void np_reset_run_state() {
  s_network_settings_loaded = false;
  s_last_pushed[0] = '\0';
  s_was_connected = false;
}

void np_refresh_host_ip(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  model->host_ip_count = 0;
  if (np == nullptr) return;
  if (np->host_ip_at != nullptr) {
    for (int i = 0; i < 8; ++i) {
      NpHostAddressRecord rec{};
      // The first index the host answers with 0 ends the list; at most eight are asked for.
      if (np->host_ip_at(np->user_data, i, &rec) == 0) break;
      rec.address[sizeof rec.address - 1] = '\0';
      rec.label[sizeof rec.label - 1] = '\0';
      if (rec.address[0] == '\0') continue;
      bool seen = false;
      // Keeps an address once: if index 2 repeats the address of index 0, the label from index 0
      // stays.
      for (int k = 0; k < model->host_ip_count; ++k) seen = seen || std::strcmp(model->host_ips[k].address, rec.address) == 0;
      if (seen) continue;
      LauncherHostAddress& a = model->host_ips[model->host_ip_count++];
      put(a.address, rec.address);
      put(a.label, rec.label);
    }
  }
  if (model->host_ip_count == 0 && np->local_ip != nullptr) {
    char ip[64] = {};
    if (np->local_ip(np->user_data, ip, sizeof ip) != 0) {
      ip[sizeof ip - 1] = '\0';
      if (ip[0] != '\0') {
        LauncherHostAddress& a = model->host_ips[model->host_ip_count++];
        put(a.address, ip);
        put(a.label, "Local network");
      }
    }
  }
  if (model->host_ip_count == 0) {
    // preferred_ip is left alone here, so a later refresh can still match it.
    put(model->public_address_text, "Unavailable");
    return;
  }
  // A match selects that address; otherwise the first in the list is taken. The choice is written
  // to both fields, so a preference not found among the current addresses is replaced by it.
  const char* want = model->preferred_ip[0] != '\0' ? model->preferred_ip : model->public_address_text;
  int chosen = 0;
  for (int k = 0; k < model->host_ip_count; ++k) {
    if (std::strcmp(model->host_ips[k].address, want) == 0) {
      chosen = k;
      break;
    }
  }
  const std::string address = model->host_ips[chosen].address;
  put(model->public_address_text, address.c_str());
  put(model->preferred_ip, address.c_str());
}

void np_connect_and_list(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  void* u = np->user_data;
  if (model->settings.player_name[0] != '\0' && np->set_player_name != nullptr) {
    np->set_player_name(u, model->settings.player_name);
  }
  // Both states are read before connect, so the call that starts a connection shows the connecting
  // text even if the connection comes up at once. The list is asked for in either state.
  const bool connected = np->is_connected != nullptr && np->is_connected(u) != 0;
  const bool connecting = np->is_connecting != nullptr && np->is_connecting(u) != 0;
  if (!connected && !connecting && np->connect != nullptr) np->connect(u);
  if (np->refresh_lobbies != nullptr) np->refresh_lobbies(u);
  model->lobby_room_open = 1;
  if (!connected) status(model, kConnecting);
}

void np_refresh_lobby_list(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  if (model->netplay_mode == 1) {
    if (np->set_lan_mode != nullptr) np->set_lan_mode(np->user_data, 1);
    if (np->refresh_lobbies != nullptr) np->refresh_lobbies(np->user_data);
    model->lobby_room_open = 1;
    model->lobby_status[0] = '\0';
  } else {
    np_connect_and_list(model);
  }
  // The selection is an index into the host's list, and after a refresh another lobby may stand at
  // that index.
  model->lobby_selected = -1;
}

void np_push_blocks(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr || np->push_blocked_list == nullptr) return;
  static char list[sizeof s_last_pushed];
  ostrik_moderation_blocked_list(list, sizeof list);
  const bool connected = np->is_connected != nullptr && np->is_connected(np->user_data) != 0;
  // Forgets the connection, so the next one gets the list even if it has not changed. While a
  // connection lasts, repeated calls send nothing until the list differs from s_last_pushed.
  if (!connected) {
    s_was_connected = false;
    return;
  }
  if (s_was_connected && std::strcmp(list, s_last_pushed) == 0) return;
  s_was_connected = true;
  std::memcpy(s_last_pushed, list, sizeof list);
  np->push_blocked_list(np->user_data, list);
}

// Turns the host's error code into a text or a dialog, then clears it at the host so the next call
// does not show it again. The first check that matches wins: dialogs, kBefore, relay texts,
// kAfter, cooldown, then the bare code.
void np_ingest_last_error(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np) {
  if (np == nullptr || np->last_error == nullptr) return;
  const char* raw = np->last_error(np->user_data);
  if (raw == nullptr || raw[0] == '\0') return;
  // Copied first: the host may reuse its buffer during the calls below.
  char code[128];
  put(code, raw);
  struct Fixed {
    const char* code;
    const char* text;
  };
  static constexpr Fixed kBefore[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
  };
  static constexpr Fixed kAfter[] = {
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy ostrik-net-server main."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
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
  };
  auto done = [&] {
    if (np->clear_last_error != nullptr) np->clear_last_error(np->user_data);
  };
  if (std::strcmp(code, "name_rejected") == 0) {
    put(model->name_error, "That name can't be used. Please pick another one.");
    model->name_dialog_open = 1;
    model->name_dialog_asked = 1;
    // Emptied so np_connect_and_list does not send the refused name again.
    model->settings.player_name[0] = '\0';
    return done();
  }
  if (std::strcmp(code, "lobby_name_rejected") == 0) {
    put(model->host_lobby_error, "That lobby name can't be used. Please rename the lobby.");
    model->host_dialog_open = 1;
    return done();
  }
  for (const Fixed& f : kBefore) {
    if (std::strcmp(code, f.code) == 0) {
      status(model, f.text);
      return done();
    }
  }
  // Relay texts come after the codes above and before those below.
  const int flag = np->relay_flag != nullptr ? np->relay_flag(np->user_data) : 0;
  const char* relay = launcher_model_relay_error_text(code, flag);
  if (relay != nullptr) {
    status(model, relay);
    return done();
  }
  for (const Fixed& f : kAfter) {
    if (std::strcmp(code, f.code) == 0) {
      status(model, f.text);
      return done();
    }
  }
  if (std::strcmp(code, "cooldown") == 0) {
    const char* why = np->automatch_error != nullptr ? np->automatch_error(np->user_data) : nullptr;
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "Matchmaking: %s",
                  why != nullptr && why[0] != '\0' ? why : "Cooldown For Declining");
    return done();
  }
  std::snprintf(model->lobby_status, sizeof model->lobby_status, "Lobby error: %s", code);
  done();
}

void np_try_launch(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr || np->take_launch_record == nullptr) return;
  OstrikLauncherCNetplayMatch match;
  std::memset(&match, 0, sizeof match);
  if (np->take_launch_record(np->user_data, &match) == 0) return;
  int32_t settled = 0;
  // Reads the first four bytes of the record as an integer; while it is 0 the match is not taken
  // up.
  std::memcpy(&settled, &match, sizeof settled);
  if (settled == 0) return;
  const char* noun = model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
  if (!launcher_model_can_launch(model)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "Cannot start: select your %s first.", noun);
    if (np->launch_taken != nullptr) np->launch_taken(np->user_data);
    return;
  }
  const OstrikLauncherCModProvider* mods = model->mod_provider;
  // The lobby's mods are applied before the match is stored, so a failure here leaves
  // netplay_match and action unchanged.
  if (mods != nullptr && mods->apply_lobby_mods != nullptr &&
      mods->apply_lobby_mods(mods->user_data, launcher_model_rom_path(model)) == 0) {
    const char* why = mods->last_error != nullptr ? mods->last_error(mods->user_data) : nullptr;
    put(model->mod_status, why != nullptr && why[0] != '\0' ? why : "The mod operation failed.");
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "Cannot start: %s",
                  why != nullptr && why[0] != '\0' ? why : "this lobby's mods could not be applied on this machine.");
    return;
  }
  // The settings hold the match as raw bytes; if the two sizes drift apart the build stops,
  // instead of the copy overrunning or leaving a part unset.
  static_assert(sizeof match == sizeof model->settings.netplay_match);
  std::memcpy(model->settings.netplay_match, &match, sizeof match);
  if (np->launch_taken != nullptr) np->launch_taken(np->user_data);
  // Set last, when the match is already in the settings.
  model->action = 1;
}

void np_join_selected(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  if (model->lobby_selected < 0) return status(model, "Select a lobby from the server list.");
  NpLobbyRecord lobby{};
  // Asks the host again for this index, since the list may have changed after the selection; 0
  // means the lobby is gone.
  if (np->lobby_at == nullptr || np->lobby_at(np->user_data, model->lobby_selected, &lobby) == 0) {
    return status(model, "Selected lobby is no longer available.");
  }
  lobby.endpoint[sizeof lobby.endpoint - 1] = '\0';
  if (lobby.locked != 0) {
    model->join_password[0] = '\0';
    model->join_dialog_open = 1;
    return;
  }
  if (np->join_lobby == nullptr) return;
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) return status(model, "No free UDP port near 7778. Try again.");
  const int r = np->join_lobby(np->user_data, &lobby, "", bind);
  if (r == -3) {
    return status(model, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  }
  if (r != 0) return status(model, "Could not join lobby.");
  // For "lan:den" the room is marked local and its title becomes "den"; other endpoints leave the
  // title empty.
  const bool lan = std::strncmp(lobby.endpoint, "lan:", 4) == 0;
  model->local_room_active = lan ? 1 : 0;
  put(model->joined_lobby_title, lan ? lobby.endpoint + 4 : "");
  // A count below 2 is not used, and the model's own limit takes its place: 4 stays 4, 0 takes the
  // limit.
  model->room_seats = lobby.seats >= 2 ? lobby.seats : launcher_model_netplay_room_max_players(model, lan ? 1 : 0);
}

void lobby_pick_game_rom(LauncherModel* model) {
  const char* noun = model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
  char title[96];
  std::snprintf(title, sizeof title, "Select %s", noun);
  // The chosen file becomes the game as the Dashboard's picker makes it.
  if (model->rom_pattern_count > 0 && model->rom_patterns != nullptr) {
    // The model's own patterns come first, then the profile's; with neither, the picker gets no
    // patterns.
    request_rom_picker(model, title, model->rom_patterns, model->rom_pattern_count, model->rom_filter_description,
                       false);
  } else if (model->profile != nullptr && model->profile->rom_pattern_count > 0) {
    request_rom_picker(model, title, model->profile->rom_patterns, model->profile->rom_pattern_count,
                       model->profile->rom_pattern_description, false);
  } else {
    request_rom_picker(model, title, nullptr, 0, nullptr, false);
  }
}

int np_auto_input_delay(int r, bool rollback) {
  // Upper bounds are exclusive: a round trip of 49 gives 4, 50 gives 5, and 200 or more gives 10.
  if (rollback) return r < 50 ? 4 : r < 80 ? 5 : r < 120 ? 7 : r < 160 ? 8 : r < 200 ? 9 : 10;
  if (r <= 0) return 4;
  // Rounds up in steps of 33: 33 gives 1, 34 gives 2, 100 gives 4. With the cap and the added 3
  // the result runs from 4 to 20, which is reached at 529.
  const int d = (r + 32) / 33;
  return (d < 17 ? d : 17) + 3;
}

int np_auto_input_prediction(int delay) {
  // A delay under 3 counts as 2, so 0 gives 6 and 4 gives 8; from 12 on the cap of 16 holds.
  const int p = (delay >= 3 ? delay : 2) + 4;
  return p < 16 ? p : 16;
}

int np_max_round_trip(const OstrikLauncherCNetplayCallbacks* np) {
  if (np == nullptr || np->seat_count == nullptr || np->seat_at == nullptr) return 0;
  // Starting from 0 means an empty room or negative latencies give 0, for which
  // np_auto_input_delay answers 4.
  int r = 0;
  const int n = np->seat_count(np->user_data);
  for (int i = 0; i < n && i < 64; ++i) {
    NpSeatRecord seat{};
    // Spectators are left out, so a slow one does not raise the delay for the players; a seat the
    // host cannot fill in is passed over too.
    if (np->seat_at(np->user_data, i, &seat) == 0 || seat.spectator != 0) continue;
    if (seat.latency_ms > r) r = seat.latency_ms;
  }
  return r;
}
