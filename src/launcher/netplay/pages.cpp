// The netplay pages: the mode choice, sign-in, the lobby list with the
// players online and the server chat, and the lobby room with its seats,
// notes and chat; and the footers of the list and the room.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/window/layout.h"
#include "launcher/window/widgets.h"

namespace {

// Builds the pages afresh on each frame from the launcher model and a table of host callbacks that
// may be missing or partly filled. A page first pumps the host, then reads its state, then draws,
// and clicks write back to the model or call the host. Pages hand over to one another through
// launcher_model_set_view, and text for the player travels in lobby_status. The file statics hold
// what must outlast a frame: the start times of sign-in waits, the end of a swap refusal and a
// dismissed notice.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// np_draw_lobby_list recognises this status by its first ten characters, "Connecting", so the text
// must keep that start.
constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";
constexpr const char* kOnlineSignIn =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
constexpr const char* kChecking = "Checking your saved sign-in\xE2\x80\xA6";

// ImGui time at which the saved sign-in check was first seen running on the mode page; 0 means no
// check is being timed.
double s_quiet_signin_since = 0.0;
// The same kind of start time for the sign-in page's wait on the browser, with 0 again for not
// waiting.
double s_signin_waiting_since = 0.0;
// ImGui time until which seat requests are declined; the room page shows the seconds left.
double s_swap_decline_until = 0.0;
bool s_lobby_rom_dismissed = false;

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The pages treat 1 as in progress, 2 as signed in and 3 as failed. A missing table or callback
// reads as 0, so callers need no null check of their own.
int auth_state(const OstrikLauncherCNetplayCallbacks* np) {
  return np != nullptr && np->auth_state != nullptr ? np->auth_state(np->user_data) : 0;
}

// Needs the callbacks for the state and for starting as well as the host's own yes, since an offer
// without them could not be carried out.
bool sign_in_offered(const OstrikLauncherCNetplayCallbacks* np) {
  return np != nullptr && np->auth_state != nullptr && np->begin_sign_in != nullptr && np->sign_in_offered != nullptr &&
         np->sign_in_offered(np->user_data) != 0;
}

// The signed-in display name, or null.
const char* signed_in_name(const OstrikLauncherCNetplayCallbacks* np) {
  if (auth_state(np) != 2 || np->auth_display_name == nullptr) return nullptr;
  const char* n = np->auth_display_name(np->user_data);
  return n != nullptr && n[0] != '\0' ? n : nullptr;
}

// With fewer than two regions there is nothing to choose and nothing is drawn. A stored index
// outside the list shows an empty preview and stays as it is until the player picks an entry.
void region_choice(LauncherModel* model) {
  if (model->netplay_regions == nullptr || model->netplay_region_count < 2) return;
  // A reference, so a pick below goes straight into the settings.
  int& index = model->settings.netplay_region;
  const char* preview = index >= 0 && index < model->netplay_region_count ? model->netplay_regions[index] : "";
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Your display##netplay_view", preview)) {
    for (int i = 0; i < model->netplay_region_count; ++i) {
      // The row number as id keeps two regions with the same name apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(model->netplay_regions[i], i == index)) index = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
  ImGui::Spacing();
}

void pump(const OstrikLauncherCNetplayCallbacks* np) {
  if (np != nullptr && np->pump != nullptr) np->pump(np->user_data);
}

// Sets the mode and the status before changing the view, so the list page starts with the
// connecting text, which it clears once the host reports a connection.
void go_online(LauncherModel* model) {
  model->netplay_mode = 2;
  model->lobby_room_open = 0;
  std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", kConnecting);
  launcher_model_set_view(model, 3);
}

// The word for the game's media in button labels, with "ROM" when the model gives none.
const char* noun_of(const LauncherModel* m) {
  return m->media_noun != nullptr && m->media_noun[0] != '\0' ? m->media_noun : "ROM";
}

}  // namespace

// Draws the two mode cards side by side and a line on the sign-in state beneath them. The LAN card
// leads straight to the list; the online card depends on whether the server offers sign-in and how
// far that has got.
void np_draw_mode_page(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  region_choice(model);
  pump(np);
  ImGui::TextColored(v4(t.link), "NETPLAY");
  ImGui::Spacing();
  np_text_wrapped(t.dim, std::min(ImGui::GetContentRegionAvail().x, 760.0f),
          "How do you want to play? You can change this any time by coming back here.");
  gap(18);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Two cards and the 24 between them must fit. At 800 available each is (800 - 30) / 2 = 385
  // wide, which makes 794 in total; above 900 they stop growing at 420.
  const float width = avail > 900 ? 420.0f : (avail - 30.0f) / 2.0f;
  // Kept because np_mode_card leaves the cursor below the card; the second card and the line
  // beneath are placed from this point.
  const ImVec2 first = ImGui::GetCursorPos();
  if (np_mode_card(t, "lan", "LAN / Direct IP",
                   "Play with someone on your network, or connect straight to an address they give you. No account, "
                   "no lobby server.",
                   width, false)) {
    // Mode 1 is the LAN mode that the list page and its footer test for. The status is cleared so
    // that text from an earlier online visit does not carry over.
    model->netplay_mode = 1;
    model->lobby_room_open = 0;
    model->lobby_status[0] = '\0';
    launcher_model_set_view(model, 3);
  }
  ImGui::SetCursorPos(ImVec2(first.x + width + 24.0f, first.y));
  const bool offered = sign_in_offered(np);
  const int state = auth_state(np);
  const double now = ImGui::GetTime();
  bool checking = false, enabled = true;
  const char* text = nullptr;
  if (offered && state == 1) {
    // Notes the time once, on the first frame of the check. As 0 means unset, a clock still at 0
    // is stored as a tiny positive number instead.
    if (s_quiet_signin_since == 0.0) s_quiet_signin_since = now > 0.0 ? now : 1e-6;
    checking = true;
    // The card is held back for the first five seconds, so a saved sign-in can finish by itself.
    // After that it can be clicked even though the check still runs.
    if (now - s_quiet_signin_since <= 5.0) {
      text = kChecking;
      enabled = false;
    } else {
      text = kOnlineSignIn;
    }
  } else {
    // Forgets the start time once the check ends, so a later check gets its full five seconds.
    s_quiet_signin_since = 0.0;
    text = offered ? kOnlineSignIn
                   : "Find players on the lobby server. This server does not offer sign-in, so you will play as a "
                     "guest.";
  }
  if (np_mode_card(t, "online", "Online Netplay", text, width, true, enabled)) {
    // Without an offer the player goes online at once as a guest. With one, the state is read
    // again at the click, and anyone not yet signed in goes to view 9 first.
    if (offered && auth_state(np) != 2) {
      launcher_model_set_view(model, 9);
    } else {
      go_online(model);
    }
  }
  // The cards are 150 high, so this line starts 40 below them.
  ImGui::SetCursorPos(ImVec2(first.x, first.y + 190.0f));
  if (offered && state == 2) {
    ImGui::TextColored(v4(t.dim), "Signed in as");
    ImGui::SameLine(0.0f, 6.0f);
    char shown[128];
    const char* name = np->auth_display_name != nullptr ? np->auth_display_name(np->user_data) : nullptr;
    emoji_display(name != nullptr ? name : "", shown, sizeof shown);
    ImGui::TextColored(v4(t.ok), "%s", shown);
  } else if (checking) {
    ImGui::TextColored(v4(t.dim), "%s",
                       now - s_quiet_signin_since <= 5.0
                           ? kChecking
                           : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.");
  } else if (offered && state == 3) {
    const char* err = np->auth_error != nullptr ? np->auth_error(np->user_data) : nullptr;
    char line[320];
    const bool has = err != nullptr && err[0] != '\0';
    // The dash and the reason appear together or not at all, so a failure without a reason reads
    // just "Not signed in".
    std::snprintf(line, sizeof line, "Not signed in%s%s", has ? " \xE2\x80\x94 " : "", has ? err : "");
    np_text_wrapped(t.warn, 760, line);
  }
}

// Offers the Discord sign-in, waits for it to finish in the browser and moves on by itself. No
// click is needed for the last step: the state is checked at the top of each draw.
void np_draw_sign_in(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np != nullptr) {
    pump(np);
    // Runs after the pump, so a sign-in that this pump completes leaves the page on the same
    // frame.
    if (auth_state(np) == 2) return go_online(model);
  }
  ImGui::TextColored(v4(t.link), "SIGN IN");
  ImGui::Spacing();
  np_text_wrapped(t.text, 640,
          "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
          "any other that uses it.");
  ImGui::Spacing();
  np_text_wrapped(t.dim, 640,
          "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick those "
          "to play without signing in.");
  gap(16);
  const int state = auth_state(np);
  if (state != 1) {
    s_signin_waiting_since = 0.0;
    // The button comes first in the condition, so it is drawn even without a host table; the null
    // checks apply just to the click.
    if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && np != nullptr && np->begin_sign_in != nullptr) {
      np->begin_sign_in(np->user_data);
    }
    // The reason is asked for in the failed state alone, so an old one does not show before a new
    // attempt.
    const char* err = state == 3 && np->auth_error != nullptr ? np->auth_error(np->user_data) : nullptr;
    if (err != nullptr && err[0] != '\0') {
      ImGui::Spacing();
      np_text_wrapped(t.warn, 640, err);
    }
  } else {
    const double now = ImGui::GetTime();
    // The same start time scheme as on the mode page, with a tiny value in place of 0.
    if (s_signin_waiting_since == 0.0) s_signin_waiting_since = now > 0.0 ? now : 1e-6;
    ImGui::TextColored(v4(t.link), "Waiting for Discord\xE2\x80\xA6");
    np_text_wrapped(t.dim, 640,
            "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
    // A retry is offered after ten seconds, for a browser that did not open or a page that was
    // closed.
    if (now - s_signin_waiting_since > 10.0) {
      ImGui::Spacing();
      ImGui::TextColored(v4(t.dim), "Still waiting. If the browser never opened, or you closed the page, start again:");
      ImGui::Spacing();
      if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
        // Restarts the wait, which hides the retry button for another ten seconds. np needs no
        // check on this branch, because auth_state returns 1 only with a table present.
        s_signin_waiting_since = now;
        if (np->begin_sign_in != nullptr) np->begin_sign_in(np->user_data);
      }
    }
  }
  gap(20);
  if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(model, 8);
}

