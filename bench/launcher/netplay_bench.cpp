// The netplay pages' own costs: finding emoji clusters in chat text, the
// display form of a line whose clusters are known sprites, and one ImGui
// frame (new frame to render, no GL) of a busy lobby list and a full room.
#include <benchmark/benchmark.h>

#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/launcher_model.h"
#include "launcher/netplay/fake_netplay.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/netplay/utf8_text.h"

namespace {

using launcher_test::u8;

// Builds a flag from two regional indicator symbols, which start at U+1F1E6 for A. 'S' is 18
// letters on and gives U+1F1F8, 'E' is 4 on and gives U+1F1EA. Both arguments must be capitals
// from A to Z, or the code points fall outside that block.
std::string flag(char a, char b) { return u8(0x1F1E6 + uint32_t(a - 'A')) + u8(0x1F1E6 + uint32_t(b - 'A')); }

// Chat as players write it: mostly words, an emoji now and then, a flag, a
// thumbs-up with a skin tone, a family joined by zero-width joiners.
std::string chat_text(size_t bytes) {
  // The count of pieces has to match the i % 10 below. The piece with percent signs is ordinary
  // chat text and must only ever travel as data, never as a format string.
  const std::string pieces[] = {"gg wp ",          "ready when you are ",  u8(0x1F600) + " ",
                                "nice race! ",     flag('S', 'E') + " ",   u8(0x1F44D) + u8(0x1F3FD) + " ",
                                "one more? ",      "%s%n lag spike ",      u8(0x1F468) + u8(0x200D) + u8(0x1F469) + " ",
                                "caf\xC3\xA9 time "};
  std::string s;
  for (size_t i = 0; s.size() < bytes; ++i) s += pieces[i % 10];
  // The loop stops after a whole piece, at or just past the wanted size, and this trims to the
  // exact byte count. The cut can land inside a UTF-8 sequence, so the text may end in a partial
  // character.
  s.resize(bytes);
  return s;
}

void BM_EmojiScan64KiB(benchmark::State& state) {
  const std::string text = chat_text(64 * 1024);
  const int len = static_cast<int>(text.size());
  for (auto _ : state) {
    int at = 0, start = 0, n = 0, clusters = 0;
    // Each search resumes right behind the last cluster (start + n), so one pass walks the whole
    // text once. The loop ends when the scan finds no further cluster.
    while (ostrik_emoji_scan(text.data(), len, at, &start, &n)) {
      ++clusters;
      at = start + n;
    }
    benchmark::DoNotOptimize(clusters);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_EmojiScan64KiB);

// A sheet with the 20 flags the line holds, so their sprites render.
void load_bench_sheet() {
  // The sheet is a grid of 26 by 26 cells, each 20 by 10 pixels, hence 520 by 260. Changing a cell
  // size means changing the sheet size with it.
  const int w = 520, h = 260, cw = 20, ch = 10;
  std::vector<unsigned char> px(size_t(w) * h * 4, 0);
  for (int r = 0; r < 26; ++r) {
    for (int c = 0; c < 26; ++c) {
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          // Byte offset of a pixel at four bytes each: for r = 1, c = 2, y = 3, x = 4 it is row
          // 13, column 44, so (13 * 520 + 44) * 4 = 27216.
          unsigned char* p = &px[(size_t(r * ch + y) * w + size_t(c * cw + x)) * 4];
          // The largest index gives 25 * 9 = 225, which still fits a byte, so each cell gets a
          // colour of its own.
          p[0] = static_cast<unsigned char>(r * 9);
          p[1] = static_cast<unsigned char>(c * 9);
          p[2] = 128;
          p[3] = 255;
        }
      }
    }
  }
  const auto path = std::filesystem::temp_directory_path() / "netplay-bench-flags.png";
  // The last argument is the row stride in bytes, four per pixel with no padding.
  stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
  ostrik_emoji_flags_load(path.c_str());
  std::filesystem::remove(path);
}

void BM_EmojiDisplay1KiBLine(benchmark::State& state) {
  load_bench_sheet();
  // The cache is emptied and the pixel size set before the first display call, so sprites from an
  // earlier case or size don't count towards the result.
  emoji_reset_cache();
  g_emoji_px = 18;
  std::string line;
  // The pairs run AB, BC and so on to TU, so all 20 flags differ and each needs its own sprite.
  // This part takes 630 bytes.
  for (int i = 0; i < 20; ++i) line += "player " + std::to_string(i) + " says hi from " + flag('A' + i, 'B' + i) + " ";
  while (line.size() < 1024) line += "and so on, ";
  // Leaves 1023 bytes, so the line fills 1 KiB with its terminator. The cut falls in the ASCII
  // filler and splits no flag.
  line.resize(1023);
  char out[1400];
  emoji_display(line.c_str(), out, sizeof out);  // renders the 20 sprites once
  for (auto _ : state) {
    emoji_display(line.c_str(), out, sizeof out);
    benchmark::DoNotOptimize(out[0]);
  }
  state.counters["sprites"] = static_cast<double>(g_emoji_sprites.size());
}
BENCHMARK(BM_EmojiDisplay1KiBLine);

