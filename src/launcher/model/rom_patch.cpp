// The ROM patch chosen in the launcher, built into the patch cache at PLAY
// and checked there, and the MSU-1 patch a host may offer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/launcher_digests.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// A valid patch is barely larger than its target, and targets are capped.
constexpr size_t kPatchFileMax = 2 * OSTRIK_PATCH_TARGET_MAX;

// launcher_model_effective_rom_path falls back to rom_path while patched_rom_path is empty, so
// clearing it puts the unpatched ROM back in play until the next prepare. The cached file stays on
// disk.
void clear_prepared(LauncherModel* m) {
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
}

// Returns 0 so that a failing step of the prepare can set the status line and leave in one
// statement. Buffers still held must be freed before the call.
int refuse(LauncherModel* m, const char* text) {
  copy_text(m->rom_patch_status, text);
  return 0;
}

// The size is checked before lm_read_whole_file allocates a buffer for it. A file of exactly cap
// bytes still passes.
bool read_file_capped(const char* path, size_t cap, uint8_t** data, size_t* size) {
  struct stat st {};
  if (empty(path) || ::stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) > cap) return false;
  return lm_read_whole_file(path, data, size) != 0;
}

}  // namespace

extern "C" {

// On 1 the caller owns *data and releases it with free. On 0 neither output has been written, so
// pointers preset to null can still be passed to free. An empty regular file succeeds with size 0
// and a non-null buffer.
int lm_read_whole_file(const char* path, uint8_t** data, size_t* size) {
  if (data == nullptr || size == nullptr || empty(path)) return 0;
  const int fd = open_for_reading(path);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return 0;
  }
  const size_t total = static_cast<size_t>(st.st_size);
  // malloc(0) may return null, which would look like running out of memory, so an empty file gets
  // one byte.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(total > 0 ? total : 1));
  if (buffer == nullptr) {
    ::close(fd);
    return 0;
  }
  size_t done = 0;
  // read may deliver less than asked, so the loop goes on from where it stopped. A signal is
  // retried; an error or an early end of file leaves done below total.
  while (done < total) {
    const ssize_t n = ::read(fd, buffer + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The file shrank after fstat or a read failed: part of a file is never handed out as the whole.
  if (done != total) {
    std::free(buffer);
    return 0;
  }
  *data = buffer;
  *size = total;
  return 1;
}

// The result points into path or at a literal, so it is not freed and lasts no longer than path.
// An extension of up to 12 characters, dot included, is kept; a longer one, or none, becomes
// ".rom".
const char* lm_path_extension(const char* path) {
  const char* name = file_name_part(path);
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

// Only records the choice: the patch file is first read in launcher_model_prepare_rom_patch. An
// empty path switches patching off, and a result prepared from an earlier patch is dropped.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path) {
  if (model == nullptr || !model->avail_rom_patch) return;
  copy_text(model->settings.rom_patch_path, path);
  model->settings.rom_patch_enabled = !empty(path);
  clear_prepared(model);
  model->rom_patch_status[0] = '\0';
}

// Unlike the setter and the toggle this does not ask for avail_rom_patch, so stored patch settings
// can be emptied even when patching is not on offer.
void launcher_model_clear_rom_patch(LauncherModel* model) {
  if (model == nullptr) return;
  OstrikLauncherCSettings& s = model->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = '\0';
  s.rom_patch_source[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc32[0] = '\0';
  clear_prepared(model);
  model->rom_patch_status[0] = '\0';
}

// Without a chosen file the switch is held at off and the status line says why. Either way round,
// a flip drops the prepared result, so turning the patch on again needs a new prepare.
void launcher_model_toggle_rom_patch(LauncherModel* model) {
  if (model == nullptr || !model->avail_rom_patch) return;
  if (model->settings.rom_patch_path[0] != '\0') {
    model->settings.rom_patch_enabled = !model->settings.rom_patch_enabled;
    clear_prepared(model);
  } else {
    model->settings.rom_patch_enabled = 0;
    copy_text(model->rom_patch_status, "Select a patch file first.");
  }
}

// Returns 1 when play can go on, which includes having nothing to patch, and 0 with
// rom_patch_status set when a wanted patch could not be prepared. The patched ROM is built in
// memory, checked, written to a temporary file and renamed into the cache; the model learns its
// path last.
int launcher_model_prepare_rom_patch(LauncherModel* model) {
  if (model == nullptr) return 1;
  LauncherModel* m = model;
  OstrikLauncherCSettings& s = m->settings;
  if (!m->avail_rom_patch || !s.rom_patch_enabled) {
    clear_prepared(m);
    copy_text(s.rom_patch_source, m->rom_path);
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    return 1;
  }
  // The SHA-1 is needed besides the verdict because it names the cache file. identify fills it
  // only when SHA-1 digests are expected, so a ROM verified by CRC-32 or SHA-256 alone stops here.
  if (!launcher_model_rom_verified(m) || m->rom_sha1[0] == '\0') {
    return refuse(m, "The source ROM must verify before applying a patch.");
  }
  if (s.rom_patch_path[0] == '\0' || empty(m->rom_patch_cache_dir)) {
    return refuse(m, "Patch file or cache directory is unavailable.");
  }
  uint8_t* source = nullptr;
  uint8_t* patch = nullptr;
  size_t source_size = 0, patch_size = 0;
  // When the first read fails the second is not tried and both pointers are still null; when the
  // second fails, source is the one buffer to free.
  if (!lm_read_whole_file(m->rom_path, &source, &source_size) ||
      !read_file_capped(s.rom_patch_path, kPatchFileMax, &patch, &patch_size)) {
    std::free(source);
    return refuse(m, "Could not read the source ROM or patch file.");
  }
  uint8_t* target = nullptr;
  size_t target_size = 0;
  const int applied = rom_patch_apply(source, source_size, patch, patch_size, &target, &target_size);
  std::free(source);
  if (!applied) {
    std::free(patch);
    return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  uint8_t digest[20];
  char patch_sha1[41];
  char target_sha1[41];
  // The patch's digest becomes part of the cache name, the target's is what gets compared and
  // stored. The patch must be hashed before its buffer is freed.
  ostrikui_sha1_compute(patch, patch_size, digest);
  ostrikui_sha1_hex(digest, patch_sha1);
  std::free(patch);
  ostrikui_sha1_compute(target, target_size, digest);
  ostrikui_sha1_hex(digest, target_sha1);
  // With no expected digest this check is skipped. The comparison is exact, letter case included.
  if (!empty(m->rom_patch_expected_sha1) && std::strcmp(m->rom_patch_expected_sha1, target_sha1) != 0) {
    std::free(target);
    return refuse(m, "This executable was built for a different patch release.");
  }
  std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", ostrikui_crc32_compute(target, target_size));
  const char* dir = m->rom_patch_cache_dir;
  const size_t dir_len = std::strlen(dir);
  const bool slash = dir_len > 0 && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\');
  char cache[600];
  char tmp[620];
  // The name joins both digests, so the same ROM and patch lead to the same file and another patch
  // gets its own. With ".sfc" it is 40 + 1 + 40 + 4 = 85 characters after the folder.
  const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, slash ? "" : "/", m->rom_sha1, patch_sha1,
                              lm_path_extension(m->rom_path));
  const int t = std::snprintf(tmp, sizeof tmp, "%s.tmp", cache);
  // The limits are tighter than the buffers: a cache path of 511 characters is the longest
  // accepted, and its ".tmp" name then has 515.
  if (n < 0 || n >= 512 || t < 0 || t >= 520) {
    std::free(target);
    return refuse(m, "The patched-ROM cache path is too long.");
  }
  const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && write_all(fd, target, target_size);
  // The data is flushed before the rename, so the final name is not given to bytes the disk has
  // not taken. fsync and close run even after a failed write, and an error from either counts as a
  // failed write.
  if (fd >= 0) written = (::fsync(fd) == 0) && written;
  if (fd >= 0 && ::close(fd) != 0) written = false;
  std::free(target);
  if (!written) {
    ::unlink(tmp);
    return refuse(m, "Could not write the patched-ROM cache.");
  }
  // rename replaces an older file of the same name in one step.
  if (::rename(tmp, cache) != 0) {
    ::unlink(tmp);
    return refuse(m, "Could not publish the patched-ROM cache.");
  }
  // Set only now that the file stands under its final name; from here
  // launcher_model_effective_rom_path returns it.
  copy_text(m->patched_rom_path, cache);
  copy_text(m->patched_rom_sha1, target_sha1);
  copy_text(s.rom_patch_sha1, target_sha1);
  copy_text(s.rom_patch_source, m->rom_path);
  copy_text(m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}

// Puts ".msu1" before the last extension: "/roms/game.sfc" has folder_len 6 and stem_len 4 and
// gives "/roms/game.msu1.sfc", while "/roms/game" gives "/roms/game.msu1". out must have room for
// 600 bytes.
void lm_msu1_target_path(const char* path, char* out) {
  if (out == nullptr) return;
  if (path == nullptr) path = "";
  const char* name = file_name_part(path);
  const char* dot = std::strrchr(name, '.');
  const int folder_len = static_cast<int>(name - path);
  const int stem_len = dot != nullptr ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
  std::snprintf(out, 600, "%.*s%.*s.msu1%s", folder_len, path, stem_len, name, dot != nullptr ? dot : "");
}

// Writes the patched copy beside the chosen ROM and then selects that copy as the game. On a
// failure it returns with the offer still standing, so the user can try again or skip.
void launcher_model_apply_msu1_patch(LauncherModel* model) {
  if (model == nullptr || !model->msu1_patch_offer || !model->rom_selected || empty(model->msu1_patch_path)) return;
  LauncherModel* m = model;
  uint8_t* source = nullptr;
  uint8_t* patch = nullptr;
  size_t source_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &source, &source_size)) return;
  if (!read_file_capped(m->msu1_patch_path, kPatchFileMax, &patch, &patch_size)) {
    std::free(source);
    return;
  }
  uint8_t* target = nullptr;
  size_t target_size = 0;
  const int applied = ips_apply(source, source_size, patch, patch_size, &target, &target_size);
  std::free(source);
  std::free(patch);
  if (!applied) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char out[600];
  lm_msu1_target_path(m->rom_path, out);
  // Through a ".tmp" sibling: an earlier patched file stays whole when the
  // write fails. A file that cannot be made at all is "cannot write"; one
  // that could be made but not filled is a short write.
  const std::string tmp = std::string(out) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::free(target);
    std::fprintf(stderr, "launcher: cannot write %s\n", out);
    return;
  }
  ::close(fd);
  ::unlink(tmp.c_str());
  const int ok = launcher_replace_file(out, target, target_size);
  std::free(target);
  if (!ok) {
    std::fprintf(stderr, "launcher: short write to %s\n", out);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  // Must come before launcher_model_set_rom, which works out the offer anew and would otherwise be
  // free to offer the patch for the patched file.
  m->msu1_patch_done = 1;
  launcher_model_set_rom(m, out);
}

// Marking the patch as done as well keeps launcher_model_set_rom from raising the offer again for
// the next ROM.
void launcher_model_skip_msu1_patch(LauncherModel* model) {
  if (model == nullptr || !model->msu1_patch_offer) return;
  model->msu1_patch_offer = 0;
  model->msu1_patch_done = 1;
}

}  // extern "C"
