// The moderation list: a fixed table over file statics, read once at start
// and rewritten whole after every change.
#include "launcher/netplay/launcher_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_c_api.h"

namespace {

// Keeps a level per account id, 1 for ignored and 2 for blocked, in the first s_count slots of an
// array, and mirrors them in an ini file. ostrik_moderation_load records the path and fills the
// array; ostrik_moderation_set changes one entry and hands the result to ostrik_moderation_save,
// which refuses to write before a load has run. The query functions search the same array by id,
// so they see stored entries only after the load.
struct ModerationEntry {
  char account_id[OSTRIK_MODERATION_ID_BYTES];
  char label[OSTRIK_MODERATION_LABEL_BYTES];
  int level;
};

ModerationEntry s_entries[OSTRIK_MODERATION_MAX];
int s_count = 0;
bool s_loaded = false;
char s_path[1024];

constexpr const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";
// sizeof counts the terminating zero, hence the minus one here and in ostrik_moderation_save. An
// edit to the header text must change this number too.
static_assert(sizeof(kHeader) - 1 == 561, "the file's header comment");

bool blank(char c) { return c == ' ' || c == '\t'; }

// Trims in place: blanks and tabs in front, those and line ends behind.
char* trim(char* s) {
  while (blank(*s)) ++s;
  size_t n = std::strlen(s);
  while (n > 0 && (blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
  return s;
}

// size must be at least 1: it is unsigned, so size - 1 would wrap for 0. A longer text loses its
// tail, and the result is terminated either way.
void copy_cut(char* out, size_t size, const char* in) {
  size_t n = std::strlen(in);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, in, n);
  out[n] = '\0';
}

int find(const char* id) {
  for (int i = 0; i < s_count; ++i) {
    if (std::strcmp(s_entries[i].account_id, id) == 0) return i;
  }
  return -1;
}

// An id from a server is written as "id = label": one that would not read
// back as itself, or would split the blocked list, is never stored.
bool id_round_trips(const char* id) {
  const size_t n = std::strlen(id);
  if (n == 0) return false;
  // At the start of a line '[' reads as a section and '#' as a comment, while
  // ostrik_moderation_load would trim blanks off either end.
  if (id[0] == '[' || id[0] == '#' || blank(id[0]) || blank(id[n - 1])) return false;
  for (size_t i = 0; i < n && i < OSTRIK_MODERATION_ID_BYTES - 1; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    // '=' ends the key when the line is read, and ';' separates ids in
    // ostrik_moderation_blocked_list.
    if (c < 0x20 || c == 0x7F || c == '=' || c == ';') return false;
  }
  // The stored id is cut to 39 bytes; its new end must not be a blank.
  if (n > OSTRIK_MODERATION_ID_BYTES - 1 && blank(id[OSTRIK_MODERATION_ID_BYTES - 2])) return false;
  return true;
}

void set_label(ModerationEntry& e, const char* label) {
  copy_cut(e.label, sizeof e.label, label);
  for (char* p = e.label; *p != '\0'; ++p) {
    // The unsigned cast keeps UTF-8 bytes of 0x80 and above from comparing as negative and being
    // blanked. A line break must go, since it would end the entry's line in the file.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = ' ';
  }
}

// Writes nothing when no entry has this level, so an empty list leaves just the header.
void append_section(std::string& out, int level, const char* name) {
  bool any = false;
  for (int i = 0; i < s_count; ++i) any = any || s_entries[i].level == level;
  if (!any) return;
  out += "\n[";
  out += name;
  out += "]\n";
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != level) continue;
    out += s_entries[i].account_id;
    out += " = ";
    out += s_entries[i].label;
    out += '\n';
  }
}

}  // namespace

extern "C" void ostrik_moderation_load(const char* folder) {
  s_count = 0;
  // Set before the file is opened, so a missing file still counts as loaded and the first change
  // can create it.
  s_loaded = true;
  std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", folder != nullptr && folder[0] != '\0' ? folder : ".");
  std::FILE* f = std::fopen(s_path, "rb");
  if (f == nullptr) return;
  char line[512];
  int level = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The file is opened in binary mode, so a "\r\n" ending arrives whole and is trimmed here.
    char* s = trim(line);
    if (s[0] == '\0' || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      // An unknown section sets level 0, and its lines are then skipped until a known heading
      // follows.
      level = std::strcmp(s, "[ignored]") == 0 ? 1 : std::strcmp(s, "[blocked]") == 0 ? 2 : 0;
      continue;
    }
    if (level == 0) continue;
    if (s_count >= OSTRIK_MODERATION_MAX) break;
    // Splits at the first '=', so "id = a=b" gives the key "id" and the label "a=b".
    char* eq = std::strchr(s, '=');
    const char* label = "";
    if (eq != nullptr) {
      *eq = '\0';
      label = trim(eq + 1);
    }
    const char* key = trim(s);
    const size_t key_len = std::strlen(key);
    // An overlong key is skipped rather than cut, because a cut key would be a different id.
    if (key_len == 0 || key_len > OSTRIK_MODERATION_ID_BYTES - 1) continue;
    ModerationEntry& e = s_entries[s_count++];
    std::memset(&e, 0, sizeof e);
    copy_cut(e.account_id, sizeof e.account_id, key);
    copy_cut(e.label, sizeof e.label, label);
    e.level = level;
  }
  std::fclose(f);
}

