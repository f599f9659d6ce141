// The discs of a multi-disc game: numbers, labels, paths, readiness, the
// selection, and filling in the other discs from the one that was found.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// Also false for a null model, so callers can check model and index in one test before touching
// disc_set.
bool inside(const LauncherModel* m, int i) { return m != nullptr && i >= 0 && i < m->disc_count; }

// Every occurrence of `word`, then `gap` (" " or ""), then the number
// `from` not followed by a digit, with the number replaced by `to`. Empty
// when nothing was replaced or the result is too long.
std::string swap_disc_number(const std::string& path, const char* word, const char* gap, int from, int to) {
  const std::string token = std::string(word) + gap + std::to_string(from);
  const std::string replacement = std::to_string(to);
  std::string out;
  size_t i = 0;
  int replaced = 0;
  while (i < path.size()) {
    bool match = i + token.size() <= path.size();
    for (size_t k = 0; match && k < token.size(); ++k) match = ascii_lower(path[i + k]) == ascii_lower(token[k]);
    // The cast is needed because isdigit is undefined for negative values, which non-ASCII bytes
    // have where char is signed.
    if (match && i + token.size() < path.size() && std::isdigit(static_cast<unsigned char>(path[i + token.size()]))) {
      match = false;
    }
    if (match) {
      // The word and gap are copied from the path itself to keep their capitals. From 1 to 2,
      // \"Game (Disc 1)/Game (Disc 1).cue\" becomes \"Game (Disc 2)/Game (Disc 2).cue\".
      const size_t number_at = token.size() - std::to_string(from).size();
      out.append(path, i, number_at);
      out += replacement;
      i += token.size();
      ++replaced;
    } else {
      out += path[i++];
    }
  }
  if (replaced == 0 || out.size() > 511) return std::string();
  return out;
}

}  // namespace

extern "C" {

int launcher_model_disc_count(const LauncherModel* m) { return m != nullptr ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
  if (m == nullptr || m->disc_count <= 0) return -1;
  // A stored selection outside the list is pulled into range for the caller, but the model keeps
  // its value.
  return clamp_int(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (!inside(m, i)) return 0;
  const int n = m->disc_set[i].number;
  // A disc without a positive number takes its position, counted from 1.
  return n > 0 ? n : i + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (!inside(m, i)) return "";
  if (!empty(m->disc_set[i].label)) return m->disc_set[i].label;
  // Each disc has its own buffer in the model, so generated labels of several discs can be in use
  // at once. Writing to it is why m is not const.
  std::snprintf(m->disc_label_buf[i], sizeof m->disc_label_buf[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_label_buf[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) { return inside(m, i) ? disc_effective_path(m, i) : ""; }

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (!inside(m, i) || empty(m->disc_set[i].default_path)) return "";
  return file_name_part(m->disc_set[i].default_path);
}

int launcher_model_disc_ready(const LauncherModel* m, int i) { return inside(m, i) && file_readable(disc_effective_path(m, i)); }

int launcher_model_discs_ready_count(const LauncherModel* m) {
  int n = 0;
  for (int i = 0; m != nullptr && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

void launcher_model_select_disc(LauncherModel* m, int i) {
  // Choosing the current disc again returns before launcher_model_set_rom is called.
  if (!inside(m, i) || i == m->disc_selected) return;
  m->disc_selected = i;
  launcher_model_set_rom(m, m->disc_set != nullptr ? disc_effective_path(m, i) : "");
}

void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (!inside(m, i)) return;
  // Declared outside the branch because path may point to it until the copy below.
  char paired[512] = {0};
  if (ends_with_sbi(path)) {
    const char* disc = disc_effective_path(m, i);
    if (disc[0] == '\0' || m->cb_disc_sbi == nullptr) {
      copy_text(m->error_text, "Select a supported disc first, then select its matching SBI file.");
      return;
    }
    char disc_copy[512];
    copy_text(disc_copy, disc);
    // An SBI file is not stored as the disc's path. The callback receives the current disc and the
    // SBI file, and the path it leaves in paired is stored instead; a result of 0 leaves the disc
    // unchanged.
    if (m->cb_disc_sbi(disc_copy, path, paired, sizeof paired, m->error_text, sizeof m->error_text) == 0) return;
    path = paired;
  }
  copy_text(m->disc_paths[i], path);
  // The ROM follows the selected disc, so a new path for it must be passed on at once. Other discs
  // take effect when selected.
  if (i == m->disc_selected) launcher_model_set_rom(m, disc_effective_path(m, i));
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (m == nullptr || m->disc_count <= 1) return 0;
  int found = -1;
  for (int i = 0; i < m->disc_count && found < 0; ++i) {
    if (file_readable(disc_effective_path(m, i))) found = i;
  }
  if (found < 0) return 0;
  // Kept as a copy, so the pattern stays fixed while the loop below changes disc paths.
  const std::string found_path = disc_effective_path(m, found);
  const int from = launcher_model_disc_number(m, found);
  int filled = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    const int to = launcher_model_disc_number(m, i);
    // Readable discs keep their paths, and a disc with the same number as the found one would only
    // yield the same file name.
    if (i == found || to == from || file_readable(disc_effective_path(m, i))) continue;
    // For disc 2 the forms tried are \"disc 2\", \"disc2\", \"cd 2\" and \"cd2\", in that order,
    // each replacing the found disc's number in the same form. The first readable file wins.
    for (const char* word : {"disc", "cd"}) {
      bool counted = false;
      for (const char* gap : {" ", ""}) {
        const std::string candidate = swap_disc_number(found_path, word, gap, from, to);
        if (!candidate.empty() && file_readable(candidate.c_str())) {
          // Going through the setter also updates the ROM when the disc being filled is the
          // selected one.
          launcher_model_set_disc_path(m, i, candidate.c_str());
          ++filled;
          counted = true;
          break;
        }
      }
      // The inner break leaves only the gap loop; without this one the \"cd\" forms could fill and
      // count the same disc again.
      if (counted) break;
    }
  }
  return filled;
}

}  // extern "C"
