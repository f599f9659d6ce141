// The room snapshot taken every frame from the host's seats, and the text
// naming the files a member still has to select.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/netplay/launcher_netplay.h"

namespace {

// Appends to a fixed buffer that must already hold a terminated string. The separator goes in only
// when something is there already, and text that doesn't fit is cut short, still terminated.
template <size_t N>
void append(char (&out)[N], const char* sep, const char* text) {
  const size_t n = std::strlen(out);
  if (n + 1 >= N) return;
  std::snprintf(out + n, N - n, "%s%s", n > 0 ? sep : "", text);
}

// The resources of one package and feature that the provider marks as
// required, in its order.
template <typename Fn>
void each_required(const OstrikLauncherCModProvider* p, const char* pkg, const char* feat, Fn fn) {
  const int n = p->resource_count(p->user_data, pkg, feat);
  for (int i = 0; i < n; ++i) {
    OstrikLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (p->resource_at(p->user_data, pkg, feat, i, &r) == 0) continue;
    // Forces a terminator, so a label that fills its whole array can still be read as a C string.
    r.label[sizeof r.label - 1] = '\0';
    r.id[sizeof r.id - 1] = '\0';
    if (r.required != 0) fn(r);
  }
}

bool has_resources(const OstrikLauncherCModProvider* p) {
  return p != nullptr && p->resource_count != nullptr && p->resource_at != nullptr;
}

}  // namespace

