// The launcher's side of a netplay host: lobby functions, the room snapshot,
// seat tables, chat panels, the player menu, and the netplay pages and
// dialogs. Everything talks only to the host's callback table and does
// nothing unless the host offers netplay.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_theme.h"
#include "launcher/netplay/netplay_records.h"

struct LauncherModel;

// The host's table when netplay is offered, else null.
const OstrikLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

// Network settings ("saves/netplay/network settings" under the working folder).
void np_read_network_settings(LauncherModel* model);
void np_save_network_settings(LauncherModel* model);
// The list page's first frame of a run: settings, then the host is told.
void np_open_once(LauncherModel* model);
void np_reset_run_state();  // tests

void np_refresh_host_ip(LauncherModel* model);
void np_refresh_lobby_list(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
void np_push_blocks(LauncherModel* model);
void np_ingest_last_error(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np);
void np_try_launch(LauncherModel* model);
void np_join_selected(LauncherModel* model);
void lobby_pick_game_rom(LauncherModel* model);

// The room's PLAY: the automatic input delay and prediction.
int np_auto_input_delay(int max_rtt_ms, bool rollback);
int np_auto_input_prediction(int delay);
int np_max_round_trip(const OstrikLauncherCNetplayCallbacks* np);

// Widgets.
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* text, float width,
                  bool selected, bool enabled = true);
void np_copyable_readonly_input(const char* id, const char* text, float width, const LauncherTheme& theme);
// Text wrapped `wrap` past the cursor, in one colour, never a format.
void np_text_wrapped(const LauncherColor& colour, float wrap, const char* text);

// The room snapshot.
struct LobbySnapshot {
  NpSeatRecord players[8];
  uint8_t player_occupied[8];
  NpSeatRecord spectators[4];
  uint8_t spectator_occupied[4];
  int32_t player_seats, spectator_seats, spectator_base, occupied_players;
  int32_t blocking_count;
  char blocking_names[160];
  int32_t needs_files_count;
  char needs_files_text[256];
  int32_t missing_files_count;
  char missing_files_text[160];
  bool local_not_ready;
  bool is_host;
  bool psx_link;
};
void np_lobby_snapshot(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np, LobbySnapshot* snap);
std::string lobby_files_labels(const LauncherModel* model, const char* files_needed);

struct ChatPanelIo {
  void* user_data;
  int (*send)(void* user, const char* text);
  int (*count)(void* user);
  int (*message_at)(void* user, int index, void* chat);
};
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char* edit, int edit_size, uint32_t* last_seen, uint8_t* refocus);
// Right-click menu of a name; call right after the name item.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);
// What the menu offers for an account, and the effect of one of its items.
struct NpPlayerMenu {
  bool signed_out = false;
  bool ignore_checked = false, ignore_enabled = false, block_checked = false;
  bool offers_report = false, offers_moderation_list = false;
};
enum class NpPlayerMenuItem { kIgnore, kBlock, kReport, kModerationList };
NpPlayerMenu np_player_menu_state(const LauncherModel* model, const char* account_id, const char* message_id);
void np_player_menu_choose(LauncherModel* model, const char* account_id, const char* name, const char* message_id,
                           NpPlayerMenuItem item);
void np_player_menu_items(LauncherModel* model, const LauncherTheme& theme, const char* account_id,
                          const char* name, const char* message_id);
// A member dropped on a seat: `from` and `to` are absolute slots, the rest
// names the target table's seat as its rows show it.
void np_drop_member(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np, const LobbySnapshot& snap,
                    int from, int to, bool to_spectators, const char* prefix, int seat_number);
// One seat table: `first`..`end` of the snapshot's players or spectators.
void draw_lobby_seats(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snap, const char* title,
                      const char* table_id, bool spectators, int first, int end);

// Pages, their footers and the dialogs.
void np_draw_mode_page(LauncherModel* model, const LauncherTheme& theme);
void np_draw_sign_in(LauncherModel* model, const LauncherTheme& theme);
void np_draw_lobby_list(LauncherModel* model, const LauncherTheme& theme);
void np_draw_lobby_room(LauncherModel* model, const LauncherTheme& theme);
void np_draw_list_footer(LauncherModel* model, const LauncherTheme& theme, float x, float y, float w);
void np_draw_room_footer(LauncherModel* model, const LauncherTheme& theme, float x, float y, float w);
void np_draw_window_dialogs(LauncherModel* model, const LauncherTheme& theme);
void np_draw_host_dialog(LauncherModel* model, const LauncherTheme& theme);
void np_draw_report_dialog(LauncherModel* model, const LauncherTheme& theme);

// The texts of the lobby's Create button checks, for tests.
bool np_port_text_valid(const char* text);
// The Host Lobby dialog's "Create Lobby" press.
void np_create_lobby(LauncherModel* model);
const char* np_host_create_status();
bool np_host_address_usable(const char* text);
