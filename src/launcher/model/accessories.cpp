// Memory cards, the PlayStation multitap, the DS stylus, controller paks,
// the audio device, MSU-1, solar sensor, scaling and HD pack choices, the
// light gun and game passwords.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_digests.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// True when a psx game takes more than two players but the multitap is off, which leaves only the
// two console ports usable.
bool psx_without_multitap(const LauncherModel* m) {
  return m->profile != nullptr && std::strcmp(m->profile->id, "psx") == 0 && m->max_players > 2 &&
         m->settings.multitap == 0;
}

}  // namespace

extern "C" {

// Our host record format: this tag, version 1, twelve digits 1..8 and a
// check byte that folds the digits into a start value by multiplying.
const uint8_t kLauncherPasswordTag[8] = {'O', 'S', 'T', 'R', 'K', 'P', 'W', '1'};

// Each step is check * 31 + digit, kept to 8 bits. Starting from 0x5A (90), a first digit of 1
// gives 2791, which is stored as 231. Because of the multiplication, swapping two unequal
// neighbouring digits changes the result.
uint8_t launcher_password_check_byte(const uint8_t digits[12]) {
  uint8_t check = 0x5A;
  for (int i = 0; i < 12; ++i) check = static_cast<uint8_t>(check * 31u + digits[i]);
  return check;
}

// Refreshes password_text from disk. A record path takes precedence, and if its record is missing
// or invalid the text stays empty without trying the text file.
void launcher_model_password_reload(LauncherModel* model) {
  if (model == nullptr) return;
  LauncherModel* m = model;
  m->password_text[0] = '\0';
  if (!empty(m->password_record_path)) {
    FILE* f = std::fopen(m->password_record_path, "rb");
    if (f == nullptr) return;
    uint8_t record[LAUNCHER_PASSWORD_RECORD_BYTES];
    // An offset of zero or less means the start of the file, the same reading that the commit
    // function uses.
    bool ok = m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0;
    ok = ok && std::fread(record, 1, sizeof record, f) == sizeof record;
    std::fclose(f);
    // Bytes 0 to 7 hold the tag, 8 the version, 9 to 20 the digits and 21 the check byte. The
    // commit function writes the same layout, so the two must change together.
    if (!ok || std::memcmp(record, kLauncherPasswordTag, 8) != 0 || record[8] != 1) return;
    const uint8_t* d = record + 9;
    for (int i = 0; i < 12; ++i) {
      if (d[i] < 1 || d[i] > 8) return;
    }
    if (record[21] != launcher_password_check_byte(d)) return;
    // Twelve digits come out in groups of four, such as "1234-5678-1234". The commit parser skips
    // the dashes, so this text can be handed straight back to it.
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!empty(m->password_text_path)) {
    FILE* f = std::fopen(m->password_text_path, "rb");
    if (f == nullptr) return;
    // Takes the first line only, cut to the buffer. An empty or unreadable file is reset to an
    // empty string.
    if (std::fgets(m->password_text, sizeof m->password_text, f) == nullptr) m->password_text[0] = '\0';
    std::fclose(f);
    size_t n = std::strlen(m->password_text);
    while (n > 0 && (m->password_text[n - 1] == '\r' || m->password_text[n - 1] == '\n')) m->password_text[--n] = '\0';
  }
}

// Asks the host about the card at the slot's current path. The flags are cleared first, so any
// early return leaves the slot uninspected; memcard_info may then hold an older mask, which the
// block query ignores while memcard_inspected is 0.
void lm_inspect_memcard(LauncherModel* model, int slot) {
  if (model == nullptr || slot < 0 || slot > 1) return;
  model->memcard_formatted[slot] = 0;
  model->memcard_inspected[slot] = 0;
  if (model->cb_memcard_inspect == nullptr || model->settings.memcard_path[slot][0] == '\0') return;
  LauncherMemcardInfo info;
  std::memset(&info, 0, sizeof info);
  if (model->cb_memcard_inspect(model->settings.memcard_path[slot], &info) == 0) return;
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i) {
    // Bit i stands for block i: with blocks 0 and 2 in use the mask is 5.
    if (info.block_used[i] != 0) mask = static_cast<uint16_t>(mask | (1u << i));
  }
  model->memcard_info[slot] = mask;
  model->memcard_formatted[slot] = info.formatted != 0;
  model->memcard_inspected[slot] = 1;
}

