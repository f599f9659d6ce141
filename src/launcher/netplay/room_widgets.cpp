// The room's seat tables (with drag and drop, kick and the memory-card
// icon), the chat panel and the player menu of a name.
#include <cstdio>
#include <cstring>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_moderation.h"
#include "launcher/netplay/launcher_netplay.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// GetColorU32 also multiplies in the style's current alpha, so shapes drawn by hand with this fade
// together with the ordinary widgets around them.
ImU32 u32(const LauncherColor& c) { return ImGui::GetColorU32(v4(c)); }
// Drag type tag shared by the source and the drop target. ImGui delivers a payload when the tags
// match, so using one tag for both the player and the spectator table lets a seat be dragged
// between them.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
constexpr const char* kDash = "\xE2\x80\x94";

// A model without a profile counts as not matching, which keeps the memory-card icon off.
bool is_psx(const LauncherModel* m) { return m->profile != nullptr && std::strcmp(m->profile->id, "psx") == 0; }

// Maps a room-wide slot number to its record. Players take slots 0 to player_seats - 1, and
// spectators start at spectator_base. With spectator_base 8 and three spectator seats, slot 9
// gives k = 1 and so spectators[1]. An unknown slot returns null and leaves *spectator untouched,
// so callers must set it beforehand.
const NpSeatRecord* seat_of(const LobbySnapshot& s, int slot, bool* spectator) {
  for (int i = 0; i < s.player_seats; ++i) {
    if (i == slot) {
      *spectator = false;
      return &s.players[i];
    }
  }
  const int k = slot - s.spectator_base;
  if (s.spectator_seats > 0 && k >= 0 && k < s.spectator_seats) {
    *spectator = true;
    return &s.spectators[k];
  }
  return nullptr;
}

}  // namespace

// Decides what a drop from one slot onto another means. A host with move_member moves the member
// directly; otherwise a member can move just their own seat, by requesting an open one or asking
// the occupant of a taken one to swap. The prefix and the 1-based seat_number serve the status
// texts alone, while from and to are room-wide slots.
void np_drop_member(LauncherModel* m, const OstrikLauncherCNetplayCallbacks* np, const LobbySnapshot& s, int from,
                    int to, bool to_spectators, const char* prefix, int seat_number) {
  bool from_spectators = false;
  const NpSeatRecord* src = seat_of(s, from, &from_spectators);
  // Dropping a row on itself, or a payload that names no known seat, ends here without a message.
  if (src == nullptr || from == to) return;
  bool unused = false;
  const NpSeatRecord* dst = seat_of(s, to, &unused);
  const bool involves_spectators = from_spectators || to_spectators;
  void* u = np->user_data;
  // Here move_member returns 0 for success. Once this path is taken the function returns either
  // way, so a failed host move is not retried as a seat request.
  if (s.is_host && np->move_member != nullptr) {
    const bool own = src->is_local != 0;
    // The host's own seat is the special case: moving it into or out of the spectator table needs
    // host_can_spectate to agree. Without that, control falls through to the seat request path
    // below, while other members are still moved directly.
    if (!(own && involves_spectators) || (np->host_can_spectate != nullptr && np->host_can_spectate(u, from) != 0)) {
      if (np->move_member(u, from, to) != 0) {
        std::snprintf(m->lobby_status, sizeof m->lobby_status, "Could not move %s to %s%d.", src->name, prefix,
                      seat_number);
      }
      return;
    }
  }
  // From here on the drop acts for the local user, so dragging somebody else's row does nothing.
  if (src->is_local == 0) return;
  // Catches the host who fell through from the branch above. A missing host_can_spectate callback
  // counts as "cannot". Leaving the spectator table is not stopped here, because to_spectators is
  // then false.
  if (src->host != 0 && to_spectators && (np->host_can_spectate == nullptr || np->host_can_spectate(u, from) == 0)) {
    std::snprintf(m->lobby_status, sizeof m->lobby_status, "%s",
                  "This room cannot run the match with the host in the spectator table.");
    return;
  }
  // An empty name marks an open seat. A target slot that resolves to no record also counts as
  // open, and is passed to request_seat, whose answer decides.
  const bool taken = dst != nullptr && dst->name[0] != '\0';
  if (!taken) {
    if (np->request_seat == nullptr || np->request_seat(u, to) != 0) {
      std::snprintf(m->lobby_status, sizeof m->lobby_status, "Could not move to %s%d (seat refused by the host).",
                    prefix, seat_number);
    }
    return;
  }
  if (np->ask_swap == nullptr) {
    std::snprintf(m->lobby_status, sizeof m->lobby_status, "%s%d is taken.", prefix, seat_number);
  } else if (np->ask_swap(u, to) != 0) {
    std::snprintf(m->lobby_status, sizeof m->lobby_status, "Could not ask %s to swap seats.", dst->name);
  }
}

