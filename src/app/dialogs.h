// Open-file dialogs and message boxes for picking the ROM or BIOS by hand,
// over the launcher's desktop-dialog layer (zenity started with an argument
// vector, never through a shell), used only when a display is present, zenity
// is installed and KORVANE_NO_DIALOG is not on.
#pragma once

#include <string>
#include <vector>

#include "launcher/desktop_dialogs.h"

namespace korvane {

enum class MessageKind { Error, Warning };

struct DialogFilter {
  std::string description;
  std::string patterns;  // separated by ';'
};

// Splits a filter list of description and pattern texts, each ending in a
// zero byte, the list ending in an extra zero byte. Null gives "All Files".
std::vector<DialogFilter> split_dialog_filter(const char* filter);

std::vector<std::string> zenity_file_selection_argv(const char* title, const char* filter);
// Message texts are shown literally (--no-markup).
std::vector<std::string> zenity_message_argv(MessageKind kind, const char* caption, const std::string& text);

using desktop::run_dialog_program;

// KORVANE_NO_DIALOG on (set, non-empty, not beginning with "0"); read once.
bool dialogs_switched_off();
using desktop::display_present;
using desktop::find_on_path;

// Whether the zenity dialogs can be used now.
bool zenity_dialogs_usable();

}  // namespace korvane