namespace {

// Lists the other players and the local one with where they are. The caller must have checked
// online_count and online_at, which are called here without a test.
void draw_online_players(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  ImGui::TextColored(v4(t.link), "PLAYERS ONLINE");
  ImGui::SameLine();
  // The host's own count, taken before blocked players are filtered out below, so it can be higher
  // than the number of rows.
  const int n = np->online_count(np->user_data);
  ImGui::TextColored(v4(t.dim), "%d", n);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
  ImGui::Spacing();
  if (n <= 0) {
    ImGui::TextColored(v4(t.dim), "Nobody else is online for this game.");
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_ScrollY)) {
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    // The shown rows first (failed and blocked ones are skipped), then only
    // those in view are drawn.
    static std::vector<NpOnlineRecord> rows;
    // The vector is static to keep its memory between frames, and the rows are collected anew on
    // each draw. Filtering has to come before clipping, as the clipper must know the final row
    // count.
    rows.clear();
    for (int i = 0; i < n; ++i) {
      NpOnlineRecord rec{};
      if (np->online_at(np->user_data, i, &rec) == 0) continue;
      // Ends the text fields by force, so a host that fills one to its last byte cannot make later
      // reads run past it.
      rec.name[sizeof rec.name - 1] = '\0';
      rec.account_id[sizeof rec.account_id - 1] = '\0';
      rec.lobby_name[sizeof rec.lobby_name - 1] = '\0';
      rec.country[sizeof rec.country - 1] = '\0';
      // The player's own row stays even if their id is on the block list.
      if (rec.is_self == 0 && ostrik_moderation_is_blocked(rec.account_id)) continue;
      rows.push_back(rec);
    }
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(rows.size()));
    while (clip.Step()) {
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const NpOnlineRecord& rec = rows[static_cast<size_t>(i)];
      ImGui::PushID(i);
      // The clipper works out which rows are in view from one common height, so rows share this
      // minimum.
      ImGui::TableNextRow(0, 26.0f);
      ImGui::TableSetColumnIndex(0);
      np_draw_country_flag(t, rec.country);
      char shown[96];
      emoji_display(rec.name[0] != '\0' ? rec.name : "Player", shown, sizeof shown);
      if (rec.is_self != 0) {
        ImGui::TextColored(v4(t.link), "%s", shown);
        ImGui::SameLine(0.0f, 4.0f);
        ImGui::TextColored(v4(t.dim), "(you)");
      } else {
        ImGui::TextUnformatted(shown);
        np_player_menu(model, t, rec.account_id, rec.name, nullptr);
        // Blocked players were dropped above, so what is left to mark here is level 1.
        if (ostrik_moderation_is_ignored(rec.account_id)) {
          ImGui::SameLine(0.0f, 4.0f);
          ImGui::TextColored(v4(t.dim), "(ignored)");
        }
      }
      ImGui::TableSetColumnIndex(1);
      if (rec.in_lobby != 0) {
        if (rec.hosting != 0) {
          ImGui::TextColored(v4(t.ok), "Hosting");
        } else {
          ImGui::TextUnformatted("In lobby");
        }
        // The hover test refers to the word drawn just before, "Hosting" or "In lobby", so nothing
        // may be drawn in between.
        if (rec.lobby_name[0] != '\0' && ImGui::IsItemHovered()) {
          char lobby[128];
          emoji_display(rec.lobby_name, lobby, sizeof lobby);
          ImGui::SetTooltip("%s", lobby);
        }
      } else {
        ImGui::TextColored(v4(t.dim), "Browsing");
      }
      ImGui::PopID();
    }
    }
    ImGui::EndTable();
  }
  // Outside the table's condition: the style was pushed before BeginTable and must be popped even
  // when the table is not shown.
  ImGui::PopStyleVar();
}

