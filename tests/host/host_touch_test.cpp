// The touch pad without a window: its layout and hits, fingers on the pad
// and on the toggle, the [Touch] section of "config.ini", and the chrome's
// drawing calls through a recording overlay.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_overlay.h"
#include "host/host_touch.h"
#include "host/touch_hub.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Builds a Backend by hand, so the layout and touch code runs with no SDL window behind it. W and
// H are the drawable size in pixels, ppm is pixels per millimetre, and layout is the rectangle the
// picture occupies. Controls are on and the pad is shown, so a test that needs either off must say
// so after the call. view and config_dir keep their own defaults.
std::unique_ptr<HostWindow::Backend> backend(int W, int H, float ppm, PresentationLayout layout) {
  auto b = std::make_unique<HostWindow::Backend>();
  b->geometry.drawable_width = W;
  b->geometry.drawable_height = H;
  b->geometry.px_per_mm = ppm;
  b->geometry.layout = layout;
  b->touch.controls_enabled = true;
  b->touch.pad_visible = true;
  return b;
}

// Control sizes are laid out in millimetres and turned into pixels by px_per_mm, so the expected
// values are written as mm times ppm. One backend is changed step by step within each orientation,
// and the layout has to be computed again after every change.
TEST(TouchPad, Layouts) {
  // Portrait 1080x1920 at 10 px/mm, the picture's bottom at 1080: s = 1.
  auto p = backend(1080, 1920, 10, PresentationLayout{0, 0, 1080, 1080, 0});
  // At 10 px/mm the D-pad radius is 11.5 mm, 115 px, and its centre sits 15.5 mm, 155 px, from the
  // left edge. Vertically it lies midway in the strip below the picture, (1080 + 1920) / 2 = 1500.
  PadLayout l = compute_pad_layout(*p);
  EXPECT_FLOAT_EQ(l.dpad_r, 115.0f);
  EXPECT_FLOAT_EQ(l.dpad_x, 155.0f);
  EXPECT_FLOAT_EQ(l.dpad_y, (1080.0f + 1920.0f) / 2);
  EXPECT_FLOAT_EQ(l.a_x, 1080 - 105.0f);
  EXPECT_FLOAT_EQ(l.start[0], 540 + 30.0f);
  // Less room below the picture scales the pad down (40 mm: 0.8).
  p->geometry.layout = PresentationLayout{0, 0, 1080, 1520, 0};
  // The strip is now 1920 - 1520 = 400 px high, 40 mm, and the scale of 0.8 turns the 115 px
  // radius into 92 px.
  l = compute_pad_layout(*p);
  EXPECT_FLOAT_EQ(l.dpad_r, 11.5f * 8);
  // Landscape 1920x1080 at 4 px/mm, a 1440-wide picture centred: D-pad in the gap.
  auto w = backend(1920, 1080, 4, PresentationLayout{240, 0, 1440, 1080, 0});
  // The picture starts at x = 240, so the middle of the left gap is 120, and the D-pad centre
  // stands 21.5 mm, 86 px, above the bottom at 994. On the right the gap's middle is 1800; A lies
  // 7.475 mm, 29.9 px, to the right of it.
  l = compute_pad_layout(*w);
  EXPECT_FLOAT_EQ(l.dpad_x, 120.0f);
  EXPECT_FLOAT_EQ(l.dpad_y, 1080 - 21.5f * 4);
  EXPECT_FLOAT_EQ(l.a_x, 1920 - 120 + 7.475f * 4);  // the right gap's middle
  // No gaps: the standard offsets.
  w->geometry.layout = PresentationLayout{0, 0, 1920, 1080, 0};
  // With the picture filling the width there is no gap to centre in, so the D-pad falls back to
  // 15.5 mm, 62 px, from the left edge.
  l = compute_pad_layout(*w);
  EXPECT_FLOAT_EQ(l.dpad_x, 15.5f * 4);
  // The toggle's default place, and a saved place clamped inside the safe area.
  EXPECT_FLOAT_EQ(l.toggle[0], 1920 - 7 * 4 - 16.0f);
  // The saved place is a pair of fractions, 0 to 1, which count only while toggle_position_set is
  // true.
  w->touch.toggle_position_set = true;
  w->touch.toggle_x = 1;
  w->touch.toggle_y = 0;
  w->geometry.insets[2] = 100;  // right inset
  // The 100 px inset leaves 1820 px of width. Fraction 1 would put the toggle's centre on that
  // edge, so it is pulled back by half its width, 16 px, to 1804. At the top, fraction 0 becomes
  // half its height, 2.88 mm or 11.52 px.
  l = compute_pad_layout(*w);
  EXPECT_FLOAT_EQ(l.toggle[0] + l.toggle[2] / 2, 1820 - 16.0f);
  EXPECT_FLOAT_EQ(l.toggle[1] + l.toggle[3] / 2, 2.88f * 4);
}