namespace {

// Draws three horizontal bars, 14 pixels wide and 5 apart, centred 16 pixels from the left. With
// p.y = 100 and h = 42 the centre is 121 and the bars lie at 116, 121 and 126. It uses the draw
// list and adds no item, so the invisible button placed before it remains ImGui's last item.
void grip(ImVec2 p, float h, ImU32 c) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cx = p.x + 16.0f, cy = p.y + h / 2.0f;
  for (int i = -1; i <= 1; ++i) dl->AddLine(ImVec2(cx - 7, cy + 5.0f * i), ImVec2(cx + 7, cy + 5.0f * i), c, 2.0f);
}

// Draws the card icon, handles its click and builds its tooltip. The caller must have checked that
// set_memcard_state is not null, since the click path calls it without a test.
void memcard_icon(LauncherModel* m, const LauncherTheme& t, const OstrikLauncherCNetplayCallbacks* np,
                  const NpSeatRecord& r, bool is_host) {
  ImGui::SameLine(0.0f, 8.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool can_click = r.is_local != 0 || is_host;
  // The click and hover tests further down refer to this button. The icon itself goes through the
  // draw list, so no other item may be submitted in between.
  ImGui::InvisibleButton("##memcard", ImVec2(14, 18));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + 14, p.y + 18);
  // A host without the memcard_share_offered callback is treated as allowing guest cards.
  const bool allowed = np->memcard_share_offered == nullptr || np->memcard_share_offered(np->user_data) != 0;
  // Filled means the card is offered and also allowed. An offer the host has switched off shows as
  // an outline, even though memcard_offered is still set.
  if (r.memcard_offered != 0 && allowed) {
    dl->AddRectFilled(p, q, u32(t.accent), 2.0f);
  } else {
    dl->AddRect(p, q, u32(r.memcard_capable != 0 ? t.dim : t.border), 2.0f);
  }
  if (ImGui::IsItemClicked() && can_click) {
    // The local seat is tested first, so a host sitting in this seat toggles their own offer. For
    // another member's seat the host's click flips the guest-card permission instead of that
    // member's offer.
    if (r.is_local != 0) {
      np->set_memcard_state(np->user_data, r.memcard_present != 0 ? 1 : 0, r.memcard_offered != 0 ? 0 : 1);
    } else if (is_host && np->set_guest_memcards_allowed != nullptr) {
      np->set_guest_memcards_allowed(np->user_data, allowed ? 0 : 1);
    }
  }
  if (!ImGui::IsItemHovered()) return;
  char tip[512];
  // The order matters: the host's switch overrides the member's state, and an existing offer is
  // reported before capability or presence is looked at.
  if (!allowed) {
    std::snprintf(tip, sizeof tip,
                  "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices "
                  "only.%s",
                  is_host ? "\nClick to allow P2's card." : "");
  } else if (r.memcard_offered != 0) {
    std::snprintf(tip, sizeof tip,
                  "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                  "match. The host's slot-2 card is not used.%s",
                  r.name, can_click ? "\nClick to turn it off." : "");
  } else if (r.memcard_capable == 0) {
    std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", r.name);
  } else if (r.is_local != 0 && r.memcard_present != 0) {
    std::snprintf(tip, sizeof tip, "%s",
                  "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for games "
                  "like Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
  } else if (r.memcard_present != 0) {
    std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", r.name,
                  r.name);
  } else if (r.is_local != 0) {
    std::snprintf(tip, sizeof tip, "%s",
                  "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
  } else {
    std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", r.name);
  }
  // The text can contain a player's name, so it is passed as an argument; a percent sign in a name
  // would otherwise be read as a format.
  ImGui::SetTooltip("%s", tip);
  (void)m;
}

}  // namespace