// Ports that can hold a pak, 0 to 4. With eight players and a pak_rule profile the answer is 4;
// without that rule pak_port_limit applies too, so a limit of 1 gives 1 and a negative one gives
// 0.
int launcher_model_pak_ports(const LauncherModel* model) {
  if (model == nullptr) return 0;
  int players = psx_without_multitap(model) ? 2 : clamp_int(model->max_players, 1, 8);
  if (model->profile == nullptr || !model->profile->pak_rule) {
    const int limit = model->pak_port_limit < 0 ? 0 : model->pak_port_limit;
    if (players > limit) players = limit;
  }
  // The tpak arrays are indexed 0 to 3 in this code, so the count must not go above 4 even when
  // more players are allowed.
  return players > 4 ? 4 : players;
}

void lm_inspect_tpak(LauncherModel* model, int port) {
  if (model == nullptr || port < 0 || port > 3) return;
  std::memset(model->tpak_info[port], 0, sizeof model->tpak_info[port]);
  model->tpak_info_valid[port] = 0;
  const char* rom = model->settings.tpak_rom[port];
  if (model->cb_tpak_inspect == nullptr || rom[0] == '\0') return;
  const char* save = model->settings.tpak_save[port][0] != '\0' ? model->settings.tpak_save[port] : nullptr;
  // The callback fills a local buffer, so whatever it wrote before failing does not reach the
  // model.
  uint8_t info[OSTRIK_LAUNCHER_TPAK_INFO_BYTES] = {0};
  if (model->cb_tpak_inspect(rom, save, info) != 0) {
    std::memcpy(model->tpak_info[port], info, sizeof info);
    model->tpak_info_valid[port] = 1;
  }
}

}  // extern "C"


namespace {

bool psx_profile(const LauncherModel* m) { return m->profile != nullptr && std::strcmp(m->profile->id, "psx") == 0; }

// Leading and trailing spaces and tabs dropped, at most `cap - 1` kept.
void trimmed_copy(char* out, size_t cap, const char* text) {
  if (text == nullptr) {
    out[0] = '\0';
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // Leaves a byte for the terminator. `cap` must be at least 1, as cap - 1 would wrap round for 0.
  if (n > cap - 1) n = cap - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Succeeds only with exactly twelve digits from 1 to 8; blanks, line ends and dashes may stand
// anywhere. On failure the array may be partly filled and must not be used.
bool password_digits(const char* text, uint8_t (&digits)[12]) {
  if (text == nullptr) return false;
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    // Refusing a thirteenth digit both rejects overlong input and keeps the write below inside the
    // array.
    if (c < '1' || c > '8' || count == 12) return false;
    digits[count++] = static_cast<uint8_t>(c - '0');
  }
  return count == 12;
}

}  // namespace

extern "C" {

/* Memory cards. */

uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return 0;
  // A successful host inspection comes first. Failing that, a new card or a host with an inspect
  // callback reports no blocks, and only then is the profile's own reader tried. The final
  // fallback masks are examples: 37 marks blocks 0, 2 and 5, and 9 marks blocks 0 and 3.
  if (m->memcard_inspected[slot]) return m->memcard_info[slot];
  if (m->memcard_created[slot] || m->cb_memcard_inspect != nullptr) return 0;
  if (m->profile != nullptr && m->profile->inspect_memcard != nullptr && m->settings.memcard_path[slot][0] != '\0') {
    LauncherMemcardInfo info;
    std::memset(&info, 0, sizeof info);
    if (m->profile->inspect_memcard(m->settings.memcard_path[slot], &info) != 0) {
      uint16_t mask = 0;
      for (int i = 0; i < 15; ++i) {
        if (info.block_used[i] != 0) mask = static_cast<uint16_t>(mask | (1u << i));
      }
      return mask;
    }
  }
  // A sample card for pages drawn without a host that reads cards.
  return slot == 0 ? 37 : 9;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  copy_text(m->settings.memcard_path[slot], path);
  // The mark belonged to the card chosen before, so it must not carry over to the new path.
  m->memcard_created[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] == 0 ? 1 : 0;
}

// Formats the file first and touches the slot only when that returns 0; a non-zero result is
// passed on with the old card still selected.
int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (m == nullptr || slot < 0 || slot > 1 || empty(path)) return 0;
  const int result = ostrikui_memcard_format_file(path);
  if (result != 0) return result;
  copy_text(m->settings.memcard_path[slot], path);
  lm_inspect_memcard(m, slot);
  // Makes the block query answer 0 for the fresh card when there is no inspection result, instead
  // of falling through to the sample masks.
  m->memcard_created[slot] = 1;
  return 0;
}