// Checks which keys a point gives, with points derived from the layout itself so the table
// survives a change of sizes. The gap layout is used because it keeps the controls clear of the
// picture, where the last case must hit nothing.
TEST(TouchPad, Hits) {
  auto w = backend(1920, 1080, 4, PresentationLayout{240, 0, 1440, 1080, 0});
  const PadLayout l = compute_pad_layout(*w);
  const float p = 4;
  struct Case {
    const char* what;
    float x, y;
    uint16_t keys;
  };
  // A round button answers out to 1.3 times its drawn radius. The cases stand 0.01 px inside and 1
  // px outside that edge, far enough that float rounding cannot decide the result.
  const float reach = 1.3f * l.a_r;
  // Half the D-pad radius is well past the dead zone. The larger offset picks the direction, and
  // on an exact diagonal the vertical one wins: (+d, -d) gives Up, (-d, +d) gives Down, and two
  // keys are never pressed together in these cases.
  const float d = l.dpad_r * 0.5f;
  // Rectangular buttons take a margin around their edge: 2 mm, 8 px, to the right of Start still
  // presses it, and one more millimetre does not. sy is 1 px inside the button's top, so only the
  // horizontal distance is being tested.
  const float sx = l.start[0] + l.start[2] + 2 * p, sy = l.start[1] + 1;
  const Case cases[] = {
      {"A centre", l.a_x, l.a_y, kPadA},
      {"A just inside 1.3r", l.a_x + reach - 0.01f, l.a_y, kPadA},
      {"A at 1.3r + 1", l.a_x + reach + 1, l.a_y, 0},
      {"B centre", l.b_x, l.b_y, kPadB},
      {"D-pad right", l.dpad_x + d, l.dpad_y + 1, kPadRight},
      {"D-pad left", l.dpad_x - d, l.dpad_y, kPadLeft},
      {"D-pad diagonal up", l.dpad_x + d, l.dpad_y - d, kPadUp},
      {"D-pad diagonal down", l.dpad_x - d, l.dpad_y + d, kPadDown},
      {"D-pad dead zone", l.dpad_x + 0.1f * l.dpad_r, l.dpad_y, 0},
      {"D-pad outside", l.dpad_x + 1.4f * l.dpad_r, l.dpad_y, 0},
      {"Start 2 mm out", sx, sy, kPadStart},
      {"Start 3 mm out", sx + p, sy, 0},
      {"Select", l.select[0] + 1, l.select[1] + 1, kPadSelect},
      {"L", l.l[0] + 1, l.l[1] + 1, kPadL},
      {"R", l.r[0] + 1, l.r[1] + 1, kPadR},
      {"picture", 960, 400, 0},
  };
  // The keys are compared as whole masks, so a point that also pressed a neighbouring button would
  // fail.
  for (const Case& c : cases) EXPECT_EQ(pad_buttons_at(l, c.x, c.y, p), c.keys) << c.what;
}

// Makes the event SDL would send for one finger. x and y are SDL's normalised coordinates, 0 to 1
// across the window, not pixels.
SDL_Event finger(uint32_t type, int64_t id, float x, float y, SDL_TouchID touch = 1) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = touch;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

// A landscape pad with a 240x160 view, fed with finger events in pixels. TouchHub is one instance
// for the whole process, so it is reset before and after each test; events left in it would
// otherwise show up in the next test's counts and batches.
class TouchFingers : public ::testing::Test {
 public:
  void SetUp() override {
    TouchHub::instance().reset_for_tests();
    b = backend(1920, 1080, 4, PresentationLayout{240, 0, 1440, 1080, 0});
    b->view.width = 240;
    b->view.height = 160;
    // Taken once, before any event. A test that moves the toggle has to compute a new layout to
    // see where it went.
    l = compute_pad_layout(*b);
  }
  void TearDown() override { TouchHub::instance().reset_for_tests(); }
  // Takes drawable pixels and divides them by the 1920x1080 of SetUp to get SDL's 0 to 1 range. A
  // backend of another size would need other divisors.
  void send(uint32_t type, int64_t id, float x, float y) {
    handle_finger_event(*b, finger(type, id, x / 1920, y / 1080));
  }
  std::unique_ptr<HostWindow::Backend> b;
  PadLayout l{};
};

