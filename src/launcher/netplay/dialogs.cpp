// The netplay dialogs: player name and sign-in, network settings, hosting,
// joining (a locked lobby, a direct address), automatch and the match
// offer, the room's settings, seat swaps, the ROM prompt, the moderation
// list and message reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/window/layout.h"
#include "launcher/window/pickers.h"

// Draws modal popups over one shared LauncherModel: a flag in the model asks for a dialog, the
// fields edit the model in place, and optional callbacks in the netplay table carry the result to
// the network side. Most dialogs run through begin_dialog and end_dialog, which open one when no
// other popup is up and close it once its flag is cleared. The window set and the room set are
// drawn by separate entry points that expect to be called per frame. Failures stay on screen as
// text in the model or in s_host_create_status. This flag records that the host's match settings
// were already loaded into the model.
bool g_lobby_settings_synced = false;
bool np_lobby_rom_dismissed();
void np_set_lobby_rom_dismissed(bool v);
// Returned by reference because the swap dialog both compares against this time and writes a new
// deadline through it.
double& np_swap_decline_until();

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Shared by create_lobby, which writes the failure text, the host dialog, which shows and clears
// it, and np_host_create_status, which hands it to other callers. An empty string means there is
// nothing to report.
char s_host_create_status[160];

// Copies text into a fixed array, with the size taken from the array's type so a bare pointer will
// not compile. Text that is too long is cut and still terminated, and null becomes an empty
// string.
template <size_t N>
void put(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

// The common mechanics: opened while the flag is set, centred when it
// appears, sized to its contents.
bool begin_dialog(bool open, const char* title, float width = 0.0f) {
  // A dialog whose flag is set while another one is up waits its turn:
  // opening it would close the other.
  if (open && (ImGui::IsPopupOpen(title) ||
               !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))) {
    // Runs again on each frame while the flag stays set; ImGui keeps an already open popup of the
    // same title as it is, so this does not restart it.
    ImGui::OpenPopup(title);
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // Without a width the popup takes its size purely from its contents. The size is applied when
  // the popup appears, not on later frames.
  if (width > 0.0f) ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
  // False means nothing may be drawn and end_dialog must not be called, so callers return at once.
  // True can also come when the flag has just been cleared but the popup is still up; that last
  // frame is drawn and end_dialog then closes it.
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Must be reached exactly once after begin_dialog returned true. CloseCurrentPopup acts on the
// popup being drawn, so it has to come before EndPopup.
void end_dialog(bool still_open) {
  if (!still_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The button is submitted even when disabled, so the layout does not shift and a caller can still
// test hovering on it afterwards. A press counts only when enabled.
bool disabled_button(const char* label, ImVec2 size, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button(label, size);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// A missing table or callback reads as 0, which the dialogs treat as signed out. The code here
// acts on 1 as waiting for the browser, 2 as signed in and 3 as a state whose error text is worth
// showing.
int auth_state(const OstrikLauncherCNetplayCallbacks* np) {
  return np != nullptr && np->auth_state != nullptr ? np->auth_state(np->user_data) : 0;
}

// Gives an empty string rather than null, so callers may test the first character directly. The
// text still belongs to the callback and is copied where it has to be kept.
const char* display_name(const OstrikLauncherCNetplayCallbacks* np) {
  if (np == nullptr || np->auth_display_name == nullptr) return "";
  const char* n = np->auth_display_name(np->user_data);
  return n != nullptr ? n : "";
}

// Stricter than state 2 alone: an account whose name is still empty does not count, so code that
// needs a name to show falls back to the locally saved one.
bool signed_in(const OstrikLauncherCNetplayCallbacks* np) { return auth_state(np) == 2 && display_name(np)[0] != '\0'; }

const char* table_url(const OstrikLauncherCNetplayCallbacks* np) {
  const char* url = np != nullptr && np->lobby_url != nullptr ? np->lobby_url(np->user_data) : nullptr;
  return url != nullptr ? url : "";
}

// Edits model->name_edit and saves it by one of two routes: as the local player name for a guest,
// or as the account's display name when signed in. The sign-in block on top appears only if the
// callbacks offer sign-in; the name field below works without it, even with no callback table.
void draw_player_name(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  if (!begin_dialog(model->name_dialog_open != 0, "Player Name")) return;
  const bool offered = np != nullptr && np->auth_state != nullptr && np->sign_in_offered != nullptr &&
                       np->sign_in_offered(np->user_data) != 0;
  // Read once so the whole frame draws one consistent state. A sign-out or sign-in pressed below
  // shows up in these branches on the next frame.
  const int state = auth_state(np);
  const bool account = offered && state == 2;
  if (offered) {
    if (state == 2) {
      ImGui::TextColored(v4(t.dim), "Signed in as");
      ImGui::SameLine(0.0f, 6.0f);
      char shown[128];
      emoji_display(display_name(np)[0] != '\0' ? display_name(np) : "Signed in", shown, sizeof shown);
      ImGui::TextColored(v4(t.ok), "%s", shown);
      const char* handle = np->auth_handle != nullptr ? np->auth_handle(np->user_data) : nullptr;
      if (handle != nullptr && handle[0] != '\0') {
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextColored(v4(t.dim), "@%s", handle);
      }
      if (ImGui::Button("Sign out", ImVec2(120, 0))) {
        if (np->sign_out != nullptr) np->sign_out(np->user_data);
        model->name_error[0] = '\0';
      }
    } else if (state == 1) {
      ImGui::TextColored(v4(t.link), "Waiting for Discord\xE2\x80\xA6");
      np_text_wrapped(t.dim, 360, "Finish signing in on the page that opened in your browser, then come back here.");
    } else {
      np_text_wrapped(t.dim, 360,
              "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play as a "
              "guest.");
      if (ImGui::Button("Sign in with Discord", ImVec2(200, 0)) && np->begin_sign_in != nullptr) {
        // A nonzero result means the sign-in did not start. The reason goes to name_error, which
        // is shown under the name field, with a fixed sentence when the callback has no text of
        // its own.
        if (np->begin_sign_in(np->user_data) != 0) {
          const char* e = np->auth_error != nullptr ? np->auth_error(np->user_data) : nullptr;
          put(model->name_error, e != nullptr && e[0] != '\0' ? e : "Could not start the sign-in.");
        } else {
          model->name_error[0] = '\0';
        }
      }
      const char* e = state == 3 && np->auth_error != nullptr ? np->auth_error(np->user_data) : nullptr;
      if (e != nullptr && e[0] != '\0') np_text_wrapped(t.warn, 360, e);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
  }
  ImGui::TextColored(v4(t.dim), "%s", account ? "Display name (other players see this)" : "Player name");
  ImGui::SetNextItemWidth(320);
  // With EnterReturnsTrue the result is true on Enter rather than on each keystroke, so edits have
  // to be detected separately through IsItemEdited.
  bool save = ImGui::InputText("##player_name", model->name_edit, sizeof model->name_edit,
                               ImGuiInputTextFlags_EnterReturnsTrue);
  // Typing clears the old error at once, so a refusal is not left standing beside a name that has
  // since changed.
  if (ImGui::IsItemEdited()) {
    model->name_error[0] = '\0';
  } else if (model->name_error[0] != '\0') {
    np_text_wrapped(t.warn, 320, model->name_error);
  }
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    // Puts back the name in force, because the field edits name_edit directly and the rejected
    // text would otherwise greet the next opening. With no account name and no saved name there is
    // nothing to go back to, so the asked mark is cleared and the launcher is moved to view 0.
    if (signed_in(np)) {
      put(model->name_edit, display_name(np));
    } else {
      put(model->name_edit, model->settings.player_name);
      if (model->settings.player_name[0] == '\0') {
        model->name_dialog_asked = 0;
        launcher_model_set_view(model, 0);
      }
    }
    model->name_dialog_open = 0;
    model->name_error[0] = '\0';
  }
  ImGui::SameLine();
  // disabled_button stands first in the expression on purpose: with the Enter test first,
  // short-circuiting would skip drawing the button on the frame Enter is pressed. Enter on an
  // empty field is ignored, just like the greyed button.
  save = disabled_button("Save", ImVec2(120, 0), model->name_edit[0] != '\0') || (save && model->name_edit[0] != '\0');
  if (save) {
    void* u = np != nullptr ? np->user_data : nullptr;
    const char* refused = "That name can't be used. Please pick another one.";
    // Checked before either route, so a refused name reaches neither the settings nor the account.
    // The dialog stays open with the error under the field.
    if (np != nullptr && np->name_rejected != nullptr && np->name_rejected(u, model->name_edit) != 0) {
      put(model->name_error, refused);
    } else if (!account) {
      // Built before player_name is overwritten, since it must match the lobby name made from the
      // old one. With Ann changed to Bob, a lobby called "Ann's Lobby" or an empty one becomes
      // "Bob's Lobby", while "Friday games" is left alone.
      char old_default[96];
      std::snprintf(old_default, sizeof old_default, "%s's Lobby", model->settings.player_name);
      const bool default_lobby = model->lobby_name[0] == '\0' || std::strcmp(model->lobby_name, old_default) == 0;
      put(model->settings.player_name, model->name_edit);
      if (default_lobby) {
        std::snprintf(model->lobby_name, sizeof model->lobby_name, "%s's Lobby",
                      signed_in(np) ? display_name(np) : model->settings.player_name);
      }
      if (np != nullptr && np->set_player_name != nullptr) np->set_player_name(u, model->name_edit);
      model->name_dialog_open = 0;
      // np cannot be null here, because account requires the sign-in callbacks to exist. The
      // account is asked first and set_player_name follows only if it did not refuse, so the two
      // names do not drift apart after a refusal. The saved guest name is not touched on this
      // route.
      model->name_error[0] = '\0';
    } else if (np->set_account_name != nullptr && np->set_account_name(u, model->name_edit) != 0) {
      put(model->name_error, refused);
    } else {
      if (np->set_player_name != nullptr) np->set_player_name(u, model->name_edit);
      model->name_dialog_open = 0;
      model->name_error[0] = '\0';
    }
  }
  end_dialog(model->name_dialog_open != 0);
}

// The URL is edited straight in model->lobby_url and takes effect only through Save. Cancel
// therefore has to copy the table's current URL back over the edited text.
void draw_network_settings(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  if (!begin_dialog(model->network_dialog_open != 0, "Network Settings", 520)) return;
  ImGui::TextColored(v4(t.dim), "Lobby server URL");
  ImGui::SetNextItemWidth(440);
  bool save = ImGui::InputText("##lobby_server_url", model->lobby_url, sizeof model->lobby_url,
                               ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    put(model->lobby_url, table_url(np));
    model->network_dialog_open = 0;
  }
  ImGui::SameLine();
  save = disabled_button("Save", ImVec2(120, 0), model->lobby_url[0] != '\0') || (save && model->lobby_url[0] != '\0');
  if (save && np != nullptr) {
    // The new URL is handed over before the settings are saved and the list is requested, so the
    // reconnect comes after the change. Without a callback table Save does nothing and the dialog
    // stays open.
    if (np->set_lobby_url != nullptr) np->set_lobby_url(np->user_data, model->lobby_url);
    np_save_network_settings(model);
    np_connect_and_list(model);
    model->network_dialog_open = 0;
  }
  end_dialog(model->network_dialog_open != 0);
}

// Validates, settles the port, pushes the match settings and then asks the callback to create the
// room. The caller must pass a non-null np. Each early return leaves the host dialog open; a
// refused name is reported in host_lobby_error, while disc, port and creation failures go to
// s_host_create_status.
void create_lobby(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np) {
  void* u = np->user_data;
  const int lan_max = launcher_model_netplay_room_max_players(model, model->host_lan_room);
  if (np->name_rejected != nullptr && model->lobby_name[0] != '\0' && np->name_rejected(u, model->lobby_name) != 0) {
    put(model->host_lobby_error, "That lobby name can't be used. Please rename the lobby.");
    return;
  }
  // Repeated here although the dialog greys its button for the same reason, because
  // np_create_lobby can arrive without going through that button.
  if (launcher_model_netplay_disc_ok(model) == 0) {
    put(s_host_create_status, model->netplay_disc_note[0] != '\0' ? model->netplay_disc_note
                                                                  : "Disc TOC not valid for netplay.");
    return;
  }
  if (np->create_lobby == nullptr) return;
  const bool lan = model->host_lan_room != 0;
  // Only a room listed on the server needs the connection; a LAN room goes ahead without
  // contacting it.
  if (!lan) np_connect_and_list(model);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s",
                model->public_address_text[0] != '\0' ? model->public_address_text : "127.0.0.1",
                model->lobby_port_text[0] != '\0' ? model->lobby_port_text : "7777");
  const int p = launcher_endpoint_port(endpoint);
  if (!lan) {
    // An online room may move to another port. If 7777 is asked for and the search returns 7779,
    // the endpoint is rewritten to end in :7779 and the port field follows after success. A
    // negative result, or a port that cannot be written into the endpoint, stops the creation.
    const int q = launcher_udp_find_free_port(p, 32);
    if (q < 0 || (q != p && launcher_endpoint_set_port(endpoint, sizeof endpoint, q) != 0)) {
      std::snprintf(s_host_create_status, sizeof s_host_create_status, "No free UDP port near %s. Try again.",
                    model->lobby_port_text);
      return;
    }
  } else if (!launcher_udp_port_available(p)) {
    std::snprintf(s_host_create_status, sizeof s_host_create_status,
                  "Port %s is already in use. Choose a different port for this LAN lobby.", model->lobby_port_text);
    return;
  }
  const char* name = model->lobby_name[0] != '\0' ? model->lobby_name : "Netplay Lobby";
  // The upper limit is applied before the lower one, so the result is at least 2 even if the model
  // reports a smaller maximum. A request for 6 where the model allows 2 becomes 2; where it allows
  // 10, the cap is 8 and 6 stays.
  const int cap = lan_max < 8 ? lan_max : 8;
  if (model->room_max_players > cap) model->room_max_players = cap;
  if (model->room_max_players < 2) model->room_max_players = 2;
  // Rollback, prediction and delay are handed over before the room is created, so they are already
  // in place when create_lobby runs.
  if (np->set_rollback != nullptr) np->set_rollback(u, model->rollback_enabled);
  if (np->set_input_prediction != nullptr) np->set_input_prediction(u, model->input_prediction);
  if (np->set_input_delay != nullptr) np->set_input_delay(u, model->input_delay);
  const int r = np->create_lobby(u, name, endpoint, model->host_password, &model->settings, lan ? 1 : 0,
                                 model->room_max_players);
  // The port was probed above but can be taken by another program before the room binds it, so
  // this result gets the same wording as the probe's own failure for each room type.
  if (r == -4) {
    std::snprintf(s_host_create_status, sizeof s_host_create_status,
                  lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                      : "No free UDP port near %s. Try again.",
                  model->lobby_port_text);
    return;
  }
  if (r != 0) {
    put(s_host_create_status, "Could not create lobby.");
    return;
  }
  const char* colon = std::strrchr(endpoint, ':');
  put(model->lobby_port_text, colon != nullptr ? colon + 1 : "");
  // Kept as address:port because the lobby settings dialog splits this text again to show the two
  // parts.
  put(model->joined_lobby_title, endpoint);
  put(model->preferred_ip, model->public_address_text);
  np_save_network_settings(model);
  model->room_seats = model->room_max_players;
  s_host_create_status[0] = '\0';
  // An online room also counts as local when the server connection is not up, or when there is no
  // callback to ask. Later code uses this flag to choose between showing the server and showing
  // the LAN address.
  model->local_room_active =
      lan || !(np->is_connected != nullptr && np->is_connected(u) != 0) ? 1 : 0;
  model->host_dialog_open = 0;
}

}  // namespace

// Creates a lobby from whatever the model currently holds, without needing the dialog on screen.
// It does nothing when there is no callback table; the outcome is read from the model and
// np_host_create_status.
void np_create_lobby(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np != nullptr) create_lobby(model, np);
}

const char* np_host_create_status() { return s_host_create_status; }

// Accepts 1 to 65535 in plain digits, with no sign or spaces. The five-character limit keeps the
// value small enough for atoi, so "70000" gets as far as the range test and fails there, and "0"
// fails it too. Leading zeros pass: "00080" reads as 80.
bool np_port_text_valid(const char* text) {
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > 5) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  const int v = std::atoi(text);
  return v >= 1 && v <= 65535;
}

// The address field doubles as a status display, so its two placeholder words must be told apart
// from a real address. The text is not otherwise checked for being a valid address.
bool np_host_address_usable(const char* text) {
  return text != nullptr && text[0] != '\0' && std::strcmp(text, "Unavailable") != 0 &&
         std::strcmp(text, "Detecting...") != 0;
}

// Collects the room's name, size, address, port and password in the model and passes them to
// create_lobby. The limits are worked out again on each frame, so a change of lobby type or LAN
// mode corrects the player count before it is shown.
void np_draw_host_dialog(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  // Clears an old failure once the dialog is fully gone, so it does not reappear at the next
  // opening. Requiring the popup to be closed as well keeps the text during the closing frame.
  if (model->host_dialog_open == 0 && !ImGui::IsPopupOpen("Host Lobby")) s_host_create_status[0] = '\0';
  if (!begin_dialog(model->host_dialog_open != 0, "Host Lobby", 520)) return;
  void* u = np != nullptr ? np->user_data : nullptr;
  ImGui::TextColored(v4(t.dim), "Lobby name");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", model->lobby_name, sizeof model->lobby_name);
  if (ImGui::IsItemEdited()) {
    model->host_lobby_error[0] = '\0';
  } else if (model->host_lobby_error[0] != '\0') {
    np_text_wrapped(t.warn, 430, model->host_lobby_error);
  }
  ImGui::Spacing();
  // Non-null once the lobby type has fixed the player count. It then both disables the count
  // selector and serves as the explanation beside it.
  const char* lock = nullptr;
  if (np != nullptr && np->lobby_kinds_offered != nullptr && np->lobby_kinds_offered(u) != 0) {
    int kind = np->lobby_kind != nullptr ? np->lobby_kind(u) : 0;
    ImGui::TextColored(v4(t.dim), "Lobby Type");
    ImGui::SetNextItemWidth(220);
    const char* kinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players", "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
    if (ImGui::BeginCombo("##host_lobby_kind", kinds[kind == 1 ? 1 : 0])) {
      for (int k = 0; k < 2; ++k) {
        if (ImGui::Selectable(kinds[k], kind == k) && np->set_lobby_kind != nullptr) np->set_lobby_kind(u, k);
      }
      ImGui::EndCombo();
    }
    // Asked again after the selector, so a choice made this frame already decides the player count
    // below rather than one frame later. Any kind other than 1 gives 2 players.
    kind = np->lobby_kind != nullptr ? np->lobby_kind(u) : 0;
    if (kind == 1) {
      ImGui::SameLine();
      ImGui::TextColored(v4(t.dim), "P1/P2 on console A, P3/P4 on console B");
      model->room_max_players = 4;
      lock = "(set by lobby type)";
    } else {
      model->room_max_players = 2;
      lock = "(one console seats 2)";
    }
    ImGui::Spacing();
  }
  // L is the limit for the room as currently configured, O the limit for an online room, and U the
  // limit the selector offers, held to 8. If L is 10 the list runs from 2 to 8; if L is 2 the
  // selector is disabled.
  const int L = launcher_model_netplay_room_max_players(model, model->host_lan_room);
  const int O = launcher_model_netplay_room_max_players(model, 0);
  const int U = L < 8 ? L : 8;
  // Applied after the lobby type has set its count, so a type asking for 4 is still cut to the
  // game's limit. Zero, negative and leftover values below 3 all end up as 2.
  if (model->room_max_players > U) model->room_max_players = U;
  if (model->room_max_players < 3) model->room_max_players = 2;
  ImGui::TextColored(v4(t.dim), "Max Players");
  const bool combo_off = lock != nullptr || L < 3;
  ImGui::SetNextItemWidth(140);
  if (combo_off) ImGui::BeginDisabled();
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", model->room_max_players);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= U; ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == model->room_max_players)) {
        model->room_max_players = n;
        if (np != nullptr && np->set_room_max_players != nullptr) {
          // The callback's answer also decides rollback for the new size: zero turns it off, a
          // positive value turns it on, and a negative one leaves the current choice alone.
          const int r = np->set_room_max_players(u, n);
          if (r >= 0) model->rollback_enabled = r != 0 ? 1 : 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  if (combo_off) ImGui::EndDisabled();
  // Shown only when hosting online would allow more players than this LAN room and the lobby type
  // is not what fixed the count; otherwise the hint would point at the wrong cause.
  if (model->host_lan_room != 0 && U < O && lock == nullptr) {
    ImGui::SameLine();
    ImGui::TextColored(v4(t.dim), "(LAN / Direct IP rooms are %d-player)", U);
    ImGui::TextColored(v4(t.dim), "Host online for up to %d players.", O);
  } else if (combo_off) {
    ImGui::SameLine();
    ImGui::TextColored(v4(t.dim), "%s", lock != nullptr ? lock : "(this game is 2-player)");
  }
  // Needs both the getter and the setter, and is left out for LAN rooms. The box shows the
  // callback's own value, so nothing about it is stored in the model.
  if (np != nullptr && np->spectators_allowed != nullptr && np->set_spectators_allowed != nullptr &&
      model->host_lan_room == 0) {
    ImGui::Spacing();
    bool allow = np->spectators_allowed(u) != 0;
    if (ImGui::Checkbox("Allow Spectators", &allow)) np->set_spectators_allowed(u, allow ? 1 : 0);
    ImGui::SameLine();
    ImGui::TextColored(v4(t.dim), "up to %d, on top of the players", 4);
  }
  ImGui::Spacing();
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(v4(t.dim), "Advertised IP Address");
    ImGui::TableSetColumnIndex(1);
    ImGui::TextColored(v4(t.dim), "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With fewer than two known addresses there is nothing to choose, so the field is a read-only
    // text that can still be selected and copied.
    if (model->host_ip_count < 2) {
      ImGui::InputText("##host_ip", model->public_address_text, sizeof model->public_address_text,
                       ImGuiInputTextFlags_ReadOnly);
    } else {
      // Finds the list entry for the address in use. When none matches, entry 0 serves as the
      // preview.
      int current = 0;
      for (int i = 0; i < model->host_ip_count; ++i) {
        if (std::strcmp(model->host_ips[i].address, model->public_address_text) == 0) {
          current = i;
          break;
        }
      }
      auto item_text = [&](int i, char (&out)[144]) {
        const LauncherHostAddress& a = model->host_ips[i];
        if (a.label[0] != '\0') {
          std::snprintf(out, sizeof out, "%s (%s)", a.label, a.address);
        } else {
          std::snprintf(out, sizeof out, "%s", a.address);
        }
      };
      char shown[144];
      item_text(current, shown);
      if (ImGui::BeginCombo("##host_ip", shown)) {
        for (int i = 0; i < model->host_ip_count; ++i) {
          char text[144];
          item_text(i, text);
          // Two adapters can produce the same visible text, so the index keeps their ImGui ids
          // apart.
          ImGui::PushID(i);
          if (ImGui::Selectable(text, i == current)) {
            const std::string address = model->host_ips[i].address;
            put(model->public_address_text, address.c_str());
            // The pick is stored as the preferred address too and saved right away, so it does not
            // depend on the lobby being created.
            put(model->preferred_ip, address.c_str());
            np_save_network_settings(model);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", model->lobby_port_text, sizeof model->lobby_port_text,
                     ImGuiInputTextFlags_CharsDecimal);
    // Saves when the field is left after a change rather than on each keystroke, so half-typed
    // ports are not written out.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(model);
    ImGui::EndTable();
  }
  ImGui::Spacing();
  ImGui::TextColored(v4(t.dim), "Password (optional)");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", model->host_password, sizeof model->host_password,
                   ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    s_host_create_status[0] = '\0';
    model->host_dialog_open = 0;
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(model) != 0;
  // The same three conditions gate the button whatever the room type. A port such as "0", a
  // "Detecting..." address or an unaccepted disc keeps it grey.
  const bool enabled = np_port_text_valid(model->lobby_port_text) &&
                       np_host_address_usable(model->public_address_text) && disc_ok;
  if (disabled_button("Create Lobby", ImVec2(150, 0), enabled) && np != nullptr) create_lobby(model, np);
  // Must directly follow the button, since the test refers to the last item drawn. The flag is
  // needed because a disabled item otherwise reports no hovering, and the disabled case is the one
  // that needs explaining.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", model->netplay_disc_note[0] != '\0' ? model->netplay_disc_note
                                                                : "Mount the supported .cue dump for netplay.");
  }
  if (s_host_create_status[0] != '\0') ImGui::TextColored(v4(t.warn), "%s", s_host_create_status);
  end_dialog(model->host_dialog_open != 0);
}

namespace {

void joined(LauncherModel* model, const NpLobbyRecord& lobby, const char* identifier) {
  const bool lan = std::strncmp(identifier, "lan:", 4) == 0;
  model->local_room_active = lan ? 1 : 0;
  put(model->joined_lobby_title, lan ? identifier + 4 : "");
  model->room_seats = lobby.seats >= 2 ? lobby.seats : launcher_model_netplay_room_max_players(model, lan ? 1 : 0);
  model->lobby_status[0] = '\0';
}

// Joins the lobby selected in the list with the typed password. A failure is written to
// lobby_status and leaves the dialog open, so the password can be corrected and tried again.
void draw_join_lobby(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  if (!begin_dialog(model->join_dialog_open != 0, "Join Lobby")) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("Password", model->join_password, sizeof model->join_password, ImGuiInputTextFlags_Password);
  if (model->lobby_status[0] != '\0') ImGui::TextColored(v4(t.warn), "%s", model->lobby_status);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) model->join_dialog_open = 0;
  ImGui::SameLine();
  if (ImGui::Button("Join", ImVec2(120, 0)) && np != nullptr && np->join_lobby != nullptr && np->lobby_at != nullptr) {
    NpLobbyRecord lobby{};
    char bind[64];
    // The record is fetched by index at the moment of the press, not when the dialog opened,
    // because the list can change in between. A result of 0 means that row no longer exists.
    if (np->lobby_at(np->user_data, model->lobby_selected, &lobby) == 0) {
      put(model->lobby_status, "Selected lobby is no longer available.");
    } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      put(model->lobby_status, "No free UDP port near 7778. Try again.");
    } else {
      lobby.endpoint[sizeof lobby.endpoint - 1] = '\0';
      const int r = np->join_lobby(np->user_data, &lobby, model->join_password, bind);
      // The results -3 and -2 have their own messages, and any other nonzero value gets the
      // general one. Zero is the only success.
      if (r == -3) {
        put(model->lobby_status, "No LAN/Direct IP lobby at that address.");
      } else if (r == -2) {
        put(model->lobby_status, "Incorrect password.");
      } else if (r != 0) {
        put(model->lobby_status, "Could not join lobby.");
      } else {
        joined(model, lobby, lobby.endpoint);
        model->join_dialog_open = 0;
      }
    }
  }
  end_dialog(model->join_dialog_open != 0);
}

// Joins a host by typed address instead of by a list row. It builds a record that holds nothing
// but the endpoint and sends it through the same join callback as the list does.
void draw_join_direct(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  if (!begin_dialog(model->join_direct_open != 0, "Join Direct")) return;
  np_text_wrapped(t.text, 520,
          "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
          "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting "
          "room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host "
          "PC. Online (Tessk) lobbies: join from the server list instead.");
  ImGui::Spacing();
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Host IP", model->direct_ip_text, sizeof model->direct_ip_text);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("Port", model->direct_port_text, sizeof model->direct_port_text, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Password (optional)", model->join_password, sizeof model->join_password,
                   ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  if (model->lobby_status[0] != '\0') ImGui::TextColored(v4(t.warn), "%s", model->lobby_status);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) model->join_direct_open = 0;
  ImGui::SameLine();
  const bool enabled = model->direct_ip_text[0] != '\0' && np_port_text_valid(model->direct_port_text);
  if (disabled_button("Join Direct", ImVec2(140, 0), enabled) && np != nullptr && np->join_lobby != nullptr) {
    NpLobbyRecord lobby{};
    std::snprintf(lobby.endpoint, sizeof lobby.endpoint, "lan:%.40s:%.8s",
                  model->direct_ip_text[0] != '\0' ? model->direct_ip_text : "127.0.0.1",
                  model->direct_port_text[0] != '\0' ? model->direct_port_text : "7777");
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      put(model->lobby_status, "No free UDP port near 7778. Try again.");
    } else {
      const int r = np->join_lobby(np->user_data, &lobby, model->join_password, bind);
      if (r == -3) {
        put(model->lobby_status,
            "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
            "firewall allows the game port.");
      } else if (r == -2) {
        put(model->lobby_status, "Incorrect password.");
      } else if (r != 0) {
        put(model->lobby_status, "Could not join (lobby full, already started, or game/version mismatch).");
      } else {
        model->local_room_active = 1;
        // Skips the four characters of "lan:", leaving address:port in the form the lobby settings
        // dialog splits.
        put(model->joined_lobby_title, lobby.endpoint + 4);
        // The hand-built record carries no seat count, so the model's LAN limit stands in for it.
        model->room_seats = launcher_model_netplay_room_max_players(model, 1);
        model->lobby_status[0] = '\0';
        model->join_direct_open = 0;
      }
    }
  }
  end_dialog(model->join_direct_open != 0);
}

