// An in-memory netplay host for the launcher's tests: every slot answers
// from plain fields a test sets, and every call is counted and logged with
// its arguments (never a password).
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/netplay/netplay_records.h"
#include "launcher/launcher_c_api.h"

namespace fake_np {

// Plays the netplay host behind the launcher's C callback table, so a test can set what the host
// answers and then read what the launcher asked of it. The constructor fills the table and points
// user_data back at the object; a callback finds its Host through that pointer and answers from
// the fields. Some callbacks also change fields, such as those that leave a lobby or clear the
// last error, so later answers depend on earlier calls. The builders at the end make records for
// the lists. The launcher works through a pointer to the table, so a Host must outlive that use.
struct Host {
  // What the slots answer.
  std::string url, error, automatch_error_text, auth_name, auth_handle_text, auth_error_text;
  // The test sets these itself. connect, join_lobby and create_lobby leave them alone, so
  // connected and in_lobby stay false after such calls until the test changes them.
  bool connected = false, connecting = false, in_lobby = false, host = false;
  int auth = 0, relay = 0, sign_in = 1, automatch = 0, automatch_avail = 0, queue_seconds = 0, waiting = 0;
  int room_seats_answer = 0, spectators_on = 0, spectator_count = 0, spectator_first = 0, kind = 0, kinds = 0;
  int join_result = 0, create_result = 0, start_result = 0, launch_ready = 0, swap_result_value = 0;
  // Index at which online_at fails although online_count still counts the record. The default -1
  // picks out no record.
  int online_fail_index = -1;
  std::vector<NpLobbyRecord> lobbies;
  std::vector<NpSeatRecord> seats;
  std::vector<NpChatRecord> lobby_chat, server_chat;
  std::vector<NpOnlineRecord> online;
  std::vector<NpHostAddressRecord> addresses;
  std::vector<NpQueueRecord> queues;
  std::string local;
  bool has_offer = false;
  NpOpponentRecord offer{};
  bool swap_pending = false;
  std::string swap_name;
  int swap_seat = -1;
  OstrikLauncherCNetplayMatch match{};
  // Stays set after launch_taken, so the same record can be taken again. The settled-match test
  // relies on this when it retries a refused launch.
  bool has_match = false;

  // What the launcher did.
  std::map<std::string, int> calls;
  std::vector<std::string> log;
  std::string last_blocked, last_create_endpoint, last_bind, last_join_password_kind;
  int last_delay = -1, last_prediction = -1, last_kick = -1, swap_answer = -1;

  OstrikLauncherCNetplayCallbacks table{};

  // Counts by the bare name and logs the name with its arguments, so a kick of slot 2 raises
  // calls["kick"] and appends "kick(2)" to the log. Reading calls with [] adds a zero entry for a
  // missing name, so a test that proves absence with count() must not have read that name with []
  // before.
  void note(const char* name, const std::string& args = "") {
    ++calls[name];
    log.push_back(std::string(name) + "(" + args + ")");
  }
  // The table holds plain C function pointers, which can't capture, so the Host travels through
  // user_data. Nothing checks the cast: u must be that pointer.
  static Host& of(void* u) { return *static_cast<Host*>(u); }