// Draws the lobby table, one 32 high row per lobby. Each row is a selectable across all columns
// with the texts and the Join button laid over it, so a click anywhere selects, a double click
// joins, and the button joins with one click.
void draw_lobby_rows(LauncherModel* model, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80.0f);
    // Keeps the header row in place while the lobbies scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableHeadersRow();
    const int n = np->lobby_count != nullptr ? np->lobby_count(np->user_data) : 0;
    const float line = ImGui::GetTextLineHeight();
    // The offset that centres one line of text in a row: with text 16 high it is (32 - 16) / 2 =
    // 8.
    const float centre = (32.0f - line) / 2.0f;
    if (n < 1 || np->lobby_at == nullptr) {
      ImGui::TableNextRow(0, 32.0f);
      ImGui::TableSetColumnIndex(0);
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre);
      ImGui::TextUnformatted("No lobbies yet - host one.");
    } else {
      // Asked once per draw and used for every Join button below.
      const bool disc_ok = launcher_model_netplay_disc_ok(model) != 0;
      // Only the rows in view are fetched and drawn; a record the host
      // cannot give leaves its row empty, so every row keeps its height.
      ImGuiListClipper clip;
      clip.Begin(n);
      while (clip.Step()) {
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        NpLobbyRecord rec{};
        // The widgets in each row share the same labels, so the row number keeps their ids apart.
        // The early exit below must pop it as well.
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 32.0f);
        if (np->lobby_at(np->user_data, i, &rec) == 0) {
          ImGui::PopID();
          continue;
        }
        rec.name[sizeof rec.name - 1] = '\0';
        rec.country[sizeof rec.country - 1] = '\0';
        ImGui::TableSetColumnIndex(0);
        // Taken before the selectable moves the cursor; each cell sets its height from this value.
        const float top = ImGui::GetCursorPosY();
        // Overlap must be allowed, or the selectable, which covers the whole row, would take the
        // clicks meant for the Join button.
        if (ImGui::Selectable("##lobby_row", model->lobby_selected == i,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                  ImGuiSelectableFlags_AllowDoubleClick,
                              ImVec2(0, 32.0f))) {
          // The selection is stored first because np_join_selected is given just the model and no
          // row. The old status goes too, so that what is shown next belongs to this attempt.
          model->lobby_selected = i;
          model->lobby_status[0] = '\0';
          if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(model);
        }
        // Goes back onto the selectable's line with no spacing, so the name is drawn over it.
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorPosY(top + centre);
        np_draw_country_flag(t, rec.country);
        char name[160];
        emoji_display(rec.name[0] != '\0' ? rec.name : "Unnamed lobby", name, sizeof name);
        const char* tag = rec.kind == 1 ? (rec.locked != 0 ? "  [PSX-Link] [locked]" : "  [PSX-Link]")
                                        : (rec.locked != 0 ? "  [locked]" : "");
        ImGui::Text("%s%s", name, tag);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetCursorPosY(top + centre);
        ImGui::Text("%d/%d", rec.players, rec.seats);
        ImGui::TableSetColumnIndex(2);
        ImGui::SetCursorPosY(top + centre);
        // A lobby that allows spectators but has no places for them shows "No" as well.
        if (rec.spectators_allowed != 0 && rec.spectator_max >= 1) {
          ImGui::Text("%d/%d", rec.spectators, rec.spectator_max);
        } else {
          ImGui::TextColored(v4(t.dim), "No");
        }
        ImGui::TableSetColumnIndex(3);
        ImGui::SetCursorPosY(top + centre);
        // Below 0 the latency is unknown and shows as a dash; an estimate is dimmed and marked
        // with "~".
        if (rec.latency_ms < 0) {
          ImGui::TextColored(v4(t.dim), "\xE2\x80\x94");
        } else if (rec.latency_estimated != 0) {
          ImGui::TextColored(v4(t.dim), "~%d ms", rec.latency_ms);
        } else {
          ImGui::Text("%d ms", rec.latency_ms);
        }
        ImGui::TableSetColumnIndex(4);
        ImGui::SetCursorPosY(top + 4.0f);
        // Centres the 64 wide button in what its column has left: with 80 available it moves 8 to
        // the right.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64.0f) / 2.0f);
        // Vertical padding fitted to a button 24 high: with text 16 high it is 4 above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (24.0f - line) / 2.0f));
        if (!disc_ok) ImGui::BeginDisabled();
        if (ImGui::Button("Join", ImVec2(64, 24))) {
          model->lobby_selected = i;
          model->lobby_status[0] = '\0';
          np_join_selected(model);
        }
        if (!disc_ok) ImGui::EndDisabled();
        ImGui::PopStyleVar();
        ImGui::PopID();
      }
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// The fields are filled by position, so the order must stay user data, send, count, read.
// lobby_chat does the same for the room.
ChatPanelIo server_chat(const OstrikLauncherCNetplayCallbacks* np) {
  return ChatPanelIo{np->user_data, np->server_chat_send, np->server_chat_count, np->server_chat_at};
}