// Lists the queues the callbacks report and joins the one pressed. np must not be null;
// np_draw_window_dialogs checks that before calling.
void draw_automatch(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  if (!begin_dialog(model->automatch_dialog_open != 0, "Automatch")) return;
  void* u = np->user_data;
  np_text_wrapped(t.text, 420,
          "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
          "queueing here, so neither side can change them once a pair is found.");
  ImGui::Spacing();
  const int n = np->automatch_queue_count != nullptr ? np->automatch_queue_count(u) : 0;
  if (n >= 1 && np->automatch_queue_at != nullptr) {
    for (int i = 0; i < n; ++i) {
      NpQueueRecord q{};
      if (np->automatch_queue_at(u, i, &q) == 0) continue;
      // The text fields were filled by a callback, so their last bytes are forced to zero before
      // they are used as strings.
      q.id[sizeof q.id - 1] = q.label[sizeof q.label - 1] = '\0';
      q.description[sizeof q.description - 1] = q.release[sizeof q.release - 1] = '\0';
      ImGui::PushID(i);
      char label[128];
      // The part after ## is not displayed. A queue without a label shows its id instead, so the
      // button is not blank.
      std::snprintf(label, sizeof label, "%s##queue", q.label[0] != '\0' ? q.label : q.id);
      if (ImGui::Button(label, ImVec2(280, 34))) {
        // Zero means the queue was joined. Either way the dialog closes, so a refusal is left in
        // lobby_status, with the callback's reason if it gives one.
        if (np->automatch_join == nullptr || np->automatch_join(u, q.id) != 0) {
          const char* why = np->automatch_error != nullptr ? np->automatch_error(u) : nullptr;
          put(model->lobby_status, why != nullptr && why[0] != '\0' ? why : "Could not join the automatch queue.");
        } else {
          model->lobby_status[0] = '\0';
        }
        model->automatch_dialog_open = 0;
      }
      if (q.description[0] != '\0') ImGui::TextColored(v4(t.dim), "%s", q.description);
      if (q.release[0] != '\0') ImGui::TextColored(v4(t.dim), "Release %s", q.release);
      ImGui::Spacing();
      ImGui::PopID();
    }
  } else {
    ImGui::TextColored(v4(t.dim), "This server has no automatch queues.");
  }
  if (ImGui::Button("Cancel", ImVec2(120, 0))) model->automatch_dialog_open = 0;
  end_dialog(model->automatch_dialog_open != 0);
}