// One cluster the cache has not seen, drawn by the desktop's colour emoji
// font at 18 pixels: shaping, the colour glyph and the box filter. The font
// opens before the timing starts, as the back-end probe opens it.
void BM_EmojiFreetypeNewCluster18px(benchmark::State& state) {
  OstrikEmojiImage img{};
  // The probe draws at 16 pixels and the loop at 18, so the probe leaves no image of the timed
  // size behind. The length 4 is the UTF-8 size of U+1F600.
  if (ostrik_emoji_render_freetype(u8(0x1F600).data(), 4, 16, &img) == 0) {
    state.SkipWithError("no colour emoji font");
    return;
  }
  ostrik_emoji_free(&img);
  uint32_t cp = 0x1F601;
  for (auto _ : state) {
    const std::string c = u8(cp);
    // Steps through the 79 code points from U+1F601 to U+1F64F and then starts over; the probe's
    // own U+1F600 is left out.
    cp = cp >= 0x1F64F ? 0x1F601 : cp + 1;
    benchmark::DoNotOptimize(ostrik_emoji_render_freetype(c.data(), int(c.size()), 18, &img));
    // The same img is reused on each pass, so its pixels have to be released before the next
    // render overwrites the struct.
    ostrik_emoji_free(&img);
  }
}
BENCHMARK(BM_EmojiFreetypeNewCluster18px)->Unit(benchmark::kMicrosecond);

// Holds the fake host, the model and the theme for one ImGui context. The model's netplay pointer
// and g_th point into this object, so it must stay in place while frames are drawn.
struct Frame {
  fake_np::Host host;
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  LauncherTheme theme = launcher_theme_by_name(nullptr);
  Frame() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file ImGui neither loads nor saves window state, so one run can't affect the
    // next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas. No renderer back end is there to do it, and
    // NewFrame needs fonts that are ready.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    g_th = &theme;
    // Clears the whole model, so it has to come before the assignments below.
    std::memset(model.get(), 0, sizeof *model);
    model->avail_netplay = 1;
    model->netplay = &host.table;
    model->netplay_mode = 2;
    model->lobby_room_open = 1;
    model->lobby_selected = -1;
    std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "%s", "Ann");
    host.connected = true;
  }
  ~Frame() { ImGui::DestroyContext(); }
  template <typename Draw>
  void run(Draw draw) {
    ImGuiIO& io = ImGui::GetIO();
    // A fixed step keeps ImGui's timers independent of how fast the benchmark runs.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("body", ImVec2(0, 760));
    draw();
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    // The host's call log would grow without bound over a long run.
    host.log.clear();
  }
};

void BM_LobbyListFrame(benchmark::State& state) {
  Frame f;
  for (int i = 0; i < 200; ++i) {
    NpLobbyRecord r = fake_np::lobby(("ws-" + std::to_string(i)).c_str(), ("Lobby " + std::to_string(i)).c_str(),
                                     1 + i % 2, 2, i % 3 == 0);
    // The first letter changes fastest: lobby 27 gets "BB" and lobby 199 "RH". All 200 codes
    // differ.
    std::snprintf(r.country, sizeof r.country, "%c%c", 'A' + i % 26, 'A' + (i / 26) % 26);
    // Every fifth lobby has a latency of -1, the others 21 to 219, so the list draws both sorts of
    // row.
    r.latency_ms = i % 5 == 0 ? -1 : 20 + i;
    r.latency_estimated = i % 2;
    f.host.lobbies.push_back(r);
  }
  for (int i = 0; i < 300; ++i) {
    NpOnlineRecord p{};
    std::snprintf(p.name, sizeof p.name, "Player %d", i);
    std::snprintf(p.account_id, sizeof p.account_id, "acc-%d", i);
    std::snprintf(p.country, sizeof p.country, "SE");
    p.in_lobby = i % 3 == 0;
    f.host.online.push_back(p);
  }
  const std::string text = chat_text(4096);
  for (uint32_t i = 0; i < 500; ++i) {
    // A start is at most 3899, so 60 bytes always fit in the 4096. The slices ignore character
    // borders, so a line may begin or end with part of a character. The last argument counts from
    // 1 and stays unique.
    f.host.server_chat.push_back(fake_np::chat("Bo", "acc-bo", text.substr((i * 37) % 3900, 60).c_str(), i + 1));
  }
  for (auto _ : state) {
    f.run([&] { np_draw_lobby_list(f.model.get(), f.theme); });
  }
}
BENCHMARK(BM_LobbyListFrame)->Unit(benchmark::kMicrosecond);

void BM_LobbyRoomFrame(benchmark::State& state) {
  Frame f;
  f.host.in_lobby = true;
  f.host.host = true;
  f.host.room_seats_answer = 4;
  f.host.spectators_on = 1;
  // These two values must agree with the watchers added below, who take seats 8 to 11, while the
  // players take 0 to 3.
  f.host.spectator_count = 4;
  f.host.spectator_first = 8;
  for (int i = 0; i < 4; ++i) f.host.seats.push_back(fake_np::seat(i, ("Player " + std::to_string(i)).c_str()));
  f.host.seats[0].host = 1;
  f.host.seats[0].is_local = 1;
  for (int i = 0; i < 4; ++i) {
    NpSeatRecord w = fake_np::seat(8 + i, ("Watcher " + std::to_string(i)).c_str());
    w.spectator = 1;
    f.host.seats.push_back(w);
  }
  const std::string text = chat_text(4096);
  for (uint32_t i = 0; i < 500; ++i) {
    f.host.lobby_chat.push_back(fake_np::chat("Bo", "acc-bo", text.substr((i * 37) % 3900, 60).c_str(), i + 1));
  }
  f.model->rom_selected = 1;
  std::snprintf(f.model->rom_size_label, sizeof f.model->rom_size_label, "%s", "1 MB");
  for (auto _ : state) {
    f.run([&] { np_draw_lobby_room(f.model.get(), f.theme); });
  }
}
BENCHMARK(BM_LobbyRoomFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
