/*
 * Turns a console id into a complete theme record for drawing the launcher. A lookup on the id's
 * first letters picks one of the constant palettes, and a single builder widens its colours to
 * opaque RGBA and adds the sizes and status colours that all palettes share. Themes are returned
 * by value, so callers own their copy and nothing here needs setting up or freeing. The only
 * shared state is the current-theme pointer, which this code defines but does not assign.
 */
#include "launcher/launcher_theme.h"

#include <cctype>

// Points at a record owned elsewhere. Whoever sets it must keep that record alive until the
// pointer is changed or cleared, for instance not point it at a temporary returned by the
// functions below.
const LauncherTheme* g_th = nullptr;

namespace {

struct Rgb {
  float r, g, b;
};

// Colours that differ per palette, in record order; the rest is shared.
struct Palette {
  // The palettes below are filled by position and these members all have the same type, so
  // reordering them would still compile and silently swap colours.
  Rgb bg, bg_end, panel, panel2, frame, hovered, border, accent, accent_dark, on_accent, link, text, dim;
  int32_t scanlines;
};

LauncherColor opaque(Rgb c) { return LauncherColor{c.r, c.g, c.b, 1.0f}; }

// A colour added to Palette must be copied here as well; otherwise the zeroed record leaves it
// black with alpha 0, which is invisible.
LauncherTheme build(const Palette& p) {
  LauncherTheme t{};
  t.bg = opaque(p.bg);
  t.bg_end = opaque(p.bg_end);
  t.panel = opaque(p.panel);
  t.panel2 = opaque(p.panel2);
  t.frame = opaque(p.frame);
  t.hovered = opaque(p.hovered);
  t.border = opaque(p.border);
  t.accent = opaque(p.accent);
  t.accent_dark = opaque(p.accent_dark);
  t.on_accent = opaque(p.on_accent);
  t.link = opaque(p.link);
  t.text = opaque(p.text);
  t.dim = opaque(p.dim);
  t.ok = LauncherColor{0.275f, 0.89f, 0.608f, 1.0f};
  t.warn = LauncherColor{0.961f, 0.698f, 0.235f, 1.0f};
  t.focus = LauncherColor{0.22f, 0.882f, 0.902f, 1.0f};
  // The one colour that is not opaque: black at 18 percent, so what lies beneath shows through.
  t.shadow = LauncherColor{0.0f, 0.0f, 0.0f, 0.18f};
  t.space[0] = 4.0f;
  t.space[1] = 8.0f;
  t.space[2] = 16.0f;
  t.space[3] = 24.0f;
  t.radius = 6.0f;
  t.window_radius = 14.0f;
  t.row_height = 44.0f;
  t.font_size = 18.0f;
  t.title_size = 34.0f;
  t.small_size = 13.0f;
  t.focus_ring = 2.5f;
  t.scanlines = p.scanlines;
  return t;
}

// Read the entries in threes: bg, bg_end, panel; panel2, frame, hovered; border, accent,
// accent_dark; on_accent, link, text; then dim and the scanline flag. Here accent and link are the
// same violet, and the final 1 turns scanlines on.
constexpr Palette kDefault{{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f},  {0.078f, 0.102f, 0.157f},
                           {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f},
                           {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},   {0.431f, 0.247f, 0.812f},
                           {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},   {0.925f, 0.933f, 0.965f},
                           {0.529f, 0.565f, 0.659f}, 1};
constexpr Palette kPs{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f},
                      {0.11f, 0.153f, 0.251f},  {0.086f, 0.114f, 0.18f},  {0.129f, 0.176f, 0.271f},
                      {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},     {0.102f, 0.353f, 0.839f},
                      {1.0f, 1.0f, 1.0f},       {0.18f, 0.49f, 1.0f},     {0.91f, 0.925f, 0.961f},
                      {0.494f, 0.541f, 0.639f}, 0};