  Host() { wire(); }
  // A copied table would keep user_data pointing at the first Host, so calls through the copy
  // would read and change the wrong object.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void wire();
};

// Cuts text that doesn't fit and still ends it with a zero byte: with size 4, "lobby" is stored as
// "lob". Going through %s keeps percent signs in the text literal.
inline void copy(char* out, size_t size, const std::string& s) { std::snprintf(out, size, "%s", s.c_str()); }

inline void Host::wire() {
  OstrikLauncherCNetplayCallbacks& t = table;
  t.user_data = this;
  // Reading the URL is not noted, so it shows in neither calls nor log. The pointer belongs to url
  // and may go stale once set_lobby_url assigns a new text.
  t.lobby_url = [](void* u) { return of(u).url.c_str(); };
  // The text is made into a std::string, so s must not be null. The same holds for the other
  // callbacks that log a text argument.
  t.set_lobby_url = [](void* u, const char* s) { of(u).note("set_lobby_url", s); of(u).url = s; };
  t.connect = [](void* u) { of(u).note("connect"); };
  t.is_connected = [](void* u) { of(u).note("is_connected"); return of(u).connected ? 1 : 0; };
  t.pump = [](void* u) { of(u).note("pump"); };
  t.set_player_name = [](void* u, const char* s) { of(u).note("set_player_name", s); };
  t.refresh_lobbies = [](void* u) { of(u).note("refresh_lobbies"); };
  t.lobby_count = [](void* u) { of(u).note("lobby_count"); return static_cast<int>(of(u).lobbies.size()); };
  // Copies one whole record, so out must have room for an NpLobbyRecord. An index outside the list
  // returns 0 and leaves out unwritten: with two lobbies, 0 and 1 succeed while 2 and -1 fail.
  t.lobby_at = [](void* u, int i, void* out) {
    of(u).note("lobby_at", std::to_string(i));
    if (i < 0 || i >= static_cast<int>(of(u).lobbies.size())) return 0;
    std::memcpy(out, &of(u).lobbies[static_cast<size_t>(i)], sizeof(NpLobbyRecord));
    return 1;
  };
  // An empty local makes the lookup fail with out unwritten, which is how a test gives the machine
  // no address of its own.
  t.local_ip = [](void* u, char* out, int size) {
    of(u).note("local_ip");
    if (of(u).local.empty()) return 0;
    copy(out, static_cast<size_t>(size), of(u).local);
    return 1;
  };
  // Succeeds with a fixed address from a range reserved for documentation, whatever the test has
  // set.
  t.public_ip = [](void* u, char* out, int size) {
    of(u).note("public_ip");
    copy(out, static_cast<size_t>(size), "203.0.113.7");
    return 1;
  };
  // The unnamed text argument and the settings stay out of the log. A result of 0 adds nothing to
  // lobbies and doesn't set in_lobby.
  t.create_lobby = [](void* u, const char* name, const char* endpoint, const char*, const OstrikLauncherCSettings*,
                      int lan, int seats) {
    of(u).note("create_lobby", std::string(name) + "," + endpoint + "," + std::to_string(lan) + "," +
                                   std::to_string(seats));
    of(u).last_create_endpoint = endpoint;
    return of(u).create_result;
  };
  t.join_lobby = [](void* u, const void* lobby, const char* password, const char* bind) {
    of(u).note("join_lobby", std::string(static_cast<const NpLobbyRecord*>(lobby)->endpoint) + "," + bind);
    of(u).last_bind = bind;
    // Keeps only whether a password came, so a test can check that without the text being stored.
    of(u).last_join_password_kind = password[0] == '\0' ? "empty" : "given";
    return of(u).join_result;
  };
  t.leave_lobby = [](void* u) { of(u).note("leave_lobby"); of(u).in_lobby = false; };
  t.in_lobby = [](void* u) { of(u).note("in_lobby"); return of(u).in_lobby ? 1 : 0; };
  t.is_host = [](void* u) { of(u).note("is_host"); return of(u).host ? 1 : 0; };
  t.seat_count = [](void* u) { of(u).note("seat_count"); return static_cast<int>(of(u).seats.size()); };
  t.seat_at = [](void* u, int i, void* out) {
    of(u).note("seat_at", std::to_string(i));
    if (i < 0 || i >= static_cast<int>(of(u).seats.size())) return 0;
    std::memcpy(out, &of(u).seats[static_cast<size_t>(i)], sizeof(NpSeatRecord));
    return 1;
  };
  // Reports 0 without reordering seats, so a later seat_at still shows the old order.
  t.move_member = [](void* u, int a, int b) { of(u).note("move_member", std::to_string(a) + "," + std::to_string(b)); return 0; };
  t.set_start_option = [](void* u, int f) { of(u).note("set_start_option", std::to_string(f)); };
  t.start_match = [](void* u, const OstrikLauncherCSettings*) { of(u).note("start_match"); return of(u).start_result; };
  t.launch_ready = [](void* u) { of(u).note("launch_ready"); return of(u).launch_ready; };
  // Drops launch_ready but not has_match, and take_launch_record looks at has_match alone.
  t.launch_taken = [](void* u) { of(u).note("launch_taken"); of(u).launch_ready = 0; };
  t.take_launch_record = [](void* u, OstrikLauncherCNetplayMatch* m) {
    of(u).note("take_launch_record");
    if (!of(u).has_match) return 0;
    *m = of(u).match;
    return 1;
  };
  t.host_ip_at = [](void* u, int i, void* out) {
    of(u).note("host_ip_at", std::to_string(i));
    if (i < 0 || i >= static_cast<int>(of(u).addresses.size())) return 0;
    std::memcpy(out, &of(u).addresses[static_cast<size_t>(i)], sizeof(NpHostAddressRecord));
    return 1;
  };
  t.kick = [](void* u, int slot) { of(u).note("kick", std::to_string(slot)); of(u).last_kick = slot; };
  t.last_error = [](void* u) { of(u).note("last_error"); return of(u).error.c_str(); };
  // Empties the code, so a test that wants it handled a second time must set error again.
  t.clear_last_error = [](void* u) { of(u).note("clear_last_error"); of(u).error.clear(); };
  // Answers 6 whatever set_input_delay was given; the value sent is found in last_delay.
  // Prediction works the same way, with 8 and last_prediction.
  t.input_delay = [](void* u) { of(u).note("input_delay"); return 6; };
  t.set_input_delay = [](void* u, int d) { of(u).note("set_input_delay", std::to_string(d)); of(u).last_delay = d; };
  t.room_player_seats = [](void* u) { of(u).note("room_player_seats"); return of(u).room_seats_answer; };
  t.rollback_enabled = [](void* u) { of(u).note("rollback_enabled"); return 1; };
  t.set_rollback = [](void* u, int f) { of(u).note("set_rollback", std::to_string(f)); };
  t.input_prediction = [](void* u) { of(u).note("input_prediction"); return 8; };
  t.set_input_prediction = [](void* u, int p) {
    of(u).note("set_input_prediction", std::to_string(p));
    of(u).last_prediction = p;
  };
  t.is_connecting = [](void* u) { of(u).note("is_connecting"); return of(u).connecting ? 1 : 0; };
  t.lobby_kinds_offered = [](void* u) { of(u).note("lobby_kinds_offered"); return of(u).kinds; };
  t.lobby_kind = [](void* u) { of(u).note("lobby_kind"); return of(u).kind; };
  t.set_lobby_kind = [](void* u, int k) { of(u).note("set_lobby_kind", std::to_string(k)); of(u).kind = k; };
  t.request_seat = [](void* u, int s) { of(u).note("request_seat", std::to_string(s)); return 0; };
  t.ask_swap = [](void* u, int s) { of(u).note("ask_swap", std::to_string(s)); return 0; };
  t.swap_request = [](void* u, char* name, int size, int* seat) {
    of(u).note("swap_request");
    if (!of(u).swap_pending) return 0;
    copy(name, static_cast<size_t>(size), of(u).swap_name);
    *seat = of(u).swap_seat;
    return 1;
  };
  // Ends the pending request whichever answer is given, so the next swap_request returns 0 and
  // writes neither name nor seat.
  t.answer_swap = [](void* u, int a) {
    of(u).note("answer_swap", std::to_string(a));
    of(u).swap_answer = a;
    of(u).swap_pending = false;
  };
  t.swap_result = [](void* u) { of(u).note("swap_result"); return of(u).swap_result_value; };
  t.clear_swap_result = [](void* u) { of(u).note("clear_swap_result"); of(u).swap_result_value = 0; };
  t.spectators_allowed = [](void* u) { of(u).note("spectators_allowed"); return of(u).spectators_on; };
  t.set_spectators_allowed = [](void* u, int f) { of(u).note("set_spectators_allowed", std::to_string(f)); };
  // Reads the same field as spectators_allowed, so a test can't make the two answers differ.
  // set_spectators_allowed doesn't change that field.
  t.spectators_enabled = [](void* u) { of(u).note("spectators_enabled"); return of(u).spectators_on; };
  t.spectator_seat_count = [](void* u) { of(u).note("spectator_seat_count"); return of(u).spectator_count; };
  t.spectator_first_slot = [](void* u, int) { of(u).note("spectator_first_slot"); return of(u).spectator_first; };
  t.lobby_chat_send = [](void* u, const char* s) { of(u).note("lobby_chat_send", s); return 0; };
  t.lobby_chat_count = [](void* u) { of(u).note("lobby_chat_count"); return static_cast<int>(of(u).lobby_chat.size()); };
  // Unlike lobby_at, this logs no index, so reads of different lines leave identical log entries.
  t.lobby_chat_at = [](void* u, int i, void* out) {
    of(u).note("lobby_chat_at");
    if (i < 0 || i >= static_cast<int>(of(u).lobby_chat.size())) return 0;
    std::memcpy(out, &of(u).lobby_chat[static_cast<size_t>(i)], sizeof(NpChatRecord));
    return 1;
  };
  t.online_count = [](void* u) { of(u).note("online_count"); return static_cast<int>(of(u).online.size()); };
  t.online_at = [](void* u, int i, void* out) {
    of(u).note("online_at");
    // The last condition fails one index inside the list, so a caller meets a count that promises
    // more records than it can read.
    if (i < 0 || i >= static_cast<int>(of(u).online.size()) || i == of(u).online_fail_index) return 0;
    std::memcpy(out, &of(u).online[static_cast<size_t>(i)], sizeof(NpOnlineRecord));
    return 1;
  };
  t.server_chat_send = [](void* u, const char* s) { of(u).note("server_chat_send", s); return 0; };
  t.server_chat_count = [](void* u) { of(u).note("server_chat_count"); return static_cast<int>(of(u).server_chat.size()); };
  t.server_chat_at = [](void* u, int i, void* out) {
    of(u).note("server_chat_at");
    if (i < 0 || i >= static_cast<int>(of(u).server_chat.size())) return 0;
    std::memcpy(out, &of(u).server_chat[static_cast<size_t>(i)], sizeof(NpChatRecord));
    return 1;
  };
  // Rejects exactly "Bad", case included. The Host Lobby test uses that text to have a lobby name
  // refused.
  t.name_rejected = [](void* u, const char* s) { of(u).note("name_rejected", s); return std::strcmp(s, "Bad") == 0 ? 1 : 0; };
  t.sign_in_offered = [](void* u) { of(u).note("sign_in_offered"); return of(u).sign_in; };
  t.begin_sign_in = [](void* u) { of(u).note("begin_sign_in"); return 0; };
  t.auth_state = [](void* u) { of(u).note("auth_state"); return of(u).auth; };
  t.auth_display_name = [](void* u) { of(u).note("auth_display_name"); return of(u).auth_name.c_str(); };
  t.auth_handle = [](void* u) { of(u).note("auth_handle"); return of(u).auth_handle_text.c_str(); };
  t.auth_error = [](void* u) { of(u).note("auth_error"); return of(u).auth_error_text.c_str(); };
  // Leaves auth_name and auth_handle_text alone, so their callbacks still answer with the old
  // texts after signing out.
  t.sign_out = [](void* u) { of(u).note("sign_out"); of(u).auth = 0; };
  t.set_account_name = [](void* u, const char* s) { of(u).note("set_account_name", s); return 0; };
  // Reads ids[0] without looking at n, so it needs at least one id. With three ids the log shows
  // the first one and the count 3.
  t.report_message = [](void* u, const char* const* ids, int n, const char* reason, const char* note) {
    of(u).note("report_message", std::string(ids[0]) + "," + std::to_string(n) + "," + reason + "," + note);
    return 0;
  };
  t.push_blocked_list = [](void* u, const char* s) { of(u).note("push_blocked_list", s); of(u).last_blocked = s; };
  t.set_lan_mode = [](void* u, int m) { of(u).note("set_lan_mode", std::to_string(m)); };
  t.automatch_available = [](void* u) { of(u).note("automatch_available"); return of(u).automatch_avail; };
  t.automatch_queue_count = [](void* u) { of(u).note("automatch_queue_count"); return static_cast<int>(of(u).queues.size()); };
  t.automatch_queue_at = [](void* u, int i, void* out) {
    of(u).note("automatch_queue_at");
    if (i < 0 || i >= static_cast<int>(of(u).queues.size())) return 0;
    std::memcpy(out, &of(u).queues[static_cast<size_t>(i)], sizeof(NpQueueRecord));
    return 1;
  };
  t.automatch_join = [](void* u, const char* q) { of(u).note("automatch_join", q); return 0; };
  t.automatch_leave = [](void* u) { of(u).note("automatch_leave"); };
  t.automatch_state = [](void* u) { of(u).note("automatch_state"); return of(u).automatch; };
  t.automatch_queue_seconds = [](void* u) { of(u).note("automatch_queue_seconds"); return of(u).queue_seconds; };
  t.automatch_waiting_count = [](void* u) { of(u).note("automatch_waiting_count"); return of(u).waiting; };
  t.match_offer = [](void* u, void* out) {
    of(u).note("match_offer");
    if (!of(u).has_offer) return 0;
    std::memcpy(out, &of(u).offer, sizeof(NpOpponentRecord));
    return 1;
  };
  // Doesn't clear has_offer, so match_offer goes on returning the offer until the test withdraws
  // it.
  t.answer_match_offer = [](void* u, int a) { of(u).note("answer_match_offer", std::to_string(a)); };
  t.automatch_error = [](void* u) { of(u).note("automatch_error"); return of(u).automatch_error_text.c_str(); };
  t.set_room_max_players = [](void* u, int n) { of(u).note("set_room_max_players", std::to_string(n)); return -1; };
  t.enter_netplay = [](void* u, int f) { of(u).note("enter_netplay", std::to_string(f)); };
  t.match_relay_text = [](void* u, char*, int) { of(u).note("match_relay_text"); return 0; };
  t.set_can_launch = [](void* u, int f) { of(u).note("set_can_launch", std::to_string(f)); };
  t.relay_flag = [](void* u) { of(u).note("relay_flag"); return of(u).relay; };
  t.netplay_opened = [](void* u, int f) { of(u).note("netplay_opened", std::to_string(f)); };
}

// The record starts zeroed, but latency_ms is set to -1 rather than left at 0. A seats value of 0
// is allowed and gives a lobby without a seat count, which the join test needs.
inline NpLobbyRecord lobby(const char* endpoint, const char* name, int players, int seats, bool locked = false) {
  NpLobbyRecord r{};
  copy(r.endpoint, sizeof r.endpoint, endpoint);
  copy(r.name, sizeof r.name, name);
  r.players = players;
  r.seats = seats;
  r.locked = locked ? 1 : 0;
  r.latency_ms = -1;
  return r;
}

// The spectator flag stays 0 from the zeroed record, so a test that wants a watcher sets it
// afterwards.
inline NpSeatRecord seat(int slot, const char* name, bool ready = true, int latency = 20) {
  NpSeatRecord r{};
  r.slot = slot;
  copy(r.name, sizeof r.name, name);
  r.ready = ready ? 1 : 0;
  r.latency_ms = latency;
  return r;
}

// Builds message_id from the sequence, so 7 gives "m7" and two messages with the same sequence
// share an id.
inline NpChatRecord chat(const char* name, const char* account, const char* text, uint32_t sequence) {
  NpChatRecord r{};
  copy(r.name, sizeof r.name, name);
  copy(r.account_id, sizeof r.account_id, account);
  copy(r.text, sizeof r.text, text);
  std::snprintf(r.message_id, sizeof r.message_id, "m%u", sequence);
  r.sequence = sequence;
  return r;
}

}  // namespace fake_np