ChatPanelIo lobby_chat(const OstrikLauncherCNetplayCallbacks* np) {
  return ChatPanelIo{np->user_data, np->lobby_chat_send, np->lobby_chat_count, np->lobby_chat_at};
}

}  // namespace

// Draws the list page: lobbies on the left, players online on the right if there is room, and the
// server chat below. Before drawing it may ask for a name, refreshes the list, pumps the host and
// starts a match that is ready, so the drawing sees the state after those steps.
void np_draw_lobby_list(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  void* u = np->user_data;
  region_choice(model);
  np_open_once(model);
  // Asks for a name when there is neither a signed-in nor a stored one. name_dialog_asked makes
  // this happen once, so a player who closes the dialog is not asked again on the next frame.
  if (signed_in_name(np) == nullptr && model->settings.player_name[0] == '\0' && model->name_dialog_open == 0 &&
      model->name_dialog_asked == 0) {
    model->name_dialog_asked = 1;
    std::snprintf(model->name_edit, sizeof model->name_edit, "%s", model->settings.player_name);
    model->name_error[0] = '\0';
    model->name_dialog_open = 1;
  }
  if (model->lobby_room_open == 0) np_refresh_lobby_list(model);
  pump(np);
  np_ingest_last_error(model, np);
  // A match can become ready during the pump just above, so this is checked on each draw and not
  // just after a click.
  if (np->launch_ready != nullptr && np->launch_ready(u) != 0) np_try_launch(model);
  const bool connected = np->is_connected != nullptr && np->is_connected(u) != 0;
  // Counts an existing connection as connecting too, so "not connecting" below means there is
  // neither a connection nor an attempt.
  const bool connecting = connected || (np->is_connecting != nullptr && np->is_connecting(u) != 0);
  const bool says_connecting = std::strncmp(model->lobby_status, "Connecting", 10) == 0;
  // Removes just the connecting text; an error or other notice stays to be read.
  if (connected && says_connecting) {
    model->lobby_status[0] = '\0';
  } else if (!connecting && model->lobby_room_open != 0 && says_connecting) {
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", "Could not reach lobby server.");
  }
  const bool online = model->netplay_mode != 1;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The player column takes 300 plus a gap of 20, so at the limit of 880 the lobbies still have
  // 560.
  const bool players = online && np->online_count != nullptr && np->online_at != nullptr && avail.x >= 880.0f;
  const float lobby_w = players ? avail.x - 300.0f - 20.0f : avail.x;
  // The chat needs all three callbacks and a live connection, and LAN mode has none.
  const bool chat = online && np->server_chat_send != nullptr && np->server_chat_count != nullptr &&
                    np->server_chat_at != nullptr && connected;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float chat_gap = std::max(2.0f * spacing, 10.0f);
  // With 600 available and an item spacing of 8, chat_gap is 16 and the lobbies get 600 - 230 - 16
  // - 2 = 352. At 430 or less they take half instead. Without chat the 0 makes col_h the whole
  // height.
  const float lobby_h = chat && avail.y > 430.0f ? avail.y - 230.0f - chat_gap - 2.0f : (chat ? avail.y * 0.5f : 0.0f);
  const float col_h = lobby_h > 0.0f ? lobby_h : avail.y;
  // A clear child background lets the page show through the panels; it is popped after the last of
  // them.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("netplay_lobbies", ImVec2(lobby_w, col_h), false);
  ImGui::TextColored(v4(t.link), "LOBBIES");
  if (model->lobby_status[0] != '\0') ImGui::TextColored(v4(t.warn), "%s", model->lobby_status);
  ImGui::Spacing();
  np_push_blocks(model);
  // Tells the host the mode on each draw, so a change of mode reaches it without a separate step:
  // 2 for online, 1 for LAN.
  if (np->set_lan_mode != nullptr) np->set_lan_mode(u, online ? 2 : 1);
  draw_lobby_rows(model, t, np);
  ImGui::EndChild();
  if (players) {
    ImGui::SameLine(0.0f, 20.0f);
    ImGui::BeginChild("netplay_online", ImVec2(300.0f, col_h), false);
    draw_online_players(model, t, np);
    ImGui::EndChild();
  }
  if (chat) {
    // ImGui adds its item spacing both above and below this filler, so those two are taken off to
    // leave exactly chat_gap. With a spacing of 4 the gap is 10 and the filler 2: 4 + 2 + 4.
    ImGui::Dummy(ImVec2(0, chat_gap - 2.0f * spacing));
    ImGui::BeginChild("netplay_server_chat", ImVec2(lobby_w, 230.0f), false);
    draw_chat_panel(model, t, server_chat(np), "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                    "are here.",
                    "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                    model->server_chat_input, sizeof model->server_chat_input, &model->server_chat_seen,
                    &model->server_chat_refocus);
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

namespace {

// Prepares the host dialog, or says why it cannot open. The disc is checked first and then the
// name, and each check that fails returns before the network or the dialog is touched.
void host_action(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (launcher_model_netplay_disc_ok(model) == 0) {
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s",
                  model->netplay_disc_note[0] != '\0' ? model->netplay_disc_note
                                                      : "Mount the supported .cue dump before hosting.");
    return;
  }
  const char* display = signed_in_name(np);
  // A lobby needs a name for its host. Without one the name dialog opens in place of the host
  // dialog, and the player has to choose Host Lobby again.
  if (display == nullptr && model->settings.player_name[0] == '\0') {
    model->name_edit[0] = '\0';
    model->name_error[0] = '\0';
    model->name_dialog_open = 1;
    return;
  }
  model->host_lan_room = model->netplay_mode == 1 ? 1 : 0;
  // Just the online mode connects to the lobby server; a LAN room is hosted without it.
  if (model->netplay_mode != 1) np_connect_and_list(model);
  np_refresh_host_ip(model);
  // Fills in a default such as "Ann's Lobby" when the field is empty, so a name typed earlier is
  // kept.
  if (model->lobby_name[0] == '\0') {
    std::snprintf(model->lobby_name, sizeof model->lobby_name, "%s's Lobby",
                  display != nullptr ? display : model->settings.player_name);
  }
  // Starts empty each time, so the password of an earlier lobby is not reused unnoticed.
  model->host_password[0] = '\0';
  model->host_dialog_open = 1;
}

void network_action(LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  // The address is read anew each time the dialog opens, which drops an edit left over from last
  // time.
  const char* url = np != nullptr && np->lobby_url != nullptr ? np->lobby_url(np->user_data) : nullptr;
  std::snprintf(model->lobby_url, sizeof model->lobby_url, "%s", url != nullptr ? url : "");
  model->network_dialog_open = 1;
}

// What the footer needs to know about automatch, read once per draw so that the label, the tooltip
// and the click agree with one another.
struct Automatch {
  bool slot = false, available = false, offer = false, queued = false;
  int waiting = 0, seconds = 0;
  char label[80] = {};
  const char* tooltip = "";
};

// Turns the host's separate callbacks into one value, with 0 for those that are missing. State 1
// is waiting in the queue; 2 and 3 both count as an open match offer.
Automatch automatch_of(const OstrikLauncherCNetplayCallbacks* np) {
  Automatch a;
  void* u = np->user_data;
  a.slot = np->automatch_available != nullptr;
  a.available = a.slot && np->automatch_available(u) != 0;
  const int state = np->automatch_state != nullptr ? np->automatch_state(u) : 0;
  a.queued = state == 1;
  a.offer = state == 2 || state == 3;
  a.waiting = np->automatch_waiting_count != nullptr ? np->automatch_waiting_count(u) : 0;
  a.seconds = np->automatch_queue_seconds != nullptr ? np->automatch_queue_seconds(u) : 0;
  // A negative time would print with minus signs in the label.
  if (a.seconds < 0) a.seconds = 0;
  char text[64];
  if (a.queued) {
    // Minutes and two-digit seconds: 125 seconds gives 2:05.
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", "Queued", a.seconds / 60, a.seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", "Automatch");
  }
  emoji_display(text, a.label, sizeof a.label);
  // The first case that applies wins, from no support in the host down to simply idle, so the text
  // names the most basic obstacle.
  a.tooltip = !a.slot        ? "This build has no automatch support yet"
              : !a.available ? "This lobby server does not offer automatch"
              : a.offer      ? "Answer the match offer to continue"
              : a.queued     ? (a.waiting >= 1 ? "Others are waiting in this queue - click to leave"
                                               : "Nobody else is waiting yet - click to leave")
                             : "Queue for a match against anyone else waiting";
  return a;
}

// One button with three effects: it leaves the queue when waiting, opens a choice when there are
// two or more queues, and otherwise joins directly.
void automatch_action(LauncherModel* model, const OstrikLauncherCNetplayCallbacks* np, const Automatch& a) {
  void* u = np->user_data;
  if (a.queued) {
    if (np->automatch_leave != nullptr) np->automatch_leave(u);
    return;
  }
  if (np->automatch_queue_count != nullptr && np->automatch_queue_count(u) >= 2) {
    model->automatch_dialog_open = 1;
    return;
  }
  if (np->automatch_join == nullptr) return;
  // A result other than 0 means the join failed. The host's reason goes to the status line, with a
  // general text if it gives none.
  if (np->automatch_join(u, "") != 0) {
    const char* why = np->automatch_error != nullptr ? np->automatch_error(u) : nullptr;
    std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s",
                  why != nullptr && why[0] != '\0' ? why : "Could not join the automatch queue.");
  } else {
    model->lobby_status[0] = '\0';
  }
}