// Reads entries of the form package/feature separated by semicolons and joins the labels of their
// required resources with ", ". Repeated labels appear once, at their first position.
std::string lobby_files_labels(const LauncherModel* model, const char* files_needed) {
  const OstrikLauncherCModProvider* p = model != nullptr ? model->mod_provider : nullptr;
  if (p == nullptr || files_needed == nullptr) return "";
  std::vector<std::string> labels;
  auto add = [&](const std::string& l) {
    for (const std::string& k : labels) {
      if (k == l) return;
    }
    labels.push_back(l);
  };
  std::string all = files_needed;
  size_t at = 0;
  // The bound is inclusive because at moves one past each separator. For "a/x" it goes from 0 to 4
  // and the loop ends; a trailing semicolon gives one last empty entry, which is skipped.
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(at, end - at);
    at = end + 1;
    const size_t slash = entry.find('/');
    if (entry.empty() || slash == std::string::npos) continue;
    const std::string pkg = entry.substr(0, slash), feat = entry.substr(slash + 1);
    bool any = false;
    if (has_resources(p)) {
      each_required(p, pkg.c_str(), feat.c_str(), [&](const OstrikLauncherCModResource& r) {
        add(r.label);
        any = true;
      });
    }
    // With no required resource to name, or no resource callbacks, the feature's own name stands
    // in, so the entry still shows up in the text.
    if (!any) add(feat);
  }
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Rebuilds snap from zero, so a null np leaves it all zero. The zeroing also gives append its
// empty starting strings. The model must not be null when np is given, and its room_seats may be
// updated here.
void np_lobby_snapshot(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np, LobbySnapshot* snap) {
  std::memset(snap, 0, sizeof *snap);
  if (np == nullptr) return;
  void* u = np->user_data;
  snap->is_host = np->is_host != nullptr && np->is_host(u) != 0;
  int seats = np->room_player_seats != nullptr ? np->room_player_seats(u) : 0;
  // A count above 1 is remembered in the model. Otherwise the remembered count is used, and
  // failing that the room maximum.
  if (seats > 1) {
    model->room_seats = seats;
  } else {
    seats = model->room_seats;
    if (seats < 1) seats = launcher_model_netplay_room_max_players(model, model->local_room_active);
  }
  // Clamped to 2 through 8, so 0 becomes 2 and 12 becomes 8; the upper limit matches the slots
  // accepted below.
  snap->player_seats = seats < 2 ? 2 : seats > 8 ? 8 : seats;
  if (np->spectators_enabled != nullptr && np->spectators_enabled(u) != 0) {
    const int n = np->spectator_seat_count != nullptr ? np->spectator_seat_count(u) : 0;
    snap->spectator_seats = n < 0 ? 0 : n > 4 ? 4 : n;
    snap->spectator_base = np->spectator_first_slot != nullptr ? np->spectator_first_slot(u, 0) : 0;
    // A first slot below 1 turns spectator seats off. Base and count must both be settled before
    // the seat loop, which uses them to place spectators.
    if (snap->spectator_base < 1) snap->spectator_seats = 0;
  }
  const int count = np->seat_count != nullptr && np->seat_at != nullptr ? np->seat_count(u) : 0;
  for (int i = 0; i < count && i < 64; ++i) {
    NpSeatRecord rec{};
    if (np->seat_at(u, i, &rec) == 0) continue;
    rec.name[sizeof rec.name - 1] = '\0';
    rec.account_id[sizeof rec.account_id - 1] = '\0';
    rec.country[sizeof rec.country - 1] = '\0';
    rec.files_needed[sizeof rec.files_needed - 1] = '\0';
    const bool occupied = rec.name[0] != '\0';
    if (rec.spectator != 0) {
      // Spectator slots are numbered from the base: with base 8 and 4 seats, slot 10 lands at
      // index 2 and slot 12 is dropped.
      const int k = rec.slot - snap->spectator_base;
      if (k >= 0 && k < snap->spectator_seats) {
        snap->spectators[k] = rec;
        snap->spectator_occupied[k] = occupied;
      }
    } else if (rec.slot >= 0 && rec.slot < 8) {
      // Stored by slot, not by arrival order; a later record for the same slot replaces the
      // earlier one. Slots at or beyond player_seats are kept here but not counted below.
      snap->players[rec.slot] = rec;
      snap->player_occupied[rec.slot] = occupied;
    }
  }
  for (int i = 0; i < snap->player_seats; ++i) {
    if (snap->player_occupied[i] == 0) continue;
    ++snap->occupied_players;
    const NpSeatRecord& s = snap->players[i];
    // The host counts as an occupant but can neither block nor be listed as needing files.
    if (s.host != 0) continue;
    // Covers remote members who have every mod but still lack files. This alone doesn't block: a
    // ready member in this state is only listed, while one who isn't ready enters both lists.
    if (s.mods_known != 0 && s.is_local == 0 && s.mods_missing == 0 && s.files_missing > 0) {
      ++snap->needs_files_count;
      char entry[256];
      std::snprintf(entry, sizeof entry, "%s (%s)", s.name, lobby_files_labels(model, s.files_needed).c_str());
      append(snap->needs_files_text, ", ", entry);
    }
    if (s.ready == 0 || (s.mods_known != 0 && s.mods_missing > 0)) {
      ++snap->blocking_count;
      append(snap->blocking_names, ", ", s.name);
    }
  }
  // From here on it is about this machine's own files: required resources of the active lobby mods
  // that the provider doesn't report as verified.
  const OstrikLauncherCModProvider* p = model->mod_provider;
  if (has_resources(p) && np->lobby_mod_count != nullptr && np->lobby_mod_at != nullptr) {
    std::vector<std::string> missing;
    const int mods = np->lobby_mod_count(u, p);
    for (int i = 0; i < mods; ++i) {
      NpLobbyModRecord mod{};
      if (np->lobby_mod_at(u, i, &mod) == 0 || mod.active == 0) continue;
      mod.package_id[sizeof mod.package_id - 1] = '\0';
      mod.features[sizeof mod.features - 1] = '\0';
      std::string list = mod.features;
      size_t at = 0;
      while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string feat = list.substr(at, end - at);
        at = end + 1;
        if (feat.empty()) continue;
        each_required(p, mod.package_id, feat.c_str(), [&](const OstrikLauncherCModResource& r) {
          if (r.verified != 0) return;
          // Resources sharing a label count once, so the total matches the distinct names rather
          // than the number of resources.
          for (const std::string& k : missing) {
            if (k == r.label) return;
          }
          missing.emplace_back(r.label);
        });
      }
    }
    // Taken from the full list, so it stays right even when the text below is cut short.
    snap->missing_files_count = static_cast<int32_t>(missing.size());
    for (const std::string& l : missing) append(snap->missing_files_text, ", ", l.c_str());
  }
  snap->local_not_ready = launcher_model_can_launch(model) == 0;
  if (snap->player_seats > 3) {
    // When lobby_kind exists its answer is final; lobby_kinds_offered is consulted only in its
    // absence. With three seats or fewer the flag stays false.
    if (np->lobby_kind != nullptr && np->lobby_kind(u) == 1) {
      snap->psx_link = true;
    } else if (np->lobby_kind == nullptr && np->lobby_kinds_offered != nullptr) {
      snap->psx_link = np->lobby_kinds_offered(u) != 0;
    }
  }
}
