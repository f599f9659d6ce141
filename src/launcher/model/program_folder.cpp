// The program's folder, where the launcher's sidecars live beside the
// working folder's: given by the host, else the running executable's.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"

namespace {

char s_program_folder[PATH_MAX];

}  // namespace

extern "C" void launcher_set_program_folder(const char* folder) {
  if (folder == nullptr) folder = "";
  std::snprintf(s_program_folder, sizeof s_program_folder, "%s", folder);
  // A trailing "/" would double up when names are joined.
  size_t n = std::strlen(s_program_folder);
  while (n > 1 && s_program_folder[n - 1] == '/') s_program_folder[--n] = '\0';
}

extern "C" int launcher_program_folder(char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  if (s_program_folder[0] != '\0') {
    const int n = std::snprintf(out, out_size, "%s", s_program_folder);
    return n > 0 && static_cast<size_t>(n) < out_size;
  }
  char exe[PATH_MAX];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return 0;
  exe[len] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return 0;
  if (slash == exe) slash[1] = '\0'; else *slash = '\0';
  const int n = std::snprintf(out, out_size, "%s", exe);
  return n > 0 && static_cast<size_t>(n) < out_size;
}
