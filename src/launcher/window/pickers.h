/* File pickers: the desktop's dialogs, with a built-in browser drawn by the
 * launcher window when they cannot run. The C functions are usable from C;
 * the request record and the window's entry points are C++. */
#ifndef OSTRIK_LAUNCHER_PICKERS_H
#define OSTRIK_LAUNCHER_PICKERS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A desktop dialog helper (zenity or kdialog) on PATH and a display. */
int launcher_native_file_picker_available(void);
/* -1: no buffer, the dialog could not run, or the path does not fit `out`;
   0: cancelled or a file of the wrong type; 1: `out` holds the path. */
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t size);
int launcher_try_pick_folder(const char* title, char* out, size_t size);
int launcher_pick_folder(const char* title, char* out, size_t size);
int launcher_pick_rom(char* out, size_t size);
/* 0 when OSTRIK_UI_PICKER_SELFTEST is off; else runs the self-test, 1. */
int launcher_file_picker_selftest(void);

#ifdef __cplusplus
}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"

struct LauncherModel;

enum PickKind : int32_t { PICK_OPEN = 0, PICK_SAVE = 1, PICK_FOLDER = 2 };

using PickDone = std::function<void(const char* path)>;

struct PickRequest {
  int32_t kind = PICK_OPEN;
  std::string title;
  std::vector<std::string> patterns;
  std::string filter_description;
  std::string start_path;
  bool in_wizard = false;
  PickDone on_done;
};

extern char g_pick_buf[512];
extern bool g_native_picker_failed;

struct BuiltinPickerState {
  bool open = false;
  bool in_wizard = false;
  bool focus = false;
  int32_t kind = PICK_OPEN;
  char title[96] = "Select file";
  char directory[1024] = {};
  char file[1024] = {};
  char message[256] = {};
  bool overwrite_confirm = false;
  std::vector<std::string> patterns;
  std::string filter_description;
  PickDone on_done;
};
extern BuiltinPickerState g_picker;

struct PickerEntry {
  std::filesystem::path path;
  bool folder = false;
};

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  PickDone on_done);
void ui_pick_folder(LauncherModel* model, const char* title, PickDone on_done);
void rom_pick_request(PickRequest* request, const LauncherModel* model, const char* title,
                      const char* const* patterns, int count, const char* description, bool in_wizard);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_wizard);
/* The BIOS request without running it (the tests read it). */
PickRequest bios_pick_request(const LauncherModel* model, const char* title, bool in_wizard);
void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard);
void open_builtin_picker(const LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool close_popup);
bool builtin_picker_matches(const std::filesystem::path& path);
void builtin_picker_finish(const char* path);

/* The open dialog's check of a chosen path against the patterns. */
bool picker_name_allowed(const char* path, const char* const* patterns, int count);
/* The browser's listing of `directory` for a kind, sorted; false when the
   folder cannot be opened. */
bool builtin_picker_list(const char* directory, int32_t kind, std::vector<PickerEntry>* out);
/* Folders first, then lower-cased names in byte order. */
void builtin_picker_sort(std::vector<PickerEntry>* entries);
#endif

#endif
