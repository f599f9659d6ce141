/* The per-installation list of lobby accounts the user ignores or blocks
   ("moderation.ini" in the launcher's folder). Keyed by the lobby server's
   opaque account id; the name beside it is only a label. UI thread only. */
#ifndef OSTRIK_LAUNCHER_MODERATION_H
#define OSTRIK_LAUNCHER_MODERATION_H

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRIK_MODERATION_MAX 512
#define OSTRIK_MODERATION_ID_BYTES 40
#define OSTRIK_MODERATION_LABEL_BYTES 64

void ostrik_moderation_load(const char* folder);
/* 0 saved; -1 never loaded or not writable (the old file stays). */
int ostrik_moderation_save(void);
int ostrik_moderation_level(const char* account_id);
int ostrik_moderation_is_ignored(const char* account_id);
int ostrik_moderation_is_blocked(const char* account_id);
/* Level 1 ignored, 2 blocked, 0 removes. Saves after a change. */
void ostrik_moderation_set(const char* account_id, const char* label, int level);
int ostrik_moderation_count(void);
int ostrik_moderation_get(int index, char* id_out, int id_size, char* label_out, int label_size, int* level_out);
/* The blocked ids joined with ";"; the whole length, whatever fitted. */
int ostrik_moderation_blocked_list(char* out, int size);

#ifdef __cplusplus
}
#endif

#endif