/* PlayStation multitap. */

int launcher_model_multitap_available(const LauncherModel* m) {
  return m != nullptr && m->max_players > 2 && psx_profile(m);
}

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap != 0;
}

// Switching off also pulls the selected player back into range: with config_player at 3 the limit
// becomes 2 and the selection moves to 1.
void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = !m->settings.multitap;
  const int limit = m->settings.multitap ? (m->max_players > 8 ? 8 : m->max_players) : 2;
  if (m->config_player >= limit) m->config_player = limit - 1;
}

// A psx game for four players shows 2 with the multitap off and 4 with it on. Other consoles show
// max_players held between 1 and 8.
int launcher_model_visible_player_count(const LauncherModel* m) {
  if (m == nullptr) return 1;
  if (psx_profile(m) && m->max_players > 2 && !m->settings.multitap) return 2;
  return clamp_int(m->max_players, 1, 8);
}

// Ruled out only when pad_modes_per_player is 0 and default_pad_mode is 2 together. Whether the
// multitap is switched on is not considered.
int launcher_model_multitap_analog_available(const LauncherModel* m) {
  return m != nullptr && m->max_players > 2 && psx_profile(m) && !(!m->pad_modes_per_player && m->default_pad_mode == 2);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = !m->settings.multitap_analog;
}

/* Nintendo DS stylus. */

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m != nullptr && m->avail_virtual_stylus; }

// Only a negative value means off, so an untouched 0 counts as on. The toggle below stores 1 or -1
// and does not return to 0.
int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

/* Controller paks. */

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  copy_text(m->settings.tpak_rom[port], path);
  // Choosing a ROM also overrides an earlier explicit "off". An empty path leaves the switch as it
  // is.
  if (!empty(path)) m->settings.tpak_enabled[port] = 1;
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  copy_text(m->settings.tpak_save[port], path);
  // The save is passed to the inspection along with the ROM, so a new save makes the earlier
  // result stale.
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  m->settings.tpak_rom[port][0] = '\0';
  m->settings.tpak_save[port][0] = '\0';
  m->settings.tpak_enabled[port] = 0;
  std::memset(m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = 0;
}

// The setting has three states: positive is on, negative is off, and 0 follows the ROM path, on
// when one is set.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (m == nullptr || port < 0 || port > 3) return 0;
  return m->settings.tpak_enabled[port] > 0 || (m->settings.tpak_enabled[port] == 0 && m->settings.tpak_rom[port][0] != '\0');
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  // Stores an explicit choice, not 0: with a ROM set, 0 would read as on again and the pak could
  // not be switched off.
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

/* Audio device. */

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m != nullptr) copy_text(m->settings.audio_device, name);
}

// Returns a pointer into the model's own settings, so it is valid only as long as the model and
// its text changes when another device is set.
const char* launcher_model_audio_device_label(const LauncherModel* m) {
  if (m == nullptr || m->settings.audio_device[0] == '\0') return "(system default)";
  return m->settings.audio_device;
}