extern "C" int ostrik_moderation_save(void) {
  if (!s_loaded) return -1;
  std::string text(kHeader, sizeof kHeader - 1);
  append_section(text, 1, "ignored");
  append_section(text, 2, "blocked");
  return launcher_replace_file(s_path, text.data(), text.size()) ? 0 : -1;
}

extern "C" int ostrik_moderation_level(const char* account_id) {
  // 0 stands for no entry, which makes null, empty and unlisted ids look alike to callers.
  if (account_id == nullptr || account_id[0] == '\0') return 0;
  const int i = find(account_id);
  return i < 0 ? 0 : s_entries[i].level;
}

extern "C" int ostrik_moderation_is_ignored(const char* account_id) {
  // A blocked account has level 2 and so counts as ignored as well.
  return ostrik_moderation_level(account_id) != 0 ? 1 : 0;
}

extern "C" int ostrik_moderation_is_blocked(const char* account_id) {
  return ostrik_moderation_level(account_id) == 2 ? 1 : 0;
}

extern "C" void ostrik_moderation_set(const char* account_id, const char* label, int level) {
  if (account_id == nullptr || account_id[0] == '\0') return;
  char id[OSTRIK_MODERATION_ID_BYTES];
  // The search uses the cut id because that is the form an entry is stored in.
  copy_cut(id, sizeof id, account_id);
  int i = find(id);
  if (level != 0) {
    if (i < 0) {
      // A full table or an unfit id leaves the list and the file as they were, and the caller is
      // not told.
      if (s_count >= OSTRIK_MODERATION_MAX || !id_round_trips(account_id)) return;
      i = s_count++;
      std::memset(&s_entries[i], 0, sizeof s_entries[i]);
      std::memcpy(s_entries[i].account_id, id, sizeof id);
    }
    // Without a new label an existing entry keeps its old one.
    if (label != nullptr && label[0] != '\0') set_label(s_entries[i], label);
    s_entries[i].level = level;
    ostrik_moderation_save();
    return;
  }
  if (i < 0) return;
  // The last entry fills the hole, so removal changes the order and an index used with
  // ostrik_moderation_get may then name another entry.
  s_entries[i] = s_entries[s_count - 1];
  --s_count;
  ostrik_moderation_save();
}

extern "C" int ostrik_moderation_count(void) { return s_count; }

extern "C" int ostrik_moderation_get(int index, char* id_out, int id_size, char* label_out, int label_size,
                                     int* level_out) {
  if (index < 0 || index >= s_count) return 0;
  const ModerationEntry& e = s_entries[index];
  if (id_out != nullptr && id_size > 0) copy_cut(id_out, static_cast<size_t>(id_size), e.account_id);
  if (label_out != nullptr && label_size > 0) copy_cut(label_out, static_cast<size_t>(label_size), e.label);
  if (level_out != nullptr) *level_out = e.level;
  return 1;
}

extern "C" int ostrik_moderation_blocked_list(char* out, int size) {
  // The buffer holds an empty string even when no blocked id fits.
  if (out != nullptr && size > 0) out[0] = '\0';
  int length = 0;
  bool writing = out != nullptr && size > 0;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != 2) continue;
    const int sep = length > 0 ? 1 : 0;
    const int n = static_cast<int>(std::strlen(s_entries[i].account_id));
    // The 1 is for the terminator. With ids "ab", "cde" and "f" and a size of 6, "ab" needs 3
    // bytes and fits, while "cde" needs 2 + 1 + 3 + 1 = 7 and does not.
    if (writing && length + sep + n + 1 <= size) {
      if (sep != 0) out[length] = ';';
      std::memcpy(out + length + sep, s_entries[i].account_id, static_cast<size_t>(n) + 1);
    } else {
      // Stays off after the first id that does not fit, so the text is an unbroken run of whole
      // ids from the front of the list.
      writing = false;
    }
    length += sep + n;
  }
  // The full length without the terminator, counted even when writing stopped: 8 in the example
  // above. A call with a null buffer thus tells how much room is needed, plus one byte.
  return length;
}
