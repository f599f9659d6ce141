#include "app/dialogs.h"

#include <cstdlib>
#include <cstring>

namespace korvane {

std::vector<DialogFilter> split_dialog_filter(const char* filter) {
  std::vector<DialogFilter> out;
  if (filter == nullptr) {
    out.push_back({"All Files", "*.*"});
    return out;
  }
  const char* p = filter;
  while (*p != '\0') {
    DialogFilter f;
    f.description = p;
    p += f.description.size() + 1;
    if (*p == '\0') {  // a description without patterns ends the list
      out.push_back(std::move(f));
      break;
    }
    f.patterns = p;
    p += f.patterns.size() + 1;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> zenity_file_selection_argv(const char* title, const char* filter) {
  std::vector<std::string> argv{"zenity", "--file-selection"};
  if (title != nullptr) argv.push_back(std::string("--title=") + title);
  for (const DialogFilter& f : split_dialog_filter(filter)) {
    // zenity takes space-separated globs; "*.*" means every file, as it
    // does in the filter lists, not only names with a dot.
    std::string patterns;
    size_t start = 0;
    while (start <= f.patterns.size()) {
      size_t end = f.patterns.find(';', start);
      if (end == std::string::npos) end = f.patterns.size();
      std::string glob = f.patterns.substr(start, end - start);
      if (glob == "*.*") glob = "*";
      if (!glob.empty()) patterns += (patterns.empty() ? "" : " ") + glob;
      start = end + 1;
    }
    argv.push_back("--file-filter=" + f.description + " | " + patterns);
  }
  return argv;
}

std::vector<std::string> zenity_message_argv(MessageKind kind, const char* caption, const std::string& text) {
  std::vector<std::string> argv{"zenity", kind == MessageKind::Error ? "--error" : "--warning", "--no-markup"};
  if (caption != nullptr) argv.push_back(std::string("--title=") + caption);
  // The "=" form keeps a text that begins with "-" from reading as an option.
  argv.push_back("--text=" + text);
  return argv;
}

bool dialogs_switched_off() {
  static const bool off = [] {
    const char* v = std::getenv("KORVANE_NO_DIALOG");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return off;
}

bool zenity_dialogs_usable() { return !dialogs_switched_off() && display_present() && !find_on_path("zenity").empty(); }

}  // namespace korvane