// Draws one seat table for the index range first to end - 1. Those indexes select from the player
// or the spectator array, whereas callbacks and drags use the room-wide slot computed per row.
void draw_lobby_seats(LauncherModel* model, const LauncherTheme& t, const LobbySnapshot& snap, const char* title,
                      const char* table_id, bool spectators, int first, int end) {
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  if (np == nullptr) return;
  const char* prefix = spectators ? "S" : "P";
  if (title != nullptr) ImGui::TextColored(v4(t.dim), "%s", title);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
  // EndTable may be called only after BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable(table_id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
  ImGui::TableSetupColumn(spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
  ImGui::TableHeadersRow();
  const float row_h = 42.0f;
  const float line = ImGui::GetTextLineHeight();
  for (int i = first; i < end; ++i) {
    const NpSeatRecord& r = spectators ? snap.spectators[i] : snap.players[i];
    const bool occupied = (spectators ? snap.spectator_occupied[i] : snap.player_occupied[i]) != 0;
    // With spectator_base 8, spectator index 1 is labelled S2 but is slot 9 to the callbacks.
    const int slot = spectators ? snap.spectator_base + i : i;
    // The widgets in a row use fixed labels such as "##grip" and "##player_menu", so the slot must
    // be on the ID stack to keep rows apart.
    ImGui::PushID(slot);
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row0 = ImGui::GetCursorScreenPos();
    const bool own = occupied && r.is_local != 0;
    // The handle is live for rows the local user could act on: any occupied one for a host with
    // move_member, otherwise their own if a seat request or a swap is possible. np_drop_member
    // still makes the final decision.
    const bool draggable = occupied && ((snap.is_host && np->move_member != nullptr) ||
                                        (own && (np->request_seat != nullptr || np->ask_swap != nullptr)));
    ImGui::InvisibleButton("##grip", ImVec2(32.0f, row_h));
    grip(row0, row_h, u32(draggable ? t.dim : t.border));
    // The drag source attaches to the last item, which is still the grip button.
    if (draggable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
      // ImGui copies the payload bytes, so handing over the address of a loop-local variable is
      // fine.
      ImGui::SetDragDropPayload(kPayload, &slot, sizeof slot);
      ImGui::Text("%s%d", prefix, i + 1);
      ImGui::SameLine();
      ImGui::TextUnformatted(r.name);
      ImGui::SameLine();
      ImGui::TextUnformatted(r.host != 0 ? "Host" : spectators ? "Watching" : "Connected");
      ImGui::EndDragDropSource();
    }
    // The whole row takes a drop.
    const ImRect row_rect(ImVec2(row0.x, row0.y), ImVec2(row0.x + ImGui::GetContentRegionAvail().x + 2000.0f,
                                                          row0.y + row_h));
    if (ImGui::BeginDragDropTargetCustom(row_rect, ImGui::GetID("##row_drop"))) {
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
        // Stays -1 unless the payload has exactly the size of an int; -1 matches no player seat.
        int from = -1;
        if (p->DataSize == sizeof from) std::memcpy(&from, p->Data, sizeof from);
        np_drop_member(model, np, snap, from, slot, spectators, prefix, i + 1);
      }
      ImGui::EndDragDropTarget();
    }
    // Centres a line of text in the row: with an 18 pixel line, (42 - 18) / 2 moves it down by 12.
    const float text_y = (row_h - line) / 2.0f;
    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_y);
    ImGui::Text("%s%d", prefix, i + 1);
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_y);
    if (occupied) {
      np_draw_country_flag(t, r.country);
      char shown[128];
      emoji_display(r.name, shown, sizeof shown);
      ImGui::TextUnformatted(shown);
      // Must directly follow the name, because the menu tests for a right click on the last item.
      // Passing no message id leaves the report entry out.
      if (r.is_local == 0) np_player_menu(model, t, r.account_id, r.name, nullptr);
      // Index 1 of the player table is P2, the one seat whose card can be brought along. The null
      // test here is the one memcard_icon relies on.
      if (!spectators && i == 1 && is_psx(model) && np->set_memcard_state != nullptr) {
        memcard_icon(model, t, np, r, snap.is_host);
      }
    } else {
      ImGui::TextColored(v4(t.dim), "%s", spectators ? "Open seat" : "Open slot");
    }
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_y);
    if (!occupied) {
      ImGui::TextColored(v4(t.dim), "Waiting");
    } else {
      // The first matching state wins: host, spectator, missing mods, missing files, ready, not
      // ready. A member lacking both two mods and one file shows "Needs mods", and the file list
      // stays hidden until mods_missing is 0.
      const char* tip = nullptr;
      if (r.host != 0) {
        ImGui::TextColored(v4(t.ok), "Host");
      } else if (spectators) {
        ImGui::TextColored(v4(t.dim), "Watching");
        tip = "Runs the match in sync. Its controllers do not reach the game.";
      } else if (r.mods_known != 0 && r.mods_missing > 0) {
        ImGui::TextColored(v4(t.warn), "Needs mods");
      } else if (r.mods_known != 0 && r.files_missing > 0) {
        ImGui::TextColored(v4(t.warn), "Needs files");
      } else if (r.ready != 0) {
        ImGui::TextColored(v4(t.ok), "Connected");
      } else {
        ImGui::TextColored(v4(t.warn), "Not ready");
        tip = "Has not selected their copy of the game yet.";
      }
      // Refers to whichever status text was just drawn. The file list or the BIOS line replaces a
      // tip chosen above, so a player who is not ready but has BIOS details shows the BIOS line.
      if (ImGui::IsItemHovered()) {
        char text[512];
        if (r.mods_known != 0 && r.mods_missing == 0 && r.files_missing > 0 && r.host == 0 && !spectators) {
          std::snprintf(text, sizeof text, "Has to select: %s", lobby_files_labels(model, r.files_needed).c_str());
          tip = text;
        } else if (r.has_bios_info != 0) {
          std::snprintf(text, sizeof text, "BIOS: %s%s", r.uses_open_bios != 0 ? "OpenBIOS" : "SCPH-1001",
                        r.has_bios_dump != 0 ? "" : " (no SCPH dump)");
          tip = text;
        }
        if (tip != nullptr) ImGui::SetTooltip("%s", tip);
      }
    }
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_y);
    // A negative latency means there is no measurement; that case and the local player's own row
    // show a dash.
    if (occupied && r.is_local == 0 && r.latency_ms >= 0) {
      ImGui::Text("%d ms", r.latency_ms);
    } else {
      ImGui::TextColored(v4(t.dim), "%s", kDash);
    }
    ImGui::TableSetColumnIndex(5);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - 34.0f) / 2.0f);
    const char* boot = "\xF0\x9F\xA5\xBE";
    char boot_shown[32];
    emoji_display(boot, boot_shown, sizeof boot_shown);
    // When kicking is impossible the cell draws a look-alike without a button, so the column keeps
    // its layout and there is nothing to click.
    if (snap.is_host && occupied && r.host == 0 && np->kick != nullptr) {
      char id[48];
      // ImGui hides the part after "##" from the label but uses it for the widget's ID.
      std::snprintf(id, sizeof id, "%s##kick", boot_shown);
      if (ImGui::Button(id, ImVec2(34, 34))) np->kick(np->user_data, slot);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
    } else {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      // Reserves the button's area and serves as the hover target; the frame and icon after it are
      // draw-list output and do not replace it as the last item.
      ImGui::Dummy(ImVec2(34, 34));
      ImGui::GetWindowDrawList()->AddRect(p, ImVec2(p.x + 34, p.y + 34), u32(t.border), t.radius);
      const ImVec2 ts = ImGui::CalcTextSize(boot_shown);
      ImGui::GetWindowDrawList()->AddText(ImVec2(p.x + (34 - ts.x) / 2, p.y + (34 - ts.y) / 2),
                                          ImGui::GetColorU32(ImGuiCol_TextDisabled), boot_shown);
      if (ImGui::IsItemHovered()) {
        // Reasons are tested from general to specific, so the final text is reached just when the
        // kick callback is absent.
        ImGui::SetTooltip("%s", !snap.is_host           ? "Only the host can kick"
                                : !occupied             ? (spectators ? "Open seat" : "Open slot")
                                : r.host != 0           ? "Cannot kick the host"
                                                        : "Kick unavailable");
      }
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Draws a chat log with an input line below it, reading and sending through the callbacks in io.
// The caller owns edit, last_seen and refocus, which carry the draft, the newest sequence scrolled
// to and a pending focus request from frame to frame.
void draw_chat_panel(LauncherModel* model, const LauncherTheme& t, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char* edit, int edit_size, uint32_t* last_seen, uint8_t* refocus) {
  ImGui::PushID(id);
  ImGui::TextColored(v4(t.link), "%s", title);
  const float frame = ImGui::GetFrameHeightWithSpacing();
  // Leaves room below the log for the input row: 400 pixels available and a 26 pixel row give 364.
  // The 80 pixel minimum keeps the log usable in a short window.
  float h = ImGui::GetContentRegionAvail().y - frame - 10.0f;
  if (h < 80.0f) h = 80.0f;
  ImGui::BeginChild("##chat_log", ImVec2(0, h), true);
  ImGui::PushTextWrapPos(0.0f);
  const int n = io.count != nullptr ? io.count(io.user_data) : 0;
  bool any = false;
  uint32_t last_sequence = 0;
  if (n <= 0) {
    ImGui::TextColored(v4(t.dim), "%s", empty_text);
  } else {
    for (int i = 0; i < n; ++i) {
      NpChatRecord rec{};
      // A record that cannot be fetched is skipped, and the remaining ones are still shown.
      if (io.message_at == nullptr || io.message_at(io.user_data, i, &rec) == 0) continue;
      // The strings are filled in by a callback, so each is terminated here before anything reads
      // it.
      rec.name[sizeof rec.name - 1] = '\0';
      rec.text[sizeof rec.text - 1] = '\0';
      rec.account_id[sizeof rec.account_id - 1] = '\0';
      rec.message_id[sizeof rec.message_id - 1] = '\0';
      any = true;
      // Taken before the ignore check, so a hidden message also counts as seen.
      last_sequence = rec.sequence;
      ImGui::PushID(i);
      if (rec.system != 0) {
        char shown[640];
        emoji_display(rec.text, shown, sizeof shown);
        ImGui::TextColored(v4(t.dim), "%s", shown);
      } else if (rec.mine != 0 || ostrik_moderation_is_ignored(rec.account_id) == 0) {
        char name[128], text[640];
        emoji_display(rec.name[0] != '\0' ? rec.name : "?", name, sizeof name);
        emoji_display(rec.text, text, sizeof text);
        ImGui::TextColored(v4(rec.mine != 0 ? t.ok : t.accent), "%s", name);
        if (rec.mine == 0) np_player_menu(model, t, rec.account_id, rec.name, rec.message_id);
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextUnformatted(text);
      }
      ImGui::PopID();
    }
  }
  // Scrolling just when the newest sequence changes lets the user read back without being pulled
  // down each frame. If no record could be read, last_seen keeps its value.
  if (any && last_sequence != *last_seen) {
    // Must come after the last message and before EndChild, since it scrolls the current child
    // window to the current cursor position.
    ImGui::SetScrollHereY(1.0f);
    *last_seen = last_sequence;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  // The 80 pixels cover the 72 pixel Send button and the gap before it.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
  if (*refocus != 0) {
    // Applies to the next widget, so it has to stand immediately before the input field.
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  bool send = ImGui::InputTextWithHint("##chat_edit", hint, edit, static_cast<size_t>(edit_size),
                                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                       emoji_input_callback);
  // Enter ends editing, so focus is requested for the next frame to let the user keep typing. A
  // click on Send does not set this.
  if (send) *refocus = 1;
  ImGui::SameLine();
  // The button stands left of the || so that it is drawn in the frame where Enter was pressed too.
  send = ImGui::Button("Send", ImVec2(72, 0)) || send;
  if (send) {
    // Trims blanks at both ends without changing the draft: "  hi \t" leaves s at "hi" with len
    // going from 4 to 2. A draft of blanks alone is not sent and stays in the field.
    const char* s = edit;
    while (*s == ' ' || *s == '\t') ++s;
    size_t len = std::strlen(s);
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) --len;
    if (len > 0) {
      char trimmed[1024], restored[1024];
      std::snprintf(trimmed, sizeof trimmed, "%.*s", static_cast<int>(len), s);
      emoji_restore(trimmed, restored);
      // Zero means sent. On failure the draft is kept so the user can try again.
      if (io.send == nullptr || io.send(io.user_data, restored) != 0) {
        std::snprintf(model->lobby_status, sizeof model->lobby_status, "%s", failure_text);
      } else {
        edit[0] = '\0';
      }
    }
  }
  ImGui::PopID();
}

// Works out which entries the menu offers and how they are ticked. An empty account id means
// signed out, and the moderation level is then not looked up.
NpPlayerMenu np_player_menu_state(const LauncherModel* model, const char* account_id, const char* message_id) {
  NpPlayerMenu m;
  m.signed_out = account_id == nullptr || account_id[0] == '\0';
  if (m.signed_out) return m;
  const int level = ostrik_moderation_level(account_id);
  // Level 0 is no action, 1 ignored and 2 blocked. Blocking includes ignoring, so at level 2 the
  // ignore entry is ticked but locked.
  m.ignore_checked = level != 0;
  m.ignore_enabled = level != 2;
  m.block_checked = level == 2;
  const OstrikLauncherCNetplayCallbacks* np = np_table(model);
  m.offers_report = message_id != nullptr && message_id[0] != '\0' && np != nullptr && np->report_message != nullptr;
  m.offers_moderation_list = true;
  return m;
}

// Carries out a chosen entry. The state is computed afresh here, so an entry that is not available
// does nothing even when this is called without the drawn menu.
void np_player_menu_choose(LauncherModel* model, const char* account_id, const char* name, const char* message_id,
                           NpPlayerMenuItem item) {
  const NpPlayerMenu m = np_player_menu_state(model, account_id, message_id);
  switch (item) {
    case NpPlayerMenuItem::kIgnore:
      if (!m.signed_out && m.ignore_enabled) ostrik_moderation_set(account_id, name, m.ignore_checked ? 0 : 1);
      break;
    case NpPlayerMenuItem::kBlock:
      // Unblocking goes to level 0 and does not restore an earlier ignore: 1, then block to 2,
      // then unblock gives 0.
      if (!m.signed_out) ostrik_moderation_set(account_id, name, m.block_checked ? 0 : 2);
      break;
    case NpPlayerMenuItem::kReport:
      if (!m.offers_report) break;
      // Nothing is sent here. The message id and sender are copied into the model, and the
      // previous note, reason and error are cleared so the dialog opens fresh.
      std::snprintf(model->report_message_id, sizeof model->report_message_id, "%s", message_id);
      std::snprintf(model->report_sender, sizeof model->report_sender, "%s",
                    name != nullptr && name[0] != '\0' ? name : "Player");
      model->report_note[0] = '\0';
      model->report_reason = 0;
      model->report_error[0] = '\0';
      model->report_dialog_open = 1;
      break;
    case NpPlayerMenuItem::kModerationList:
      if (m.offers_moderation_list) model->moderation_dialog_open = 1;
      break;
  }
}

void np_player_menu_items(LauncherModel* model, const LauncherTheme& t, const char* account_id, const char* name,
                          const char* message_id) {
  char shown[128];
  emoji_display(name != nullptr && name[0] != '\0' ? name : "Player", shown, sizeof shown);
  ImGui::TextColored(v4(t.dim), "%s", shown);
  ImGui::Separator();
  const NpPlayerMenu m = np_player_menu_state(model, account_id, message_id);
  if (m.signed_out) {
    ImGui::TextColored(v4(t.dim), "Signed-out players cannot be ignored:");
    ImGui::TextColored(v4(t.dim), "there is no account to remember.");
    return;
  }
  auto choose = [&](NpPlayerMenuItem item) { np_player_menu_choose(model, account_id, name, message_id, item); };
  if (ImGui::MenuItem("Ignore Player", nullptr, m.ignore_checked, m.ignore_enabled)) choose(NpPlayerMenuItem::kIgnore);
  // A disabled item normally reports no hover; the flag lets the tooltip explain why ignoring is
  // locked for a blocked player.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", m.block_checked ? "Already blocked, which includes this"
                                            : "Hide their chat. They can still be in your lobby.");
  }
  if (ImGui::MenuItem("Block Player", nullptr, m.block_checked)) choose(NpPlayerMenuItem::kBlock);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
  }
  if (m.offers_report) {
    ImGui::Separator();
    if (ImGui::MenuItem("Report Message...")) choose(NpPlayerMenuItem::kReport);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip(
          "Send this line to the server's moderation queue. The server records what IT relayed, not text from here.");
    }
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Moderation list...")) choose(NpPlayerMenuItem::kModerationList);
}

// Attaches the menu to the item drawn just before the call. The popup's name is fixed, so callers
// listing several players must push a distinct ID for each.
void np_player_menu(LauncherModel* model, const LauncherTheme& t, const char* account_id, const char* name,
                    const char* message_id) {
  if (model->netplay_mode != 2) return;
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##player_menu");
  // The popup is tried every frame, since the click opens it once and it must be drawn until
  // closed. EndPopup belongs only to a BeginPopup that returned true.
  if (ImGui::BeginPopup("##player_menu")) {
    np_player_menu_items(model, t, account_id, name, message_id);
    ImGui::EndPopup();
  }
}