constexpr Palette kGba{{0.047f, 0.043f, 0.09f},  {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f},
                       {0.145f, 0.133f, 0.247f}, {0.118f, 0.11f, 0.2f},    {0.161f, 0.149f, 0.271f},
                       {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f},
                       {1.0f, 1.0f, 1.0f},       {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
                       {0.525f, 0.51f, 0.647f},  0};
// The accent is bright, so on_accent is near black here instead of white, and link has a blue of
// its own.
constexpr Palette kNds{{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f},
                       {0.114f, 0.133f, 0.157f}, {0.094f, 0.11f, 0.129f},  {0.133f, 0.165f, 0.192f},
                       {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f},
                       {0.02f, 0.043f, 0.055f},  {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
                       {0.557f, 0.596f, 0.639f}, 0};
// Link is blue while the accent is red, so links do not look like accented controls.
constexpr Palette kN64{{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f},  {0.098f, 0.102f, 0.114f},
                       {0.145f, 0.153f, 0.169f}, {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f},
                       {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f},
                       {1.0f, 1.0f, 1.0f},       {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
                       {0.541f, 0.557f, 0.596f}, 0};
constexpr Palette kNes{{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f},
                       {0.149f, 0.161f, 0.18f},  {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f},
                       {0.2f, 0.216f, 0.239f},   {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f},
                       {1.0f, 1.0f, 1.0f},       {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
                       {0.541f, 0.557f, 0.588f}, 1};
constexpr Palette kGbc{{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f},  {0.102f, 0.071f, 0.114f},
                       {0.157f, 0.106f, 0.176f}, {0.129f, 0.09f, 0.145f},  {0.18f, 0.125f, 0.204f},
                       {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f},
                       {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},   {0.937f, 0.918f, 0.945f},
                       {0.596f, 0.541f, 0.62f},  0};
// on_accent repeats the bg colour to stay readable on the green accent, and link is the default
// palette's violet.
constexpr Palette kGb{{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f},  {0.082f, 0.102f, 0.059f},
                      {0.122f, 0.153f, 0.086f}, {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f},
                      {0.18f, 0.22f, 0.125f},   {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f},
                      {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f},   {0.914f, 0.929f, 0.878f},
                      {0.545f, 0.573f, 0.475f}, 0};
constexpr Palette kGenesis{{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f},
                           {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f},
                           {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},  {0.055f, 0.451f, 0.702f},
                           {1.0f, 1.0f, 1.0f},       {0.09f, 0.635f, 0.902f},  {0.914f, 0.929f, 0.961f},
                           {0.498f, 0.545f, 0.643f}, 1};

// The cast matters: std::tolower is undefined for negative values, which a plain char above 127
// can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// These give the same records as the lookup below does for the matching ids. The ps, gba and nds
// palettes have no such function and are reached through the lookup alone.
LauncherTheme launcher_theme_n64(void) { return build(kN64); }
LauncherTheme launcher_theme_nes(void) { return build(kNes); }
LauncherTheme launcher_theme_gbc(void) { return build(kGbc); }
LauncherTheme launcher_theme_gb(void) { return build(kGb); }
LauncherTheme launcher_theme_genesis(void) { return build(kGenesis); }

// Compares a short prefix instead of whole ids, so "psx" and "PS2" share one palette and "genesis"
// needs just its "ge".
LauncherTheme launcher_theme_by_name(const char* id) {
  if (!id || !id[0]) return build(kDefault);
  // Only the first three characters count; a shorter id reads as ending there.
  const char a = lower(id[0]);
  // Reading id[1] is valid because id[0] is not the terminator; the third character is read only
  // when the second is not the terminator either.
  const char b = lower(id[1]);
  const char c = b ? lower(id[2]) : '\0';
  if (a == 'p' && b == 's') return build(kPs);
  if (a == 'g') {
    if (b == 'b' && c == 'a') return build(kGba);
    if (b == 'b' && c == 'c') return launcher_theme_gbc();
    // Must follow the gba and gbc tests, since it takes whatever else starts with "gb", including
    // plain "gb".
    if (b == 'b') return launcher_theme_gb();
    if (b == 'e') return launcher_theme_genesis();
  }
  if (a == 'n') {
    if (b == 'd' && c == 's') return build(kNds);
    if (b == '6' && c == '4') return launcher_theme_n64();
    if (b == 'e' && c == 's') return launcher_theme_nes();
  }
  // Ids such as "snes" end here, as do near misses such as "n6", whose third character does not
  // match.
  return build(kDefault);
}