// A finger that lands on the pad belongs to the pad until it lifts, wherever it slides and even if
// the pad is hidden meanwhile. Buttons are worked out from the finger's current position and not
// from where it landed.
TEST_F(TouchFingers, PadSlotsAndTheHiddenPad) {
  send(SDL_FINGERDOWN, 5, l.a_x, l.a_y);
  EXPECT_EQ(active_touch_buttons(*b), kPadA);
  send(SDL_FINGERMOTION, 5, l.b_x, l.b_y);  // sliding moves the press
  EXPECT_EQ(active_touch_buttons(*b), kPadB);
  // Hidden under the finger: nothing pressed, even over A, until it lifts.
  set_pad_visible(*b, false);
  // Hiding drops the press at once, without waiting for another event from the finger.
  EXPECT_EQ(active_touch_buttons(*b), 0);
  send(SDL_FINGERMOTION, 5, l.a_x, l.a_y);
  EXPECT_EQ(active_touch_buttons(*b), 0);
  EXPECT_TRUE(find_touch(*b, 5)->on_pad);  // still the pad's, never the hub's
  // Lifting frees the slot. The ten-finger check below depends on this: were finger 5 still held,
  // finger 109 would find no slot.
  send(SDL_FINGERUP, 5, l.a_x, l.a_y);
  EXPECT_EQ(find_touch(*b, 5), nullptr);
  // The hub must have counted no events at all, since an owned finger that leaked to it would
  // reach the game as a touch.
  EXPECT_EQ(TouchHub::instance().status_json().find("\"events\":0,") != std::string::npos, true);
  // Ten slots; the eleventh finger is ignored.
  set_pad_visible(*b, true);
  for (int i = 0; i < 11; ++i) send(SDL_FINGERDOWN, 100 + i, 960, 400);
  EXPECT_EQ(find_touch(*b, 110), nullptr);
  EXPECT_NE(find_touch(*b, 109), nullptr);
}

// A finger that lands on the picture passes through the hub, and its three phases come out of one
// drain in the order they went in.
TEST_F(TouchFingers, OffThePadToTheHub) {
  send(SDL_FINGERDOWN, 0x80000007LL, 960, 540);
  send(SDL_FINGERMOTION, 0x80000007LL, 1200, 540);
  send(SDL_FINGERUP, 0x80000007LL, 1200, 540);
  // The picture covers x from 240 to 1680, so the finger at 960 maps to (960 - 240) / 1440 * 240 =
  // 120 in the view, and 540 maps to 540 / 1080 * 160 = 80.
  const TouchHub::FrameBatch batch = TouchHub::instance().drain(1, 0);
  ASSERT_EQ(batch.events.size(), 3u);
  EXPECT_EQ(batch.events[0].phase, TouchPhase::Down);
  EXPECT_EQ(batch.events[1].phase, TouchPhase::Move);
  EXPECT_EQ(batch.events[2].phase, TouchPhase::Up);
  EXPECT_EQ(batch.events[0].pointer, 7);  // the top bit cleared
  EXPECT_FLOAT_EQ(batch.events[0].vx, 120.0f);
  EXPECT_FLOAT_EQ(batch.events[0].vy, 80.0f);
  EXPECT_TRUE(batch.events[0].in_view);
  EXPECT_EQ(batch.events[0].source, TouchSource::Finger);
}