// Driven by the automatch state rather than by a dialog flag in the model: 2 is an offer waiting
// for this player's answer, 3 is the wait for the other side. np must not be null.
void draw_match_found(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  void* u = np->user_data;
  const int state = np->automatch_state != nullptr ? np->automatch_state(u) : 0;
  const bool pending = state == 2 || state == 3;
  bool open_now = false;
  // Turns a lasting state into a single open request. On later frames begin_dialog receives false
  // and keeps drawing the popup because it is already open. The mark is cleared when the state
  // leaves 2 and 3, so the next match opens it again.
  if (pending && model->match_found_shown == 0) {
    model->match_found_shown = 1;
    open_now = true;
  } else if (!pending) {
    model->match_found_shown = 0;
  }
  if (!begin_dialog(open_now, "Match found")) return;
  NpOpponentRecord o{};
  // Details may be missing while the state already says a match is pending; the dialog then shows
  // a general line but still offers the answer buttons.
  const bool offer = np->match_offer != nullptr && np->match_offer(u, &o) != 0;
  if (offer) {
    o.name[sizeof o.name - 1] = o.handle[sizeof o.handle - 1] = o.queue[sizeof o.queue - 1] = '\0';
    o.country[sizeof o.country - 1] = '\0';
    np_draw_country_flag(t, o.country);
    char shown[96];
    emoji_display(o.name[0] != '\0' ? o.name : "Opponent", shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (o.handle[0] != '\0') {
      ImGui::SameLine();
      ImGui::TextColored(v4(t.dim), "@%s", o.handle);
    }
    ImGui::Spacing();
    if (o.queue[0] != '\0') ImGui::TextColored(v4(t.dim), "Queue: %s", o.queue);
    // A negative value stands for a latency that is not known, so it must not be printed as a
    // number.
    if (o.latency_ms < 0) {
      ImGui::TextColored(v4(t.dim), "Estimated latency: unknown");
    } else {
      ImGui::TextColored(v4(t.dim), "Estimated latency: ~%d ms", o.latency_ms);
    }
    ImGui::Spacing();
    if (state == 2) {
      // Held at 0 so a late update does not show a negative count. The warning colour covers the
      // last seconds, from 5 down to 0.
      const int left = o.seconds_left < 0 ? 0 : o.seconds_left;
      ImGui::TextColored(v4(left < 6 ? t.warn : t.text), "Auto-declines in %ds", left);
    }
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
    ImGui::Spacing();
  }
  if (state == 2) {
    ImGui::Spacing();
    // Answering does not close the popup from here. The callback's state decides: 3 switches to
    // the waiting text, and anything other than 2 or 3 closes it.
    if (ImGui::Button("Accept", ImVec2(140, 34)) && np->answer_match_offer != nullptr) np->answer_match_offer(u, 1);
    ImGui::SameLine();
    if (ImGui::Button("Decline", ImVec2(140, 34)) && np->answer_match_offer != nullptr) np->answer_match_offer(u, 0);
    ImGui::TextColored(v4(t.dim), "Declining or letting this lapse puts you on a short queue cooldown.");
  } else if (state == 3) {
    ImGui::TextColored(v4(t.link), "Waiting for %s to accept...",
                       offer && o.name[0] != '\0' ? o.name : "the other player");
    ImGui::Spacing();
    ImGui::TextColored(v4(t.dim), "If they decline you go back to the front of the queue, not the back.");
  }
  // Ties the popup's life to the state, so an offer that lapses or is declined elsewhere
  // disappears without a button press.
  end_dialog(pending);
}

// Shows the moderation list straight from its store with no copy in the model, so it works without
// the netplay callbacks.
void draw_moderation_dialog(LauncherModel* model, const LauncherTheme& t) {
  if (!begin_dialog(model->moderation_dialog_open != 0, "Ignored & Blocked", 520)) return;
  if (ostrik_moderation_count() < 1) {
    ImGui::TextUnformatted("Nobody is ignored or blocked.");
    ImGui::TextColored(v4(t.dim), "Right-click a player's name to add one.");
  } else {
    ImGui::TextColored(v4(t.dim), "Names are only labels -- the list follows the account, so renaming does not escape it.");
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableHeadersRow();
      for (int i = 0; i < ostrik_moderation_count(); ++i) {
        char id[40], label[64];
        int level = 0;
        // Entries that cannot be read are skipped before PushID, which keeps the id stack
        // balanced.
        if (!ostrik_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        char shown[128];
        emoji_display(label[0] != '\0' ? label : "(unknown)", shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableSetColumnIndex(1);
        if (level == 2) {
          ImGui::TextColored(v4(t.warn), "Blocked");
        } else {
          ImGui::TextColored(v4(t.dim), "Ignored");
        }
        ImGui::TableSetColumnIndex(2);
        const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
        ImGui::PopID();
        // Setting level 0 takes the entry off the list, so the indexes may no longer match and the
        // loop stops; the rest is drawn next frame. The copies in id and label make the call
        // independent of the list's own storage. PopID has to run before this break.
        if (remove) {
          ostrik_moderation_set(id, label, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(120, 0))) model->moderation_dialog_open = 0;
  end_dialog(model->moderation_dialog_open != 0);
}

// Pairs the text shown in the selector with the code sent in the report, so the wording can change
// without altering what the server receives.
struct Reason {
  const char* label;
  const char* code;
};
// report_reason is an index into this table, and the dialog's range check and loop use the same
// count of 7. All three have to change together when a reason is added.
constexpr Reason kReasons[7] = {{"Harassment", "harassment"},     {"Hate speech", "hate_speech"},
                                {"Threats", "threats"},           {"Sexual content", "sexual_content"},
                                {"Spam", "spam"},                 {"Cheating claim", "cheating_claim"},
                                {"Something else", "other"}};

}  // namespace

// Sends a chosen reason and an optional note for the message named by report_message_id. The
// message text itself is not passed along, only its id.
void np_draw_report_dialog(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (!begin_dialog(model->report_dialog_open != 0, "Report Message", 520)) return;
  ImGui::TextColored(v4(t.dim), "Reporting a message from");
  ImGui::SameLine(0.0f, 5.0f);
  char sender[128];
  emoji_display(model->report_sender, sender, sizeof sender);
  ImGui::TextUnformatted(sender);
  ImGui::Spacing();
  // Must come before the table is indexed below; anything outside 0 to 6 falls back to the first
  // reason.
  if (model->report_reason >= 7 || model->report_reason < 0) model->report_reason = 0;
  ImGui::TextColored(v4(t.dim), "Reason");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", kReasons[model->report_reason].label)) {
    for (int i = 0; i < 7; ++i) {
      if (ImGui::Selectable(kReasons[i].label, i == model->report_reason)) model->report_reason = i;
    }
    ImGui::EndCombo();
  }
  ImGui::Spacing();
  ImGui::TextColored(v4(t.dim), "Anything to add (optional)");
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", model->report_note,
                           sizeof model->report_note);
  ImGui::Spacing();
  np_text_wrapped(t.dim, 460,
          "The server already has the message and records its own copy, along with a little of the conversation "
          "around it. Nothing is sent from here except the reason and your note.");
  if (model->report_error[0] != '\0') {
    ImGui::Spacing();
    ImGui::TextColored(v4(t.warn), "%s", model->report_error);
  }
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) model->report_dialog_open = 0;
  ImGui::SameLine();
  // A report needs a message id as well as the callback. np is only used after a press, which this
  // condition allows only when np is not null.
  const bool can = np != nullptr && np->report_message != nullptr && model->report_message_id[0] != '\0';
  if (disabled_button("Send Report", ImVec2(150, 0), can)) {
    // The callback takes a list of ids and its length; this dialog reports a single one.
    const char* ids[1] = {model->report_message_id};
    // On failure the dialog stays open with the reason and note intact, so the same report can be
    // sent again. Success closes it and moves the confirmation to lobby_status, since this popup
    // will be gone.
    if (np->report_message(np->user_data, ids, 1, kReasons[model->report_reason].code, model->report_note) != 0) {
      put(model->report_error, "Could not send the report. Are you still connected?");
    } else {
      model->report_dialog_open = 0;
      put(model->lobby_status, "Report sent to the moderation queue.");
    }
  }
  end_dialog(model->report_dialog_open != 0);
}

// The order matters when several flags are set at once: the first dialog to open makes the later
// ones wait, so the player name comes before hosting or joining. The two automatch dialogs use np
// without checking it, which is why they sit behind the null test.
void np_draw_window_dialogs(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  draw_player_name(model, t, np);
  draw_network_settings(model, t, np);
  np_draw_host_dialog(model, t);
  draw_join_lobby(model, t, np);
  draw_join_direct(model, t, np);
  if (np != nullptr) {
    draw_automatch(model, t, np);
    draw_match_found(model, t, np);
  }
  draw_moderation_dialog(model, t);
  np_draw_report_dialog(model, t);
}

// The room's own dialogs -----------------------------------------------------

namespace {

// Loads the match settings from the callbacks into the model. A missing callback leaves the
// model's value, and the limits are applied afterwards in both cases: a delay of 30 becomes 20 and
// a prediction of 0 becomes 2. np must not be null.
void sync_settings(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np) {
  void* u = np->user_data;
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  if (np->input_delay != nullptr) model->input_delay = np->input_delay(u);
  model->input_delay = clamp(model->input_delay, 2, 20);
  if (np->input_prediction != nullptr) model->input_prediction = np->input_prediction(u);
  model->input_prediction = clamp(model->input_prediction, 2, 16);
  if (np->rollback_enabled != nullptr) model->rollback_enabled = np->rollback_enabled(u) != 0 ? 1 : 0;
  if (model->local_room_active == 0) {
    if (np->room_flag_a != nullptr) np->room_flag_a(u);
    if (np->room_flag_b != nullptr) np->room_flag_b(u);
  }
}

// Places a small square button on the same line whose press does nothing; it exists to be hovered.
// The id carries a part after ## so that several "?" buttons in one window stay distinct.
void help_button(const char* id, const char* text) {
  ImGui::SameLine();
  ImGui::Button(id, ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
  if (ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// Shows the room's address details and the match settings, which only the host can change. It does
// the opening work itself instead of using begin_dialog because it passes ImGui a flag for the
// title bar's close box, but it follows the same rule of waiting while another popup is up and
// still ends through end_dialog.
void draw_lobby_settings(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np,
                         bool is_host) {
  if (model->lobby_settings_open != 0 &&
      (ImGui::IsPopupOpen("Lobby Settings") ||
       !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))) {
    ImGui::OpenPopup("Lobby Settings");
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
  bool open = model->lobby_settings_open != 0;
  if (!ImGui::BeginPopupModal("Lobby Settings", &open, 0)) {
    model->lobby_settings_open = open ? 1 : 0;
    return;
  }
  // The close box clears only the local variable, so it is carried over to the model here;
  // end_dialog then closes the popup at the end of this frame.
  if (!open) model->lobby_settings_open = 0;
  void* u = np->user_data;
  ImGui::TextColored(v4(t.link), "ROOM");
  ImGui::Spacing();
  if (model->local_room_active == 0) {
    const char* url = table_url(np);
    // Prefers the URL in use, then the text in the model, then plain words, so the field is not
    // empty.
    const char* server = url[0] != '\0' ? url : model->lobby_url[0] != '\0' ? model->lobby_url : "lobby server";
    ImGui::TextColored(v4(t.dim), "Lobby Server");
    np_copyable_readonly_input("##lobby_server", server, -1.0f, t);
    // Nonzero means the buffer was filled. The section is left out when there is no relay text,
    // rather than showing an empty heading.
    if (np->match_relay_text != nullptr &&
        np->match_relay_text(u, model->match_relay_text, sizeof model->match_relay_text) != 0 &&
        model->match_relay_text[0] != '\0') {
      model->match_relay_text[sizeof model->match_relay_text - 1] = '\0';
      ImGui::Spacing();
      ImGui::TextColored(v4(t.dim), "Match Relay");
      np_text_wrapped(t.text, ImGui::GetContentRegionAvail().x, model->match_relay_text);
    }
  } else {
    char address[64] = {}, port[16] = "7777";
    const char* colon = std::strrchr(model->joined_lobby_title, ':');
    if (colon != nullptr) {
      std::snprintf(address, sizeof address, "%.*s", static_cast<int>(colon - model->joined_lobby_title),
                    model->joined_lobby_title);
      put(port, colon + 1);
    } else {
      put(address, model->joined_lobby_title);
    }
    if (model->public_ip_queried == 0) {
      // Marked before asking, so a failed lookup is not repeated on each frame. The result, or
      // "Unavailable", then stays in public_ip_text for as long as the mark is set.
      model->public_ip_queried = 1;
      char ip[64] = {};
      // The comma expression terminates the buffer before its first character is tested, and it
      // runs only after the callback reported success.
      if (np->public_ip != nullptr && np->public_ip(u, ip, sizeof ip) != 0 && (ip[63] = '\0', ip[0] != '\0')) {
        put(model->public_ip_text, ip);
      } else {
        put(model->public_ip_text, "Unavailable");
      }
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(v4(t.dim), "LAN IP Address");
    ImGui::SameLine(avail - 96.0f);
    ImGui::TextColored(v4(t.dim), "Port");
    np_copyable_readonly_input("##lobby_ip", address, avail - 96.0f - 8.0f, t);
    ImGui::SameLine();
    np_copyable_readonly_input("##lobby_port", port, 96.0f, t);
    ImGui::Spacing();
    ImGui::TextColored(v4(t.dim), "Public IP Address");
    np_copyable_readonly_input("##lobby_public_ip", model->public_ip_text, avail - ImGui::GetFrameHeight() - 8.0f, t);
    help_button("?##public_ip_help",
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote "
                "friends Join Direct with your Public IP and that Port.\n3. Players on your local network can keep "
                "using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave "
                "the lobby open while they connect.");
  }
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::TextColored(v4(t.link), "MATCH SETTINGS");
  if (!is_host) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextColored(v4(t.dim), " (set by the host)");
  }
  ImGui::Spacing();
  // A guest reloads on each frame and so follows what the callbacks currently report. The host
  // loads once, until the flag is cleared again, because the model then holds the host's own edits
  // and passes them on through the setters.
  if (!is_host || !g_lobby_settings_synced) {
    sync_settings(model, np);
    g_lobby_settings_synced = true;
  }
  // Covers all the match controls down to the matching EndDisabled, so a guest can read the values
  // but not change them. Further disabled sections may nest inside it.
  if (!is_host) ImGui::BeginDisabled();
  if (np->connection_type_count != nullptr && np->connection_type_at != nullptr && np->connection_type != nullptr &&
      np->connection_type_count(u) >= 1) {
    const int n = np->connection_type_count(u);
    const int current = np->connection_type(u);
    // Stays in place when the current id matches none of the listed types, so the mismatch is
    // visible instead of a wrong label being shown.
    const char* preview = "Unsupported connection type";
    // Holds a copy of the label, since connection_type_at is called again before the preview is
    // drawn and its returned text need not outlast the next call.
    static char preview_buf[128];
    for (int i = 0; i < n; ++i) {
      int id = -1;
      const char* label = np->connection_type_at(u, i, &id);
      if (id == current && label != nullptr) {
        put(preview_buf, label);
        preview = preview_buf;
      }
    }
    if (ImGui::BeginCombo("Connection type", preview)) {
      for (int i = 0; i < n; ++i) {
        int id = -1;
        const char* label = np->connection_type_at(u, i, &id);
        ImGui::PushID(i);
        if (ImGui::Selectable(label != nullptr ? label : "?", id == current) && np->set_connection_type != nullptr) {
          np->set_connection_type(u, id);
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  ImGui::TextColored(v4(t.dim), "(frames)");
  bool manual = model->manual_input_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) model->manual_input_delay = manual ? 1 : 0;
  if (ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::SetTooltip("%s", "Off (default): at match start the host sets input delay from the highest peer latency "
                            "in the lobby.\n\nOn: use the frame value to the right for every player.");
  }
  ImGui::SameLine();
  // Draws a number field that keeps its value within lo and hi and reports it through the optional
  // setter. Typing 25 into a field limited to 2 to 20 stores and sends 20. The value is limited
  // and sent once more when the field is left, so the last word is a valid number.
  auto int_field = [&](const char* id, int32_t& value, int lo, int hi, void (*set)(void*, int), bool on) {
    if (!on) ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(140);
    int v = value;
    if (ImGui::InputInt(id, &v, 1, 1)) {
      value = v < lo ? lo : v > hi ? hi : v;
      if (set != nullptr) set(u, value);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      value = value < lo ? lo : value > hi ? hi : value;
      if (set != nullptr) set(u, value);
    }
    if (!on) ImGui::EndDisabled();
  };
  // Usable only with the manual box ticked. The box itself is kept in the model alone; ticking it
  // calls no setter.
  int_field("##lobby_input_delay", model->input_delay, 2, 20, np->set_input_delay, manual);
  // The literals are split around the byte escapes because a hex escape takes in all hex digits
  // that follow it. Written as one piece, the digits 59 after \xA7 would become part of the
  // escape.
  help_button("?##input_delay_help",
              "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
              "peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
              "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, 200+ \xE2\x86\x92 10.\nForced TURN "
              "floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto "
              "D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max "
              "20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.");
  ImGui::Spacing();
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  ImGui::TextColored(v4(t.dim), "(frames)");
  // Held in a local so that BeginDisabled and EndDisabled below test the same value and stay
  // paired. Prediction has no use without rollback, so the checkbox, field and help button are all
  // greyed.
  const bool rollback = model->rollback_enabled != 0;
  if (!rollback) ImGui::BeginDisabled();
  bool manual_p = model->manual_input_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) model->manual_input_prediction = manual_p ? 1 : 0;
  if (ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::SetTooltip("%s", "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                            "use the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
  }
  ImGui::SameLine();
  int_field("##lobby_input_prediction", model->input_prediction, 2, 16, np->set_input_prediction, manual_p);
  help_button("?##input_prediction_help",
              "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
              "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
              "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer "
              "freezes until the buffer refills; sustained freezes raise delay.");
  if (!rollback) ImGui::EndDisabled();
  ImGui::Spacing();
  if (launcher_model_multitap_analog_available(model) != 0) {
    // The callback's value wins over the saved setting when there is one. A change is written to
    // both, so the box agrees with the setting whichever source is read.
    bool analog = np->multitap_analog != nullptr ? np->multitap_analog(u) != 0 : model->settings.multitap_analog != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
      model->settings.multitap_analog = analog ? 1 : 0;
      if (np->set_multitap_analog != nullptr) np->set_multitap_analog(u, analog ? 1 : 0);
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                        "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                        "launch.");
    }
    ImGui::Spacing();
  }
  if (!is_host) ImGui::EndDisabled();
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(120, 0))) model->lobby_settings_open = 0;
  end_dialog(model->lobby_settings_open != 0);
}

// Shows another player's request to trade seats and returns the answer through answer_swap, 1 for
// yes and 0 for no. When the request goes away by itself, pending turns false and the open popup
// is closed.
void draw_swap_request(const OstrikLauncherCNetplayCallbacks* np, const LobbySnapshot& snap) {
  void* u = np->user_data;
  char name[64] = {};
  int seat = -1;
  const bool pending = np->swap_request != nullptr && np->swap_request(u, name, sizeof name, &seat) != 0;
  name[sizeof name - 1] = '\0';
  double& decline_until = np_swap_decline_until();
  // After a refusal, further requests are declined without a popup until the deadline passes, so a
  // repeated request cannot keep interrupting the player.
  if (pending && ImGui::GetTime() < decline_until) {
    if (np->answer_swap != nullptr) np->answer_swap(u, 0);
    return;
  }
  if (!begin_dialog(pending, "Swap seats?")) return;
  bool still = pending;
  ImGui::Text("%s wants to swap seats with you.", name[0] != '\0' ? name : "Another player");
  if (seat >= 0) {
    // Seats are counted from 0 in one range, with the spectator seats starting at spectator_base.
    // With a base of 8 and 4 spectator seats, seat 9 gives k = 1 and is shown as S2, while seat 1
    // is shown as P2.
    const int k = seat - snap.spectator_base;
    if (snap.spectator_seats > 0 && k >= 0 && k < snap.spectator_seats) {
      ImGui::TextDisabled("They are watching from S%d; you would move there and they would take your seat.", k + 1);
    } else {
      ImGui::TextDisabled("They are in P%d; you would move there.", seat + 1);
    }
  }
  ImGui::Spacing();
  if (ImGui::Button("Swap", ImVec2(120, 0))) {
    if (np->answer_swap != nullptr) np->answer_swap(u, 1);
    still = false;
  }
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
    if (np->answer_swap != nullptr) np->answer_swap(u, 0);
    // ImGui time is in seconds, so requests are turned down for the next half minute. Accepting
    // sets no such deadline.
    decline_until = ImGui::GetTime() + 30.0;
    still = false;
  }
  end_dialog(still);
}

// Asks for the game file while the local player is marked not ready. It closes by itself once that
// changes.
void draw_rom_needed(LauncherModel* model, const LauncherTheme& t, const LobbySnapshot& snap) {
  const bool need = snap.local_not_ready;
  // Forgets an earlier "Later" as soon as the player is ready, so a new need for the file brings
  // the prompt back.
  if (!need) np_set_lobby_rom_dismissed(false);
  // The built-in browser the button may open is a popup of its own.
  const bool open = need && !np_lobby_rom_dismissed() && !g_picker.open;
  if (!begin_dialog(open, "Game ROM needed")) return;
  bool still = open;
  // Title and noun are both optional in the model, so neutral words fill the sentences that use
  // them.
  const char* title = model->title != nullptr && model->title[0] != '\0' ? model->title : "this game";
  const char* noun = model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
  char text[512];
  std::snprintf(text, sizeof text,
                "Every player runs the match from their own copy of %s. Select your %s so the match can start.", title,
                noun);
  np_text_wrapped(t.text, 520, text);
  // A file that is already selected while the player is still not ready was not accepted, so it is
  // named here instead of the prompt simply repeating itself.
  if (model->rom_selected != 0 && model->rom_display_name[0] != '\0') {
    ImGui::Spacing();
    char line[320];
    std::snprintf(line, sizeof line, "%s is not a recognized copy of %s.", model->rom_display_name, title);
    ImGui::TextColored(v4(t.warn), "%s", line);
  }
  ImGui::Spacing();
  char label[64];
  std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
  // Leaves the dismissed mark alone, so the prompt can return if the player leaves the file
  // browser without a usable choice.
  if (ImGui::Button(label, ImVec2(180, 0))) lobby_pick_game_rom(model);
  ImGui::SameLine();
  if (ImGui::Button("Later", ImVec2(120, 0))) {
    // Both lines are needed: the mark keeps the prompt from opening again on the next frame, and
    // still closes the popup that is showing now.
    np_set_lobby_rom_dismissed(true);
    still = false;
  }
  end_dialog(still);
}

}  // namespace

// The three dialogs use np or the room snapshot, and the first two call through np unchecked, so
// nothing is drawn without a table. As in the window set, the earlier ones take precedence when
// more than one wants to open.
void np_draw_room_dialogs(LauncherModel* model, const LauncherTheme& t, const LobbySnapshot& snap) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  draw_lobby_settings(model, t, np, snap.is_host);
  draw_swap_request(np, snap);
  draw_rom_needed(model, t, snap);
}
