// Netplay scenes for the probe's shots: the in-memory host set up as a page
// or dialog needs it. Its pump waits 40 ms, so a script's "wait:N" lasts at
// least N x 40 ms (the pages' sign-in timers run on real time).
#pragma once

#include <time.h>

#include <memory>
#include <string>

#include "launcher/netplay/fake_netplay.h"
#include "probe/open_popups.h"

namespace netplay_scenes {

// `where` is a scale from 0 to 2: 0 is online and nowhere else, 1 also sits in a lobby, 2 also
// hosts it. Bo with 2 gets in_lobby, hosting and the lobby name; Ann with 0 keeps those three zero
// from the value-initialised record.
inline NpOnlineRecord player(const char* name, const char* account, const char* country, int where) {
  NpOnlineRecord r{};
  fake_np::copy(r.name, sizeof r.name, name);
  fake_np::copy(r.account_id, sizeof r.account_id, account);
  fake_np::copy(r.country, sizeof r.country, country);
  r.in_lobby = where >= 1 ? 1 : 0;
  r.hosting = where == 2 ? 1 : 0;
  if (where >= 1) fake_np::copy(r.lobby_name, sizeof r.lobby_name, "Friday Race");
  return r;
}

// null for an unknown scene.
inline std::unique_ptr<fake_np::Host> make(const std::string& scene) {
  auto h = std::make_unique<fake_np::Host>();
  // The lambda captures nothing and finds its host again through `u`. The popups are noted before
  // the pause, so a test reading the notes sees the state at the start of the pump and not 40 ms
  // later.
  h->table.pump = [](void* u) {
    fake_np::Host::of(u).note("pump", probe_popups::open_popups());
    // The second field counts nanoseconds: 40 * 1000 * 1000 is 40 ms. The result of nanosleep is
    // not looked at, so a signal can make one pause shorter.
    const timespec pause{0, 40 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  };
  h->url = "ws://127.0.0.1:9/lobby";
  // The common start for the scenes: signed in as Ann, connected, with two addresses to host on.
  // The branches below override just what differs, so a change here reaches the scenes that do not
  // set the field themselves.
  h->auth = 2;
  h->auth_name = "Ann";
  h->auth_handle_text = "ann";
  h->connected = true;
  h->automatch_avail = 1;
  NpHostAddressRecord lan{};
  fake_np::copy(lan.address, sizeof lan.address, "192.168.1.20");
  fake_np::copy(lan.label, sizeof lan.label, "LAN");
  NpHostAddressRecord vpn{};
  fake_np::copy(vpn.address, sizeof vpn.address, "10.8.0.2");
  fake_np::copy(vpn.label, sizeof vpn.label, "VPN");
  h->addresses = {lan, vpn};
  if (scene == "mode-checking") {
    h->auth = 1;
  } else if (scene == "mode-signed" || scene == "list-empty") {
    NpQueueRecord ranked{};
    fake_np::copy(ranked.id, sizeof ranked.id, "ranked");
    fake_np::copy(ranked.label, sizeof ranked.label, "Ranked 1v1");
    fake_np::copy(ranked.description, sizeof ranked.description, "Best of three, host picks the track.");
    fake_np::copy(ranked.release, sizeof ranked.release, "1.2");
    // This queue gets an id and nothing else. Its label, description and release stay empty, so
    // the page also meets a queue with no texts next to the full one.
    NpQueueRecord casual{};
    fake_np::copy(casual.id, sizeof casual.id, "casual");
    h->queues = {ranked, casual};
  } else if (scene == "first-visit") {
    h->auth = 0;
    h->auth_name.clear();
  } else if (scene == "signin-wait") {
    h->auth = 1;
  } else if (scene == "list" || scene == "list-wrong-password") {
    // The refused join is the one difference between the two list scenes; the lobbies, players and
    // chat below are shared.
    if (scene == "list-wrong-password") h->join_result = -2;
    NpLobbyRecord a = fake_np::lobby("ws-1", "Friday Race", 1, 2, true);
    fake_np::copy(a.country, sizeof a.country, "US");
    a.latency_ms = 38;
    // The second lobby has an empty name, a lower-case country, an estimated latency and one
    // spectator of four, so these cases show beside the plain first row.
    NpLobbyRecord b = fake_np::lobby("ws-2", "", 2, 4);
    fake_np::copy(b.country, sizeof b.country, "fr");
    b.kind = 1;
    b.latency_ms = 95;
    b.latency_estimated = 1;
    b.spectators_allowed = 1;
    b.spectator_max = 4;
    b.spectators = 1;
    // The third lobby tests odd values: printf conversions that must appear as text, a four-byte
    // UTF-8 character, a country that is not two letters and a negative latency.
    NpLobbyRecord c = fake_np::lobby("ws-3", "%s%n \xF0\x9F\x98\x80 lobby", 1, 2);
    fake_np::copy(c.country, sizeof c.country, "9Z");
    c.latency_ms = -5;
    h->lobbies = {a, b, c};
    h->online = {player("Ann", "acc-ann", "US", 0), player("Bo", "acc-bo", "SE", 2),
                 player("Cy", "acc-cy", "JP", 1), player("Blocked Eve", "acc-eve", "DE", 0)};
    // Marked by position, so Ann has to stay first in the list above.
    h->online[0].is_self = 1;
    h->server_chat = {fake_np::chat("Bo", "acc-bo", "anyone up for a race? \xF0\x9F\x8F\x81", 1),
                      fake_np::chat("Cy", "acc-cy", "%s%n stays as typed", 2),
                      fake_np::chat("Eve", "acc-eve", "you should not see this", 3)};
    h->server_chat[2].account_id[0] = 'a';
    h->automatch = 1;
    h->queue_seconds = 75;
    h->waiting = 2;
  } else if (scene == "room" || scene == "room-psx" || scene == "room-spectators") {
    h->in_lobby = true;
    h->host = true;
    // The PSX room answers four seats while the list below still holds two, so the page has more
    // seats than players to show.
    h->room_seats_answer = scene == "room-psx" ? 4 : 2;
    h->kind = scene == "room-psx" ? 1 : 0;
    NpSeatRecord me = fake_np::seat(0, "Ann", true, 0);
    me.host = 1;
    me.is_local = 1;
    fake_np::copy(me.country, sizeof me.country, "US");
    NpSeatRecord bo = fake_np::seat(1, "Bo", scene != "room-psx", 48);
    fake_np::copy(bo.country, sizeof bo.country, "SE");
    fake_np::copy(bo.account_id, sizeof bo.account_id, "acc-bo");
    h->seats = {me, bo};
    // The watcher's seat number and spectator_first are both 8 and have to move together. The
    // count is 2 with one watcher added, so one spectator place stays free.
    if (scene == "room-spectators") {
      h->spectators_on = 1;
      h->spectator_count = 2;
      h->spectator_first = 8;
      NpSeatRecord w = fake_np::seat(8, "Watcher", true, 120);
      w.spectator = 1;
      h->seats.push_back(w);
    }
    h->lobby_chat = {fake_np::chat("Bo", "acc-bo", "hi \xF0\x9F\x91\x8B ready when you are", 1),
                     fake_np::chat("Ann", "acc-ann", "%s%n is just text", 2)};
    // Also by position: the second line is the one sent by Ann, the local seat.
    h->lobby_chat[1].mine = 1;
    h->swap_result_value = scene == "room" ? -1 : 0;
  } else if (scene == "swap") {
    // The view of a guest: Bo is local in seat 1 and Ann hosts from seat 0. swap_name and
    // swap_seat repeat Ann's record and have to agree with it.
    h->in_lobby = true;
    h->room_seats_answer = 2;
    NpSeatRecord me = fake_np::seat(1, "Bo", true, 0);
    me.is_local = 1;
    NpSeatRecord ann = fake_np::seat(0, "Ann", true, 30);
    ann.host = 1;
    h->seats = {ann, me};
    h->swap_pending = true;
    h->swap_name = "Ann";
    h->swap_seat = 0;
  } else if (scene == "hostile") {
    // Records as a broken server might fill them: no NUL anywhere, a ";" in
    // an account id, the largest sequence, a negative countdown, and a
    // launch record that is not settled.
    NpLobbyRecord a{};
    // Each byte becomes 0x41, so a 32-bit number would read 1094795585. The counts and flags set
    // next go back to plain values, which leaves the text arrays as the wild part of the record.
    std::memset(&a, 'A', sizeof a);
    a.players = 1;
    a.seats = 2;
    a.locked = 0;
    a.kind = 0;
    a.latency_ms = -1;
    a.spectators_allowed = 0;
    h->lobbies = {a};
    NpOnlineRecord p{};
    std::memset(&p, 'B', sizeof p);
    fake_np::copy(p.account_id, sizeof p.account_id, "acc;evil");
    p.in_lobby = 0;
    p.is_self = 0;
    h->online = {p};
    NpChatRecord c{};
    std::memset(&c, 'C', sizeof c);
    c.mine = 0;
    c.system = 0;
    c.sequence = 0xFFFFFFFFu;
    h->server_chat = {c};
    h->automatch = 2;
    h->has_offer = true;
    std::memset(&h->offer, 'D', sizeof h->offer);
    h->offer.latency_ms = -7;
    h->offer.seconds_left = -3;
    // has_match and launch_ready announce a match while the record itself is cleared, so code that
    // trusts the flags without reading the record shows up here.
    h->has_match = true;
    h->launch_ready = 1;
    h->match = {};
  } else if (scene == "match-found") {
    h->automatch = 2;
    h->has_offer = true;
    fake_np::copy(h->offer.name, sizeof h->offer.name, "Bo");
    fake_np::copy(h->offer.handle, sizeof h->offer.handle, "bo_races");
    fake_np::copy(h->offer.country, sizeof h->offer.country, "SE");
    fake_np::copy(h->offer.queue, sizeof h->offer.queue, "Ranked 1v1");
    h->offer.latency_ms = 42;
    h->offer.seconds_left = 5;
  } else {
    // An unknown name also drops the host built above, which the unique_ptr frees. A mistyped
    // scene therefore gives null and not the default host, and a caller has to test for it.
    return nullptr;
  }
  return h;
}

}  // namespace netplay_scenes