// One finger on the toggle can mean a tap or a drag, and which one it was is settled by how far it
// moved by the time it lifts. A drag moves the toggle without changing whether the pad is shown.
TEST_F(TouchFingers, TheToggleDragsAndFlips) {
  b->touch.game_touch = true;  // the toggle belongs to game touch
  float cx = l.toggle[0] + l.toggle[2] / 2, cy = l.toggle[1] + l.toggle[3] / 2;
  // A tap flips the pad.
  send(SDL_FINGERDOWN, 1, cx, cy);
  EXPECT_TRUE(find_touch(*b, 1)->on_toggle);
  // Lifting 2 px away, half a millimetre here, still counts as a tap, so a slightly unsteady
  // finger can use the toggle.
  send(SDL_FINGERUP, 1, cx + 2, cy);
  EXPECT_FALSE(b->touch.pad_visible);
  // A drag far past the right edge stops half the toggle inside it.
  send(SDL_FINGERDOWN, 2, cx, cy);
  // The finger goes far outside the window, with normalised values above 1 and below 0. The stored
  // fractions must still end at 1 and 0, and the layout must keep the toggle wholly within the
  // drawable.
  send(SDL_FINGERMOTION, 2, cx + 5000, cy - 5000);
  send(SDL_FINGERUP, 2, cx + 5000, cy - 5000);
  // Still hidden from the tap before: had the drag also flipped the pad, it would be visible
  // again.
  EXPECT_FALSE(b->touch.pad_visible);
  EXPECT_FLOAT_EQ(b->touch.toggle_x, 1.0f);
  EXPECT_FLOAT_EQ(b->touch.toggle_y, 0.0f);
  const PadLayout moved = compute_pad_layout(*b);
  EXPECT_FLOAT_EQ(moved.toggle[0] + moved.toggle[2], 1920.0f);
  EXPECT_FLOAT_EQ(moved.toggle[1], 0.0f);
}

