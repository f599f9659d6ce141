// Memory cards, controller paks and game passwords.
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

bool psx_without_multitap(const LauncherModel* m) {
  return m->profile != nullptr && std::strcmp(m->profile->id, "psx") == 0 && m->max_players > 2 &&
         m->settings.multitap == 0;
}

}  // namespace

extern "C" {

// Our host record format: this tag, version 1, twelve digits 1..8 and a
// check byte that folds the digits into a start value by multiplying.
const uint8_t kLauncherPasswordTag[8] = {'O', 'S', 'T', 'R', 'K', 'P', 'W', '1'};

uint8_t launcher_password_check_byte(const uint8_t digits[12]) {
  uint8_t check = 0x5A;
  for (int i = 0; i < 12; ++i) check = static_cast<uint8_t>(check * 31u + digits[i]);
  return check;
}

void launcher_model_password_reload(LauncherModel* model) {
  if (model == nullptr) return;
  LauncherModel* m = model;
  m->password_text[0] = '\0';
  if (!empty(m->password_record_path)) {
    FILE* f = std::fopen(m->password_record_path, "rb");
    if (f == nullptr) return;
    uint8_t record[LAUNCHER_PASSWORD_RECORD_BYTES];
    bool ok = m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0;
    ok = ok && std::fread(record, 1, sizeof record, f) == sizeof record;
    std::fclose(f);
    if (!ok || std::memcmp(record, kLauncherPasswordTag, 8) != 0 || record[8] != 1) return;
    const uint8_t* d = record + 9;
    for (int i = 0; i < 12; ++i) {
      if (d[i] < 1 || d[i] > 8) return;
    }
    if (record[21] != launcher_password_check_byte(d)) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!empty(m->password_text_path)) {
    FILE* f = std::fopen(m->password_text_path, "rb");
    if (f == nullptr) return;
    if (std::fgets(m->password_text, sizeof m->password_text, f) == nullptr) m->password_text[0] = '\0';
    std::fclose(f);
    size_t n = std::strlen(m->password_text);
    while (n > 0 && (m->password_text[n - 1] == '\r' || m->password_text[n - 1] == '\n')) m->password_text[--n] = '\0';
  }
}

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
    if (info.block_used[i] != 0) mask = static_cast<uint16_t>(mask | (1u << i));
  }
  model->memcard_info[slot] = mask;
  model->memcard_formatted[slot] = info.formatted != 0;
  model->memcard_inspected[slot] = 1;
}

int launcher_model_pak_ports(const LauncherModel* model) {
  if (model == nullptr) return 0;
  int players = psx_without_multitap(model) ? 2 : clamp_int(model->max_players, 1, 8);
  if (model->profile == nullptr || !model->profile->pak_rule) {
    const int limit = model->pak_port_limit < 0 ? 0 : model->pak_port_limit;
    if (players > limit) players = limit;
  }
  return players > 4 ? 4 : players;
}

void lm_inspect_tpak(LauncherModel* model, int port) {
  if (model == nullptr || port < 0 || port > 3) return;
  std::memset(model->tpak_info[port], 0, sizeof model->tpak_info[port]);
  model->tpak_info_valid[port] = 0;
  const char* rom = model->settings.tpak_rom[port];
  if (model->cb_tpak_inspect == nullptr || rom[0] == '\0') return;
  const char* save = model->settings.tpak_save[port][0] != '\0' ? model->settings.tpak_save[port] : nullptr;
  uint8_t info[OSTRIK_LAUNCHER_TPAK_INFO_BYTES] = {0};
  if (model->cb_tpak_inspect(rom, save, info) != 0) {
    std::memcpy(model->tpak_info[port], info, sizeof info);
    model->tpak_info_valid[port] = 1;
  }
}

}  // extern "C"