// Must directly follow the Refresh item, because the hover test refers to whatever was drawn last.
void refresh_tooltip() {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reload server lobbies and rescan LAN/Direct IP");
}

}  // namespace

// Draws the buttons under the lobby list, either in a row or, when narrow, behind a single Actions
// menu. Both forms call the same action functions, so a change to what a button does belongs
// there.
void np_draw_list_footer(LauncherModel* model, const LauncherTheme& t, float x, float y, float w) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  const Automatch a = automatch_of(np);
  const bool online = model->netplay_mode != 1;
  // The row has three buttons ending at 500 and one of 190 on the right edge. At 708 that last one
  // starts at 518, which leaves 18 between them.
  if (w < 708.0f) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (ImGui::Button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      if (ImGui::Selectable("Host Lobby")) host_action(model);
      if (ImGui::Selectable("Network Settings")) network_action(model);
      if (ImGui::Selectable("Refresh")) np_refresh_lobby_list(model);
      refresh_tooltip();
      if (online) {
        // While an offer is open the entry is disabled, since the offer has to be answered first.
        const bool usable = a.available && !a.offer;
        if (ImGui::Selectable(a.label, false, usable ? 0 : ImGuiSelectableFlags_Disabled)) automatch_action(model, np, a);
        // ImGui hides hover on disabled items by default; the flag lets the tooltip explain why
        // the entry is off.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", a.tooltip);
      } else if (ImGui::Selectable("Join Direct")) {
        model->join_direct_open = 1;
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  if (neon_cta("##np_host", "Host Lobby", ImVec2(190, 46), true, false)) host_action(model);
  ImGui::SetCursorScreenPos(ImVec2(x + 200, y));
  if (ImGui::Button("Network Settings", ImVec2(170, 46))) network_action(model);
  ImGui::SetCursorScreenPos(ImVec2(x + 380, y));
  if (ImGui::Button("Refresh", ImVec2(120, 46))) np_refresh_lobby_list(model);
  refresh_tooltip();
  ImGui::SetCursorScreenPos(ImVec2(x + w - 190, y));
  if (online) {
    if (neon_cta("##np_automatch", a.label, ImVec2(190, 46), a.available && !a.offer, false)) {
      automatch_action(model, np, a);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", a.tooltip);
    if (a.queued) {
      char waiting[32];
      std::snprintf(waiting, sizeof waiting, "%d waiting", a.waiting);
      const float tw = ImGui::CalcTextSize(waiting).x;
      // Centres the count under the 190 wide button: a text 60 wide starts 65 in, and 2 below the
      // button's height of 46.
      ImGui::SetCursorScreenPos(ImVec2(x + w - 190 + (190 - tw) / 2, y + 46 + 2));
      ImGui::TextColored(v4(t.dim), "%s", waiting);
    }
  } else if (ImGui::Button("Join Direct", ImVec2(190, 46))) {
    model->join_direct_open = 1;
  }
}

// Lobby room --------------------------------------------------------------

bool np_lobby_rom_dismissed() { return s_lobby_rom_dismissed; }
void np_set_lobby_rom_dismissed(bool v) { s_lobby_rom_dismissed = v; }
// Gives out a reference, so other code can set the time as well as read it.
double& np_swap_decline_until() { return s_swap_decline_until; }

void np_draw_room_dialogs(LauncherModel* model, const LauncherTheme& t, const LobbySnapshot& snap);

// Draws the room: seats and notes in one panel, chat in another, then the dialogs. It first
// reports the memory card and launch state to the host, then checks for a match that is ready, and
// only then takes the snapshot that the seats and notes are drawn from. The panels stand side by
// side from 920 wide and one above the other below that.
void np_draw_lobby_room(LauncherModel* model, const LauncherTheme& t) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  void* u = np->user_data;
  region_choice(model);
  pump(np);
  np_ingest_last_error(model, np);
  const bool psx = model->profile != nullptr && std::strcmp(model->profile->id, "psx") == 0;
  if (psx && np->set_memcard_state != nullptr) {
    // The first card counts as ready unless it is switched off, or has a path, was inspected and
    // turned out not to be formatted. A card not yet inspected gets the benefit of the doubt.
    const bool ready = model->settings.memcard_enabled[0] != 0 &&
                       (model->settings.memcard_path[0][0] == '\0' || model->memcard_inspected[0] == 0 ||
                        model->memcard_formatted[0] != 0);
    np->set_memcard_state(u, ready ? 1 : 0, -1);
  }
  // Told to the host on each draw, ahead of the launch check below, so a game chosen meanwhile
  // counts at once.
  if (np->set_can_launch != nullptr) np->set_can_launch(u, launcher_model_can_launch(model));
  if (np->launch_ready != nullptr && np->launch_ready(u) != 0) np_try_launch(model);
  // A host without this callback leaves the answer to the model's own flag, which the Leave button
  // clears.
  const bool in_lobby = np->in_lobby != nullptr ? np->in_lobby(u) != 0 : model->local_room_active != 0;
  if (!in_lobby) {
    ImGui::TextColored(v4(t.dim), "Leaving lobby\xE2\x80\xA6");
    return;
  }
  // Static, but filled again before each use, so nothing from the last frame is relied on.
  static LobbySnapshot snap;
  np_lobby_snapshot(model, np, &snap);
  const float W = ImGui::GetContentRegionAvail().x;
  const bool wide = W >= 920.0f;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (wide) {
    ImGui::BeginChild("lobby_seats", ImVec2(W - 380.0f - 20.0f, 0), false);
  } else {
    const float h = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("lobby_seats_h"), 200.0f);
    ImGui::BeginChild("lobby_seats", ImVec2(0, h), false);
  }
  ImGui::TextColored(v4(t.link), "PLAYERS");
  ImGui::SameLine();
  ImGui::TextColored(v4(t.dim), "  %d / %d seated", snap.occupied_players, snap.player_seats);
  if (model->lobby_status[0] != '\0') np_text_wrapped(t.warn, ImGui::GetContentRegionAvail().x, model->lobby_status);
  ImGui::Spacing();
  if (snap.psx_link) {
    ImGui::TextColored(v4(t.accent), "PSX-Link lobby");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextColored(v4(t.dim), " \xE2\x80\x94 two linked consoles, 2 players each");
    draw_lobby_seats(model, t, snap, "Console A \xE2\x80\x94 Players 1 & 2", "lobby_players_a", false, 0, 2);
    ImGui::Spacing();
    // Seats 0 and 1 are on console A, 2 and 3 on console B. With 3 seats this is 3 and one seat is
    // shown; with 2 it is 2 and the range is empty.
    const int end_b = std::min(snap.player_seats, 4);
    draw_lobby_seats(model, t, snap, "Console B \xE2\x80\x94 Players 3 & 4", "lobby_players_b", false, 2, end_b);
    // Looks just at seats that exist: a third seat alone when there are 3, both when there are 4
    // or more, and none below that, which counts as empty.
    const bool b_empty = snap.player_seats < 3 || (snap.player_seats == 3 && snap.player_occupied[2] == 0) ||
                         (snap.player_seats >= 4 && snap.player_occupied[2] == 0 && snap.player_occupied[3] == 0);
    if (b_empty) {
      ImGui::TextColored(v4(t.dim),
                         "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    }
  } else {
    draw_lobby_seats(model, t, snap, snap.spectator_seats > 0 ? "Players" : nullptr, "lobby_players", false, 0,
                     snap.player_seats);
  }
  // The seat count is tested before seat 1 is read. A host without memcard_share_offered passes,
  // as a missing callback is taken to mean that sharing is allowed.
  if (snap.player_seats >= 2 && snap.player_occupied[1] != 0 && np->set_memcard_state != nullptr &&
      (np->memcard_share_offered == nullptr || np->memcard_share_offered(u) != 0) && psx &&
      snap.players[1].memcard_capable != 0 && snap.players[1].memcard_present != 0 &&
      snap.players[1].memcard_offered != 0) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                  snap.players[1].name);
    ImGui::TextColored(v4(t.dim), "%s", line);
  }
  if (snap.spectator_seats > 0) {
    ImGui::Spacing();
    draw_lobby_seats(model, t, snap, "Spectators", "lobby_spectators", true, 0, snap.spectator_seats);
    bool host_watching = false;
    for (int i = 0; i < snap.spectator_seats; ++i) {
      // Gathers the host over all the spectator seats, so it does not matter which one they sit
      // in.
      host_watching = host_watching || (snap.spectator_occupied[i] != 0 && snap.spectators[i].host != 0);
    }
    if (host_watching) {
      np_text_wrapped(t.dim, ImGui::GetContentRegionAvail().x,
              snap.is_host ? "You are hosting from the spectator table: you keep save states and the host "
                             "controls; your controller is not in the game."
                           : "The host is spectating and still runs the match.");
    }
  }
  if (psx && snap.player_seats >= 1) {
    bool any = false, host_in = false, all_retail = true, host_open = false;
    for (int i = 0; i < snap.player_seats; ++i) {
      if (snap.player_occupied[i] == 0) continue;
      const NpSeatRecord& s = snap.players[i];
      any = true;
      // One seated player with no BIOS report, no dump or OpenBIOS selected turns this off for the
      // room. Empty seats were skipped above and do not count against it.
      all_retail = all_retail && s.has_bios_info != 0 && s.has_bios_dump != 0 && s.uses_open_bios == 0;
      if (s.host != 0) {
        host_in = true;
        // A host that has not reported a BIOS is treated as using OpenBIOS.
        host_open = s.uses_open_bios != 0 || s.has_bios_info == 0;
      }
    }
    // The note depends on the host's choice, so it is left out when the host is not in a player
    // seat, for example while spectating.
    if (any && host_in) {
      const char* note =
          "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
      char line[256];
      // The host's choice comes first. If the host has a dump and player 2 has none, host_open and
      // all_retail are both false, and the last text appears in the warning colour.
      const char* head = host_open    ? "Host has selected OpenBIOS for this session."
                         : all_retail ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                                      : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session "
                                        "instead.";
      std::snprintf(line, sizeof line, "%s%s", head, note);
      np_text_wrapped(host_open || all_retail ? t.ok : t.warn, ImGui::GetContentRegionAvail().x, line);
    }
  }
  // -1 is a refusal, which stays until the player presses OK; 1 is a request still open; 2 is
  // cleared without a message.
  const int swap = np->swap_result != nullptr ? np->swap_result(u) : 0;
  if (swap == -1) {
    ImGui::TextColored(v4(t.warn), "That player kept their seat.");
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres") && np->clear_swap_result != nullptr) np->clear_swap_result(u);
  } else if (swap == 1) {
    ImGui::TextColored(v4(t.dim), "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
  } else if (swap == 2 && np->clear_swap_result != nullptr) {
    np->clear_swap_result(u);
  }
  const double now = ImGui::GetTime();
  if (now < s_swap_decline_until) {
    // The cast drops the fraction, so one is added: with 4.3 s left it shows 5 and does not reach
    // 0 while requests are still declined.
    ImGui::TextColored(v4(t.dim), "Declining seat requests for another %d s.",
                       static_cast<int>(s_swap_decline_until - now) + 1);
  }
  // The hint appears when the player hosts and at least one of moving and kicking is supported.
  if (snap.is_host && (np->move_member != nullptr || np->kick != nullptr)) {
    ImGui::Spacing();
    ImGui::TextColored(v4(t.dim), "%s",
                       snap.spectator_seats > 0
                           ? "Drag a row to move a player; drag between the tables to move somebody in or out of "
                             "play."
                           : "Drag a row to move a player to another seat.");
  }
  if (!wide) {
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID("lobby_seats_h"), ImGui::GetCursorPosY() + 4.0f);
  }
  ImGui::EndChild();
  if (wide) {
    ImGui::SameLine(0.0f, 20.0f);
    ImGui::BeginChild("lobby_side", ImVec2(380.0f, 0), false);
  } else {
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", ImVec2(0, 320.0f), false);
  }
  // All three callbacks are needed, as for the server chat; otherwise the panel keeps its heading
  // and says that chat is missing.
  if (np->lobby_chat_send != nullptr && np->lobby_chat_count != nullptr && np->lobby_chat_at != nullptr) {
    draw_chat_panel(model, t, lobby_chat(np), "lobby_chat", "CHAT",
                    "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                    "Chat is not available in this room.", model->lobby_chat_input, sizeof model->lobby_chat_input,
                    &model->lobby_chat_seen, &model->lobby_chat_refocus);
  } else {
    ImGui::TextColored(v4(t.link), "CHAT");
    ImGui::Spacing();
    np_text_wrapped(t.dim, ImGui::GetContentRegionAvail().x, "This build does not have lobby chat.");
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  // Comes after both panels have ended, so the dialogs belong to the page and not to a panel, and
  // they get the same snapshot the seats were drawn from.
  np_draw_room_dialogs(model, t, snap);
}

// Defined elsewhere; cleared here whenever the settings are opened.
extern bool g_lobby_settings_synced;

// Draws the room's buttons. Leave and the settings are there for everyone; on the right a guest
// sees a file button or a waiting note, while the host gets PLAY, which is open only when nothing
// holds the match back.
void np_draw_room_footer(LauncherModel* model, const LauncherTheme& t, float x, float y, float w) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  void* u = np->user_data;
  static LobbySnapshot snap;
  // A snapshot of its own, taken in this call, so the footer does not depend on the page having
  // been drawn first.
  np_lobby_snapshot(model, np, &snap);
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = ImGui::Button("Leave Lobby", ImVec2(150, 46));
  // Popped before the click is handled, because leaving returns early and would otherwise leave
  // four colours on the stack.
  ImGui::PopStyleColor(4);
  if (leave) {
    // Clears what belongs to this room so the next one starts fresh: the dismissed notice, the
    // local room flag, the open settings and the seat count.
    s_lobby_rom_dismissed = false;
    model->local_room_active = 0;
    model->lobby_settings_open = 0;
    model->room_seats = 0;
    if (np->leave_lobby != nullptr) np->leave_lobby(u);
    launcher_model_set_view(model, 3);
    model->lobby_room_open = 0;
    // Stops here, as the snapshot still describes the room just left and the other buttons would
    // act on it.
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(x + 160, y));
  if (ImGui::Button(snap.is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
    // Reset with each opening, so values synced for an earlier opening are not taken as current.
    g_lobby_settings_synced = false;
    model->lobby_settings_open = 1;
  }
  if (ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::SetTooltip("%s", snap.is_host ? "Room address, match settings, and the mod plan"
                                         : "Room address and the settings the host chose");
  }
  if (!snap.is_host) {
    // A guest who has not yet chosen a game gets the button to do so; the others have nothing to
    // do but wait.
    if (snap.local_not_ready) {
      ImGui::SetCursorScreenPos(ImVec2(x + w - 210, y));
      char label[64];
      std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun_of(model));
      if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, true)) lobby_pick_game_rom(model);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
      // Centres the line against the 46 high buttons beside it.
      ImGui::SetCursorScreenPos(ImVec2(x + w - 210, y + (46 - ImGui::GetTextLineHeight()) / 2));
      ImGui::TextColored(v4(t.dim), "Waiting for the host to start\xE2\x80\xA6");
    }
    return;
  }
  // The first obstacle found, or null when the match can start. The host's own missing game and
  // files are tested before those of others, so the text names what the host can fix first.
  const char* why = nullptr;
  if (snap.occupied_players < 2) {
    why = "Waiting for another player to join";
  } else if (snap.local_not_ready) {
    why = "Select your copy of the game first";
  } else if (snap.missing_files_count > 0) {
    why = "Select the files this lobby's mods need first";
  } else if (snap.blocking_count > 0) {
    why = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  } else if (snap.needs_files_count > 0) {
    why = "Waiting for every player to select the files this lobby's mods need";
  }
  ImGui::SetCursorScreenPos(ImVec2(x + w - 210, y));
  // The same null test that enables the button decides on the tooltip, so a disabled button has a
  // reason to show.
  if (neon_cta("##lobby_play", "PLAY", ImVec2(210, 46), why == nullptr, true)) {
    if (np->set_rollback != nullptr) np->set_rollback(u, model->rollback_enabled);
    const bool rollback = model->rollback_enabled != 0;
    // The longest round trip among the players, from which an automatic delay is worked out.
    const int r = np_max_round_trip(np);
    int d = model->input_delay;
    // A delay set by hand is left as it is; d then keeps the model's value for the prediction
    // below.
    if (model->manual_input_delay == 0 && np->set_input_delay != nullptr) {
      d = np_auto_input_delay(r, rollback);
      model->input_delay = d;
      np->set_input_delay(u, d);
    }
    // Has to follow the delay, because the prediction is derived from d. It matters only with
    // rollback on and no prediction set by hand.
    if (rollback && model->manual_input_prediction == 0 && np->set_input_prediction != nullptr) {
      model->input_prediction = np_auto_input_prediction(d);
      np->set_input_prediction(u, model->input_prediction);
    }
    if (np->set_start_option != nullptr) {
      // The option is on unless the host reports it as blocked; without that callback it counts as
      // not blocked.
      np->set_start_option(u, np->start_option_blocked == nullptr || np->start_option_blocked(u) == 0 ? 1 : 0);
    }
    // Comes after the options above, so the host has them when the match starts. A missing
    // callback is handled like a refusal, and any result other than 0 is a failure.
    if (np->start_match == nullptr || np->start_match(u, &model->settings) != 0) {
      std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s",
                    "Could not start lobby (need at least two players, or server rejected start).");
    } else {
      model->lobby_status[0] = '\0';
      // The match may be ready at once. If not, the status says it is starting, and
      // np_draw_lobby_room launches it on a later draw.
      if (np->launch_ready != nullptr && np->launch_ready(u) != 0) {
        np_try_launch(model);
      } else {
        std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", "Starting match\xE2\x80\xA6");
      }
    }
  }
  // PLAY is disabled whenever there is a reason, so hover must be allowed on a disabled item for
  // the tooltip to appear.
  if (why != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
}