// Returns the whole file byte for byte. A file that cannot be opened gives an empty string, the
// same as an empty file, so a test that cares about the difference must check for the file itself.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own temporary folder for config.ini, so saves from one test are not read by
// another.
class TouchConfig : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the final name into this array, which is why it is a local array and not a
    // pointer to a literal.
    char templ[] = "/tmp/korvane-touch-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    // The error_code overloads keep TearDown from throwing when config.ini does not exist. Access
    // is given back first, because a test that stopped early may have left it with no permissions.
    std::error_code ec;
    fs::permissions(dir / "config.ini", fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// Saving takes the old [Touch] section out and appends a new one at the end, leaving the other
// sections in their order. The runs of blank lines at the end of the file shrink to a single one
// before the new section.
TEST_F(TouchConfig, RoundTripKeepsTheOtherSections) {
  // The indented, lower-case "[touch]" is a decoy: it does not count as the section, so its line
  // must survive the save. The real [Touch] has toggle_x but no toggle_y, and one coordinate is
  // enough to mark the position as set.
  const std::string others =
      "; launcher\n[Launcher]\nassist_tools = 1\n\n[Touch]\npad_visible = 0\ntoggle_x = 0.1\n[KeyMap]\nPause = "
      "Shift+P\n  [touch]\nkept = yes\n\n\n";
  { std::ofstream(dir / "config.ini", std::ios::binary) << others; }
  auto b = backend(1920, 1080, 4, PresentationLayout{});
  // Loading also remembers the folder, which is how set_pad_visible below knows where to write
  // although it is given no path.
  load_touch_config(*b, dir.c_str());
  EXPECT_FALSE(b->touch.pad_visible);
  EXPECT_TRUE(b->touch.pad_visibility_loaded);
  EXPECT_TRUE(b->touch.toggle_position_set);
  EXPECT_FLOAT_EQ(b->touch.toggle_x, 0.1f);
  // One third has no short decimal form. It is saved with six digits as 0.333333, so reading it
  // back is off by about 3e-7 and needs EXPECT_NEAR rather than an exact comparison.
  b->touch.toggle_y = 1.0f / 3;
  set_pad_visible(*b, true);
  EXPECT_EQ(read(dir / "config.ini"),
            "; launcher\n[Launcher]\nassist_tools = 1\n\n[KeyMap]\nPause = Shift+P\n  [touch]\nkept = yes\n\n"
            "[Touch]\npad_visible = 1\ntoggle_x = 0.1\ntoggle_y = 0.333333\n");
  EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
  // Read back by a fresh window.
  auto again = backend(1920, 1080, 4, PresentationLayout{});
  // The helper starts with the pad visible, so it is turned off here; otherwise the check after
  // loading would pass even if the file were ignored.
  again->touch.pad_visible = false;
  load_touch_config(*again, dir.c_str());
  EXPECT_TRUE(again->touch.pad_visible);
  EXPECT_NEAR(again->touch.toggle_y, 1.0f / 3, 1e-6);
  // Without touch controls a saved "visible" still leaves the pad hidden.
  auto off = backend(1920, 1080, 4, PresentationLayout{});
  off->touch.controls_enabled = false;
  load_touch_config(*off, dir.c_str());
  EXPECT_FALSE(off->touch.pad_visible);
  // Shown without touch controls: hidden, but recorded as set.
  auto unset = backend(1920, 1080, 4, PresentationLayout{});
  unset->touch.controls_enabled = false;
  unset->touch.pad_visible = false;
  // The folder is set directly and not through a load, since loading the existing file would set
  // pad_visibility_loaded by itself and prove nothing about set_pad_visible.
  unset->touch.config_dir = dir.string();
  set_pad_visible(*unset, true);
  EXPECT_FALSE(unset->touch.pad_visible);
  EXPECT_TRUE(unset->touch.pad_visibility_loaded);
  // What is saved is the resulting state, 0, and not the requested one. It replaces the 1 that the
  // first window wrote.
  EXPECT_NE(read(dir / "config.ini").find("[Touch]\npad_visible = 0\n"), std::string::npos);
}

TEST_F(TouchConfig, NoFileAndUnreadableFiles) {
  auto b = backend(1920, 1080, 4, PresentationLayout{});
  // Even with nothing to read the folder is remembered, since the next call creates the file
  // there.
  load_touch_config(*b, dir.c_str());  // no file: nothing changes
  EXPECT_FALSE(b->touch.pad_visibility_loaded);
  set_pad_visible(*b, false);
  // No toggle lines are written, because no position has been set.
  EXPECT_EQ(read(dir / "config.ini"), "[Touch]\npad_visible = 0\n");
  // A config.ini that cannot be read is left alone.
  fs::remove(dir / "config.ini");
  // A directory of that name exists but cannot be read as a file, on any account, root included.
  // Saving must give up before it makes a temporary file or a backup.
  fs::create_directory(dir / "config.ini");
  set_pad_visible(*b, true);
  EXPECT_TRUE(fs::is_directory(dir / "config.ini"));
  EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
  EXPECT_FALSE(fs::exists(dir / "config.ini.bak"));
  EXPECT_TRUE(b->touch.pad_visible);  // the change stays in memory
  // Root reads files whatever their permission bits say, so this half can only work for an
  // ordinary user.
  if (geteuid() != 0) {
    fs::remove(dir / "config.ini");
    { std::ofstream(dir / "config.ini") << "[Launcher]\nx = 1\n"; }
    // The file exists but its text is out of reach. A save that took this for an empty file would
    // write [Touch] alone and lose the [Launcher] section.
    fs::permissions(dir / "config.ini", fs::perms::none);
    set_pad_visible(*b, false);
    // Access must come back before the comparison, since read() would give an empty string for a
    // file it cannot open.
    fs::permissions(dir / "config.ini", fs::perms::owner_all);
    EXPECT_EQ(read(dir / "config.ini"), "[Launcher]\nx = 1\n");
  }
}

// Every chrome call as one line of text.
class RecordingOverlay : public OverlayBase {
 public:
  using OverlayBase::OverlayBase;
  // Calls in the order they were made. Order matters to the chrome, as later shapes cover earlier
  // ones.
  std::vector<std::string> calls;
  // Answer for text_supported(); turning it off shows what the chrome draws where no labels are
  // possible.
  bool with_text = true;

  static std::string c(OverlayColor k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%u,%u,%u,%u)", k.r, k.g, k.b, k.a);
    return buf;
  }
  // fmt must use exactly four floating-point conversions, as the variadic call does not convert or
  // check them. Positions are printed with %.0f, so the expected lines hold whole pixels although
  // the layout has fractions, such as 1829.9 recorded as 1830.
  void add(const char* fmt, double a, double b2, double c2, double d, const std::string& rest) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b2, c2, d);
    calls.push_back(buf + rest);
  }
  // Lines and polylines record only their colour, so a test can count them but not tell where they
  // went.
  void line(float, float, float, float, float, OverlayColor k, OverlaySpace) override { calls.push_back("line" + c(k)); }
  void polyline(const OverlayPoint*, uint64_t, float, OverlayColor k, OverlaySpace) override {
    calls.push_back("polyline" + c(k));
  }
  void fill_rect(float x, float y, float w, float h, float, OverlayColor k, OverlaySpace) override {
    add("fill_rect %.0f,%.0f %.0fx%.0f ", x, y, w, h, c(k));
  }
  void stroke_rect(float x, float y, float w, float h, float, float, OverlayColor k, OverlaySpace) override {
    add("stroke_rect %.0f,%.0f %.0fx%.0f ", x, y, w, h, c(k));
  }
  // The three-number form of add, for circles and arcs.
  void add3(const char* fmt, double a, double b2, double c2, const std::string& rest) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b2, c2);
    calls.push_back(buf + rest);
  }
  void fill_circle(float x, float y, float r, OverlayColor k, OverlaySpace) override {
    add3("fill_circle %.0f,%.0f r%.0f ", x, y, r, c(k));
  }
  void stroke_circle(float x, float y, float r, float, OverlayColor k, OverlaySpace) override {
    add3("stroke_circle %.0f,%.0f r%.0f ", x, y, r, c(k));
  }
  void arc(float, float, float r, float, float s, float e, OverlayColor k, OverlaySpace) override {
    add3("arc r%.0f %.2f..%.2f ", r, s, e, c(k));
  }
  bool text_supported() const override { return with_text; }
  void text(float, float, float, OverlayColor, const char* t, OverlayAlign, OverlaySpace) override {
    calls.push_back(std::string("text ") + t);
  }
  float text_width(const char*, float, OverlaySpace) const override { return 0; }
};

