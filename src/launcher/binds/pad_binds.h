/* The gamepad binds store of a console ("input.ini" beside its keyboard
   binds, read by that console's game too): a global mapping every pad
   shares and per-pad maps keyed by SDL joystick GUID, with each pad's name
   and deadzone. A constant spec describes the console; up to
   OKU_PAD_MAX_STORES stores, one per pad layout. Main thread only. */
#ifndef OSTRIK_LAUNCHER_PAD_BINDS_H
#define OSTRIK_LAUNCHER_PAD_BINDS_H

#ifdef __cplusplus
extern "C" {
#endif

#define OKU_PAD_MAX_STORES 4
#define OKU_PAD_MAX_INPUTS 24
#define OKU_PAD_MAX_MAPS 16

typedef struct OkuPadSpec {
  const char* const* keys;     /* input key names */
  const char* const* defaults; /* SDL controller button names, or axis names with "+"/"-" */
  int input_count;
  int cardinal_start; /* the four d-pad inputs */
  int cardinal_count;
  int deadzone;  /* percent */
  int key_width; /* 0: the longest key name, at least 11 */
  const char* header;
  const char* const* markers; /* null-terminated, or null */
} OkuPadSpec;

extern const OkuPadSpec kN64PadSpec;
extern const OkuPadSpec kPsxPadSpec;

void oku_pad_binds_init(const OkuPadSpec* spec, const char* path);
void oku_pad_binds_label(const OkuPadSpec* spec, const char* path, const char* guid, int input, char* out, int size);
void oku_pad_binds_set(const OkuPadSpec* spec, const char* path, const char* guid, int input, int kind, int index,
                       int direction);
void oku_pad_binds_reset(const OkuPadSpec* spec, const char* path, const char* guid);
void oku_pad_binds_remember(const OkuPadSpec* spec, const char* path, const char* guid, const char* name, int deadzone);
void oku_pad_binds_save_profile(const OkuPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void oku_pad_binds_rename(const OkuPadSpec* spec, const char* path, const char* guid, const char* name);
void oku_pad_binds_delete(const OkuPadSpec* spec, const char* path, const char* guid);
int oku_pad_binds_known_count(const OkuPadSpec* spec, const char* path);
int oku_pad_binds_known_at(const OkuPadSpec* spec, const char* path, int n, char* guid_out, int guid_size,
                           char* name_out, int name_size);
void oku_pad_binds_name(const OkuPadSpec* spec, const char* path, const char* guid, char* out, int size);
int oku_pad_binds_name_is_custom(const OkuPadSpec* spec, const char* path, const char* guid);
int oku_pad_binds_deadzone(const OkuPadSpec* spec, const char* path, const char* guid);
void oku_pad_binds_sibling_path(const char* path, const char* name, char* out, int size);

/* The PSX and N64 families: one call each, with their spec. */
void oku_psx_pad_binds_init(const char* path);
void oku_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int size);
void oku_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int index, int direction);
void oku_psx_pad_binds_reset(const char* path, const char* guid);
void oku_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void oku_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void oku_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void oku_psx_pad_binds_delete(const char* path, const char* guid);
int oku_psx_pad_binds_known_count(const char* path);
int oku_psx_pad_binds_known_at(const char* path, int n, char* guid_out, int guid_size, char* name_out, int name_size);
void oku_psx_pad_binds_name(const char* path, const char* guid, char* out, int size);
int oku_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int oku_psx_pad_binds_deadzone(const char* path, const char* guid);

void oku_n64_pad_binds_init(const char* path);
void oku_n64_pad_binds_source(const char* path, const char* guid, int input, char* out, int size);
void oku_n64_pad_binds_set(const char* path, const char* guid, int input, int kind, int index, int direction);
void oku_n64_pad_binds_reset(const char* path, const char* guid);
void oku_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void oku_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void oku_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void oku_n64_pad_binds_delete(const char* path, const char* guid);
int oku_n64_pad_binds_known_count(const char* path);
int oku_n64_pad_binds_known_at(const char* path, int n, char* guid_out, int guid_size, char* name_out, int name_size);
void oku_n64_pad_binds_name(const char* path, const char* guid, char* out, int size);
int oku_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int oku_n64_pad_binds_deadzone(const char* path, const char* guid);
void oku_n64_pad_binds_path(const char* binds_path, char* out, int size);

#ifdef __cplusplus
}
#endif

#endif