/* MSU-1, solar sensor, scaling and HD pack. */

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m != nullptr && m->avail_msu1) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m != nullptr) copy_text(m->settings.msu1_dir, path);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m != nullptr && m->avail_solar) trimmed_copy(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m != nullptr && m->avail_solar) trimmed_copy(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int v) {
  if (m != nullptr && m->avail_solar) m->settings.solar_source_manual = v != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int v) {
  if (m != nullptr && m->avail_solar) m->settings.solar_manual_step = clamp_int(v, 0, 8);
}

// Out-of-range values are pulled to the nearest bound, so 2000 is stored as 1200.
void launcher_model_set_solar_full_sun(LauncherModel* m, int v) {
  if (m != nullptr && m->avail_solar) m->settings.solar_full_sun = clamp_int(v, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m != nullptr && m->avail_integer_scale) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m != nullptr && m->avail_hdpack) m->settings.hdpack = !m->settings.hdpack;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m != nullptr) copy_text(m->settings.hdpack_dir, path);
}

/* Light gun. */

static void store_zapper(LauncherModel* m) {
  // Settings hold 1 or -1, so an explicit "off" stays distinct from a 0 that was not written here.
  // Otherwise the two flags go to the launcher's bindings as they are.
  if (m->binds_in_settings) {
    m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
  } else {
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
  }
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (m == nullptr || !m->avail_zapper) return;
  m->zapper_mouse = !m->zapper_mouse;
  store_zapper(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (m == nullptr || !m->avail_zapper) return;
  m->zapper_crosshair = !m->zapper_crosshair;
  store_zapper(m);
}

/* Passwords. */

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (m == nullptr) return;
  if (!empty(m->password_record_path)) {
    uint8_t digits[12];
    // Incomplete or invalid input changes neither the file nor the text shown.
    if (!password_digits(text, digits)) return;
    // Read whole, change the record in memory, replace the file: a failed
    // write leaves the old file, which may be the host's own save.
    char* old = nullptr;
    size_t old_size = 0;
    const int read = launcher_read_whole_file(m->password_record_path, &old, &old_size);
    // The file exists but its content is unknown; going on would replace it with zeros around the
    // new record.
    if (read == LAUNCHER_FILE_UNREADABLE) return;
    const size_t offset = m->password_record_offset > 0 ? static_cast<size_t>(m->password_record_offset) : 0;
    const size_t record_size = m->password_record_size > 0 ? static_cast<size_t>(m->password_record_size) : 2048;
    size_t size = old_size;
    if (size < record_size) size = record_size;
    // The file may grow but does not shrink: an 8192-byte save stays 8192 bytes, and a new one
    // with no size given gets 2048, or more if the record at its offset would not fit.
    if (size < offset + LAUNCHER_PASSWORD_RECORD_BYTES) size = offset + LAUNCHER_PASSWORD_RECORD_BYTES;
    // Zero-filled, so bytes beyond the old content, or the whole of a new file, start out as 0.
    std::vector<uint8_t> bytes(size, 0);
    if (read == LAUNCHER_FILE_READ && old_size > 0) std::memcpy(bytes.data(), old, old_size);
    std::free(old);
    uint8_t* r = bytes.data() + offset;
    std::memcpy(r, kLauncherPasswordTag, 8);
    r[8] = 1;
    std::memcpy(r + 9, digits, 12);
    r[21] = launcher_password_check_byte(digits);
    if (!launcher_replace_file(m->password_record_path, bytes.data(), bytes.size())) return;
    // Reads the text back from disk, so the model shows what was stored, in its dashed form. After
    // a failed replace this is not reached and the old text stays.
    launcher_model_password_reload(m);
    return;
  }
  if (!empty(m->password_text_path)) {
    // A null text writes an empty line, which reads back as no password. The reload strips the
    // line end again.
    const std::string line = std::string(text != nullptr ? text : "") + "\n";
    launcher_replace_file(m->password_text_path, line.data(), line.size());
    launcher_model_password_reload(m);
  }
}

}  // extern "C"