// game_overlay is a plain function and can capture nothing, so it reaches the test's recording
// through this pointer. While it is null the callback still draws its line but leaves no "game"
// entry.
std::vector<std::string>* g_game_calls = nullptr;
void game_overlay(HostOverlay* o) {
  if (g_game_calls != nullptr) g_game_calls->push_back("game");
  o->line(0, 0, 1, 1, 1, OverlayColor{1, 2, 3, 4}, OverlaySpace::Game);
}

// Compares the full drawing sequence with A held: the game's own overlay first, then the pad, then
// the toggle. The numbers follow from the layout; the D-pad centre (120, 994) with radius 46 gives
// an upright bar from y = 948 that is 92 high.
TEST_F(TouchFingers, ChromeCalls) {
  b->touch.game_touch = true;
  b->geometry.overlay = game_overlay;
  send(SDL_FINGERDOWN, 1, l.a_x, l.a_y);  // A held
  RecordingOverlay o(b.get(), 0);
  g_game_calls = &o.calls;
  draw_host_chrome(*b, o, false);
  // Cleared before the later draws, which call game_overlay again and would add to o.calls, and
  // before o goes away.
  g_game_calls = nullptr;
  const std::string panel = "(12,16,28,150)", edge = "(240,244,252,210)", pressed = "(255,214,74,230)";
  const std::vector<std::string> expected = {
      "game",
      "line(1,2,3,4)",
      "fill_rect 102,948 36x92 " + panel,
      "fill_rect 74,976 92x36 " + panel,
      "stroke_rect 102,948 36x92 " + edge,
      "stroke_rect 74,976 92x36 " + edge,
      "fill_circle 1830,971 r26 " + pressed,
      "stroke_circle 1830,971 r26 " + edge,
      "text A",
      "fill_circle 1770,1017 r26 (40,120,200,190)",
      "stroke_circle 1770,1017 r26 " + edge,
      "text B",
      "fill_rect 16,16 72x30 " + panel,
      "stroke_rect 16,16 72x30 " + edge,
      "text L",
      "fill_rect 1832,16 72x30 " + panel,
      "stroke_rect 1832,16 72x30 " + edge,
      "text R",
      "fill_rect 904,1046 44x18 " + panel,
      "stroke_rect 904,1046 44x18 " + edge,
      "text SELECT",
      "fill_rect 972,1046 44x18 " + panel,
      "stroke_rect 972,1046 44x18 " + edge,
      "text START",
      // The toggle, held by nobody, pad visible.
      "fill_rect 1876,1045 32x23 (255,214,74,120)",
      "stroke_rect 1876,1045 32x23 (230,238,248,150)",
  };
  // Has to be fatal, since the loop below indexes o.calls up to the expected size.
  ASSERT_GE(o.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(o.calls[i], expected[i]) << i;
  // The icon: two bars and two dots, then nothing more (no hub pointers).
  EXPECT_EQ(o.calls.size(), expected.size() + 4);
  // Without text support no labels; with the menu open nothing at all.
  RecordingOverlay plain(b.get(), 0);
  plain.with_text = false;
  draw_host_chrome(*b, plain, false);
  // rfind with position 0 returns 0 only when the call starts with "text", so this is a prefix
  // test.
  for (const std::string& call : plain.calls) EXPECT_NE(call.rfind("text", 0), 0u) << call;
  RecordingOverlay none(b.get(), 0);
  draw_host_chrome(*b, none, true);
  // Empty also means that the game's overlay was not called, as its line would have been recorded.
  EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace korvane
