// Choosing and judging the game file (size, digests, disc set, disc check,
// MSU-1 offer), the one-line sidecars that remember it, and the BIOS path
// with its verdict.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/model/launcher_digests.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

const char kSbiText[] = "Select a supported disc first, then select its matching SBI file.";
// The serial a disc game without a disc check is taken for; this host has
// no disc game of its own.
const char kDefaultDiscSerial[] = "UNKNOWN";
// One read is at most 1 MiB. With the helper thread the buffer holds four such slots, 4 MiB in
// all.
constexpr size_t kHashChunk = 1u << 20;

bool disc_based(const LauncherModel* m) { return m->profile != nullptr && m->profile->disc_based; }

// Lower-cased file name without its last extension; a name whose only dot
// is its first character keeps it.
void disc_key(const char* path, char (&out)[128]) {
  copy_text(out, file_name_part(path));
  char* dot = std::strrchr(out, '.');
  if (dot != nullptr && dot != out) *dot = '\0';
  for (char* p = out; *p != '\0'; ++p) *p = ascii_lower(*p);
}

// Only expected is lower-cased, so computed must already be in lower case. An expected entry that
// is missing or not 40 characters long matches nothing.
bool hex_equal_ci(const char* computed, const char* expected) {
  if (expected == nullptr || std::strlen(expected) != 40) return false;
  for (int i = 0; i < 40; ++i) {
    if (computed[i] != ascii_lower(expected[i])) return false;
  }
  return true;
}

// SHA-256 takes longer than SHA-1 and CRC-32 together. On a file of several
// chunks it runs on a helper thread over the chunks this thread reads, a few
// chunks behind, while this thread does the other two; both only read a
// chunk, and its slot is refilled once both are done.
class Sha256Helper {
 public:
  // Sets how far reading may run ahead of the helper. Chunk i uses slot i % 4, so chunk 4 reuses
  // the slot of chunk 0.
  static constexpr uint64_t kSlots = 4;

  explicit Sha256Helper(OstrikuiSha256* ctx) : ctx_(ctx) {}
  Sha256Helper(const Sha256Helper&) = delete;
  Sha256Helper& operator=(const Sha256Helper&) = delete;
  // A std::thread destroyed while joinable ends the process, so an early return in identify relies
  // on this join.
  ~Sha256Helper() { finish(); }

  // False when no thread could be started: the caller hashes serially.
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Waits until the helper is done with the chunk that last filled the slot
  // chunk `index` is about to be read into.
  void wait_for_slot(uint64_t index) {
    // The first four chunks go into slots not used before. After that hashed_ must exceed index -
    // 4: for chunk 5 the loop waits until hashed_ is 2, meaning chunks 0 and 1 are done and slot 1
    // is free.
    if (index < kSlots) return;
    uint64_t hashed = hashed_.load(std::memory_order_acquire);
    while (hashed + kSlots <= index) {
      hashed_.wait(hashed, std::memory_order_acquire);
      hashed = hashed_.load(std::memory_order_acquire);
    }
  }

  // Hands over chunk `index` (the next one), already read into its slot.
  void hand_over(uint64_t index, const uint8_t* data, size_t size) {
    data_[index % kSlots] = data;
    size_[index % kSlots] = size;
    // The plain writes to data_ and size_ must come before this release store; the helper's
    // acquire load then sees them. Chunk 0 stores 2, chunk 1 stores 4, with the low bit left
    // clear, so no chunk may be handed over after finish.
    published_.store((index + 1) << 1, std::memory_order_release);
    published_.notify_one();
  }

  // No more chunks: the helper hashes what it was given, then ends.
  void finish() {
    // Makes a second call harmless, and also a call when the thread was never started: identify
    // calls finish itself and the destructor calls it again.
    if (!thread_.joinable()) return;
    // Or-ing in the low bit keeps the count: after three chunks 6 becomes 7.
    published_.fetch_or(1, std::memory_order_release);
    published_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    for (uint64_t next = 0;; ++next) {
      // published_ holds the chunks handed over, shifted left, and the
      // "no more" bit.
      uint64_t published = published_.load(std::memory_order_acquire);
      while ((published >> 1) <= next && (published & 1) == 0) {
        published_.wait(published, std::memory_order_acquire);
        published = published_.load(std::memory_order_acquire);
      }
      // The count is looked at before the "no more" bit, so chunks still waiting are hashed first.
      // With 7 published, next = 2 is hashed because 3 > 2, and next = 3 ends the thread.
      if ((published >> 1) <= next) return;
      ostrikui_sha256_update(ctx_, data_[next % kSlots], size_[next % kSlots]);
      // Stores how many chunks are done, not the last index. From here the reader may overwrite
      // this chunk's slot, so nothing may touch the chunk afterwards.
      hashed_.store(next + 1, std::memory_order_release);
      hashed_.notify_one();
    }
  }

  // Borrowed from the caller, who must leave it alone from start until finish has joined the
  // thread.
  OstrikuiSha256* ctx_;
  std::thread thread_;
  // Written by the reading thread only, while hashed_ is written by the helper only; each side
  // waits on the other's counter.
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> hashed_{0};
  // Plain arrays, guarded by the two counters: an entry belongs to the helper from hand_over until
  // hashed_ passes its chunk.
  const uint8_t* data_[kSlots] = {};
  size_t size_[kSlots] = {};
};

// Reads the file in chunks into the digests its expected lists ask for,
// the copier or iNES header skipped: the results of a whole-file read
// without holding the file.
void identify(LauncherModel* m, int fd, off_t size) {
  // Results go into flags that launcher_model_set_rom has reset beforehand. An early return leaves
  // them at 0, so a file that could not be read to its end counts as not matching.
  const bool want_crc = m->has_expected_crc32;
  const bool want_sha256 = m->expected_sha256 != nullptr && m->expected_sha256_count > 0;
  const bool want_sha1 = m->expected_sha1 != nullptr && m->expected_sha1_count > 0;
  // With nothing to compare against, the file is not read at all and rom_sha1 stays empty.
  if (!want_crc && !want_sha256 && !want_sha1) return;
  // Below a couple of chunks the whole job takes a few milliseconds.
  bool split = want_sha256 && (want_crc || want_sha1) && size >= static_cast<off_t>(2 * kHashChunk);
  std::vector<uint8_t> buffer;
  // If four slots cannot be had, one slot with serial hashing gives the same digests. If even that
  // fails, the ROM is left unidentified rather than letting an exception out.
  try {
    buffer.resize(kHashChunk * (split ? Sha256Helper::kSlots : 1));
  } catch (...) {
    split = false;
    try {
      buffer.resize(kHashChunk);
    } catch (...) {
      return;
    }
  }
  uint32_t crc = 0;
  OstrikuiSha1 sha1;
  OstrikuiSha256 sha256;
  ostrikui_sha1_init(&sha1);
  ostrikui_sha256_init(&sha256);
  // Declared after what it reads, so a return below joins it first.
  Sha256Helper helper(&sha256);
  // A failed start turns split off, and the loop then uses the first slot alone and updates
  // SHA-256 itself.
  if (split) split = helper.start();
  off_t done = 0;
  for (uint64_t index = 0; done < size; ++index) {
    uint8_t* slot = buffer.data();
    if (split) {
      // Must come before the read: the helper may still be hashing the chunk that lies in this
      // slot.
      helper.wait_for_slot(index);
      slot += (index % Sha256Helper::kSlots) * kHashChunk;
    }
    ssize_t n;
    do {
      n = ::read(fd, slot, kHashChunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;  // a short read matches nothing
    size_t skip = 0;
    // A header can only stand in the first chunk. An iNES file loses 16 bytes; otherwise a size
    // 512 over a multiple of 1024 marks a copier header: 524800 % 1024 is 512 and skips it, 524288
    // % 1024 is 0 and skips nothing.
    if (index == 0) {
      if (size > 16 && n >= 4 && std::memcmp(slot, "NES\x1A", 4) == 0) {
        skip = 16;
      } else if (size % 1024 == 512) {
        skip = 512;
      }
      // A first read shorter than the header would make len wrap around below zero.
      if (skip > static_cast<size_t>(n)) return;
    }
    const uint8_t* p = slot + skip;
    const size_t len = static_cast<size_t>(n) - skip;
    if (split) {
      // From here both threads read the same chunk; the CRC-32 and SHA-1 updates below do not
      // change it.
      helper.hand_over(index, p, len);
    } else if (want_sha256) {
      ostrikui_sha256_update(&sha256, p, len);
    }
    if (want_crc) crc = ostrikui_crc32_update(crc, p, len);
    if (want_sha1) ostrikui_sha1_update(&sha1, p, len);
    // Counts the skipped header too, since size does.
    done += n;
  }
  // The final step below reads sha256, so the helper must have hashed its last chunk and ended.
  // Without a helper this returns at once.
  helper.finish();
  if (want_crc) m->rom_crc32_ok = crc == m->expected_crc32;
  if (want_sha256) {
    uint8_t digest[32];
    ostrikui_sha256_final(&sha256, digest);
    // One match in the list is enough, as with the SHA-1 list below.
    for (uint64_t i = 0; i < m->expected_sha256_count && !m->rom_sha256_ok; ++i) {
      m->rom_sha256_ok = std::memcmp(digest, m->expected_sha256[i], 32) == 0;
    }
  }
  if (want_sha1) {
    uint8_t digest[20];
    ostrikui_sha1_final(&sha1, digest);
    // The text is kept even when no expected digest matches it; the ROM patch later uses it to
    // name its cache file.
    ostrikui_sha1_hex(digest, m->rom_sha1);
    for (uint64_t i = 0; i < m->expected_sha1_count && !m->rom_sha1_ok; ++i) {
      m->rom_sha1_ok = hex_equal_ci(m->rom_sha1, m->expected_sha1[i]);
    }
  }
}

// Leaves rom_size_label empty when there is nothing to measure, which launcher_model_set_rom turns
// into "--".
void measure_and_identify(LauncherModel* m) {
  const int fd = open_for_reading(m->rom_path);
  if (fd < 0) return;
  // Only a regular file has a size to show and bytes to judge: a folder, a
  // pipe or a device named as the game reads as no game ("--").
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const double mb = static_cast<double>(st.st_size) / 1048576.0;
    // The Mbit figure is whole units of 131072 bytes, rounded down: 4194304 bytes read "4.00 MB
    // (32 Mbit)", and so does the same file with a 512-byte header.
    std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%ld Mbit)", mb,
                  static_cast<long>(st.st_size / 131072));
    // A disc image is not hashed; check_disc judges it instead, so its digest flags stay 0.
    if (!disc_based(m)) identify(m, fd, st.st_size);
  }
  ::close(fd);
}

// Makes rom_path and disc_selected agree. With no disc set the index is -1; otherwise it ends up
// within the set, whatever it held before.
void match_disc_set(LauncherModel* m) {
  if (m->disc_count <= 0) {
    m->disc_selected = -1;
    return;
  }
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_path[0] != '\0') {
    char want[128];
    disc_key(m->rom_path, want);
    int found = -1;
    for (int i = 0; i < m->disc_count && found < 0; ++i) {
      const char* path = disc_effective_path(m, i);
      char key[128];
      disc_key(path, key);
      // The same path matches, and so does the same name in another folder or with another
      // extension: "Game.cue" and "GAME.BIN" both have the key "game". The first match wins.
      if (std::strcmp(path, m->rom_path) == 0 || std::strcmp(key, want) == 0) found = i;
    }
    if (found >= 0) {
      m->disc_selected = found;
    } else if (m->rom_selected) {
      // A chosen file that belongs to no disc of the set gives way to the selected disc's path, so
      // rom_path may change here.
      copy_text(m->rom_path, disc_effective_path(m, m->disc_selected));
    }
  }
  // An entry without a positive number counts by its place: index 1 becomes disc 2.
  const int number = m->disc_set[m->disc_selected].number;
  m->settings.disc_number = number > 0 ? number : m->disc_selected + 1;
}

// Asks up to three sources in turn: the host's callback, the profile's check, then a default
// answer. With no ROM selected the result stays zeroed.
void check_disc(LauncherModel* m) {
  std::memset(&m->disc_check, 0, sizeof m->disc_check);
  bool ok = false;
  if (m->cb_sbi != nullptr && m->rom_selected) {
    // The callback fills a separate struct, so what it wrote before failing does not reach the
    // model.
    LauncherDiscCheck fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (m->cb_sbi(m->rom_path, &fresh) != 0) {
      LauncherDiscCheck& d = m->disc_check;
      // The precision keeps the copy to 15 characters even if the callback left the field without
      // a terminator; the other text fields are bounded the same way.
      std::snprintf(d.serial, sizeof d.serial, "%.15s", fresh.serial);
      std::snprintf(d.region, sizeof d.region, "%.7s", fresh.region);
      d.recognised = fresh.recognised != 0;
      d.verdict = fresh.verdict;
      d.verdict_detail = fresh.verdict_detail;
      d.netplay_ready = fresh.netplay_ready;
      std::snprintf(d.netplay_id, sizeof d.netplay_id, "%.64s", fresh.netplay_id);
      std::snprintf(d.netplay_note, sizeof d.netplay_note, "%.159s", fresh.netplay_note);
      d.extra = fresh.extra;
      ok = true;
    }
  }
  // This check writes straight into the model, so its leftovers must be wiped when it fails.
  if (!ok && m->profile != nullptr && m->profile->check_disc != nullptr && m->rom_selected) {
    ok = m->profile->check_disc(m->rom_path, &m->disc_check) != 0;
    if (!ok) std::memset(&m->disc_check, 0, sizeof m->disc_check);
  }
  // With no answer from either check, the disc is taken as recognised with verdict 1.
  if (!ok && m->rom_selected) {
    copy_text(m->disc_check.serial, kDefaultDiscSerial);
    copy_text(m->disc_check.region, !empty(m->subtitle) ? m->subtitle : "NTSC-U");
    m->disc_check.recognised = 1;
    m->disc_check.verdict = 1;
  }
}

// The first line of a sidecar; a sidecar that is no regular file reads as
// empty rather than waiting on a pipe.
void read_first_line(const char* path, char (&out)[1024]) {
  out[0] = '\0';
  const int fd = open_for_reading(path);
  if (fd < 0) return;
  struct stat st {};
  // Once fdopen succeeds the stream owns fd and fclose closes it; on the other path fd must be
  // closed by hand.
  FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
  if (f == nullptr) {
    ::close(fd);
    return;
  }
  // At most 1023 characters are read. The "\n" and a "\r" before it are cut off, so a line ending
  // in "\r\n" yields a plain path.
  if (std::fgets(out, sizeof out, f) == nullptr) out[0] = '\0';
  std::fclose(f);
  char* nl = std::strchr(out, '\n');
  if (nl != nullptr) *nl = '\0';
  size_t n = std::strlen(out);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = '\0';
}

// out must have room for 1024 bytes and is written only on success. A sidecar that names a file no
// longer readable is passed over, so the caller can try the next folder.
bool try_sidecar_at(const char* folder, const char* name, char* out) {
  char path[1024];
  if (!lm_cache_candidate_path(folder, name, path, sizeof path)) return false;
  char line[1024];
  read_first_line(path, line);
  if (line[0] == '\0' || !file_readable(line)) return false;
  copy_text_n(out, 1024, line);
  return true;
}

// A null folder means the working folder. An empty value removes that sidecar, so an old choice
// does not come back at the next start.
void write_three(const char* folder, const char* game, const char* disc, const char* bios) {
  lm_write_sidecar_in_dir(folder, "rom.cfg", game);
  lm_write_sidecar_in_dir(folder, "disc.cfg", disc);
  lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
}

}  // namespace

extern "C" {

// Every field that depends on the ROM is reset first, then measured and judged anew. For an
// ordinary path the answer is 1 even if the file cannot be opened; the size label and the digest
// flags show that. An empty path deselects the ROM.
int launcher_model_set_rom(LauncherModel* model, const char* path) {
  if (model == nullptr) return 0;
  LauncherModel* m = model;
  // An SBI file is no game: the host's callback takes it with the current game and writes the path
  // to select into out. That path comes back through this function, and the callback's own answer
  // is returned.
  if (ends_with_sbi(path)) {
    m->error_text[0] = '\0';
    if (m->rom_selected && m->cb_disc_sbi != nullptr) {
      char out[512] = {0};
      char game[512];
      copy_text(game, m->rom_path);
      const int answer = m->cb_disc_sbi(game, path, out, sizeof out, m->error_text, sizeof m->error_text);
      if (answer != 0) launcher_model_set_rom(m, out);
      return answer;
    }
    copy_text(m->error_text, kSbiText);
    return 0;
  }
  m->error_text[0] = '\0';
  m->rom_selected = !empty(path);
  copy_text(m->rom_path, path);
  m->rom_sha1[0] = '\0';
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  copy_text(m->rom_display_name, m->rom_selected ? file_name_part(m->rom_path) : "(none)");
  m->rom_size_label[0] = '\0';
  m->rom_crc32_ok = 0;
  m->rom_sha256_ok = 0;
  m->rom_sha1_ok = 0;
  if (m->rom_selected) measure_and_identify(m);
  if (m->rom_size_label[0] == '\0') copy_text(m->rom_size_label, "--");
  // Must come before check_disc, since it may put another disc's path into rom_path.
  match_disc_set(m);
  if (disc_based(m)) check_disc(m);
  m->disc_verdict = m->disc_check.verdict;
  // The offer needs a matching CRC-32, so a profile without an expected CRC-32 never gets one.
  m->msu1_patch_offer = m->avail_msu1 && !empty(m->msu1_patch_path) && m->rom_selected && m->rom_crc32_ok &&
                        !m->msu1_patch_done;
  // This callback is given the ROM path, so its verdict may change with the game; the path-only
  // callback is not asked again here.
  if (launcher_model_bios_applies(m) && m->cb_bios_verify != nullptr) launcher_model_refresh_bios_status(m);
  return 1;
}

const char* launcher_model_rom_path(const LauncherModel* model) { return model != nullptr ? model->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* model) {
  if (model == nullptr) return "";
  return model->patched_rom_path[0] != '\0' ? model->patched_rom_path : model->rom_path;
}

// Each kind of digest that is expected must match: a right CRC-32 with a wrong SHA-1 gives 0. With
// none expected the ROM counts as not verified.
int launcher_model_rom_verified(const LauncherModel* model) {
  if (model == nullptr || !model->rom_selected) return 0;
  const bool crc = model->has_expected_crc32;
  const bool sha256 = model->expected_sha256 != nullptr && model->expected_sha256_count > 0;
  const bool sha1 = model->expected_sha1 != nullptr && model->expected_sha1_count > 0;
  if (!crc && !sha256 && !sha1) return 0;
  return (!crc || model->rom_crc32_ok) && (!sha256 || model->rom_sha256_ok) && (!sha1 || model->rom_sha1_ok);
}

// A name with a separator or a drive prefix such as "C:" is used as it stands; a plain "rom.cfg"
// is joined to the folder. Returns 0 if the path was cut off, so a shortened path is never opened.
int lm_cache_candidate_path(const char* folder, const char* name, char* out, int out_size) {
  if (empty(name) || out == nullptr || out_size <= 0) return 0;
  const bool own_path = std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
                        (std::strlen(name) >= 3 && name[1] == ':');
  const int n = (own_path || empty(folder)) ? std::snprintf(out, static_cast<size_t>(out_size), "%s", name)
                                            : std::snprintf(out, static_cast<size_t>(out_size), "%s/%s", folder, name);
  return n > 0 && n < out_size;
}

// The working folder's sidecar wins over the one beside the program. out must hold 1024 bytes and
// is unchanged when neither names a readable file.
int lm_try_cached_rom_name(const char* sidecar_name, char* out) {
  if (out == nullptr) return 0;
  if (try_sidecar_at(nullptr, sidecar_name, out)) return 1;
  char folder[1024];
  if (!launcher_program_folder(folder, sizeof folder)) return 0;
  return try_sidecar_at(folder, sidecar_name, out) ? 1 : 0;
}

// Callers are not told of failures: a path of 1100 characters or more is skipped silently. The
// value ends in a newline, which read_first_line strips again.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
  if (empty(name)) return;
  std::string path;
  if (!empty(folder)) {
    path = folder;
    const char last = path.back();
    if (last != '/' && last != '\\') path += '/';
  }
  path += name;
  if (path.size() >= 1100) return;
  if (empty(value)) {
    ::unlink(path.c_str());
    return;
  }
  const std::string line = std::string(value) + "\n";
  launcher_replace_file(path.c_str(), line.data(), line.size());
}

// Writes the choices to the working folder, the program's folder and the built executable's
// folder, then tells the host. With host_persists_setup the files are left alone and just the
// callback runs.
void lm_persist_setup_sidecars(LauncherModel* model) {
  // Without a model there is nothing to remember, and the sidecars are the
  // seam's and the run driver's too: leave them.
  if (model == nullptr) return;
  LauncherModel* m = model;
  const char* game = m->rom_path[0] != '\0' ? m->rom_path : "";
  // When the BIOS setting does not apply the value is empty, which removes bios.cfg.
  const char* bios = (launcher_model_bios_applies(m) && m->settings.bios_path[0] != '\0') ? m->settings.bios_path : "";
  std::string discs;
  bool joined = false;
  if (m->disc_count >= 2) {
    bool any_readable = false;
    for (int i = 0; i < m->disc_count; ++i) {
      if (i > 0) discs += '\n';
      discs += disc_effective_path(m, i);
      any_readable = any_readable || file_readable(disc_effective_path(m, i));
    }
    // One readable disc is enough to store the list, one path per line in set order. If none is
    // readable, or the list reaches 4159 characters, disc.cfg gets the game's path alone.
    joined = discs.size() < 4159 && any_readable;
  }
  const char* disc = joined ? discs.c_str() : game;
  if (!m->host_persists_setup) {
    write_three(nullptr, game, disc, bios);
    char folder[1024];
    if (launcher_program_folder(folder, sizeof folder)) write_three(folder, game, disc, bios);
    if (m->built_exe_path[0] != '\0') {
      const char* name = file_name_part(m->built_exe_path);
      const size_t len = static_cast<size_t>(name - m->built_exe_path);
      // len counts the folder with its trailing separator: "/out/game" gives "/out/" and 5. A bare
      // file name gives 0 and is skipped, as the working folder has been written already.
      if (len >= 1 && len <= 1023) {
        const std::string built(m->built_exe_path, len);
        write_three(built.c_str(), game, disc, bios);
      }
    }
  }
  // One callback at most is called, the disc-list one first. paths is a local array, so the
  // callback must not keep a pointer to it after returning.
  if (m->disc_count >= 2 && m->cb_persist_setup_discs != nullptr) {
    const char* paths[LAUNCHER_MAX_DISCS];
    const int count = m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
    for (int i = 0; i < count; ++i) paths[i] = disc_effective_path(m, i);
    m->cb_persist_setup_discs(m->persist_setup_user, paths, count, bios);
  } else if (m->cb_persist_setup != nullptr) {
    m->cb_persist_setup(m->persist_setup_user, game, bios);
  }
}

void launcher_model_set_bios_path(LauncherModel* model, const char* path) {
  if (model == nullptr) return;
  if (empty(path)) {
    model->settings.bios_path[0] = '\0';
  } else {
    absolute_path(path, model->settings.bios_path);
  }
  model->bios_uncommitted = 0;
  model->bios_previous_path[0] = '\0';
  model->bios_pending_path[0] = '\0';
  // The order matters: writing the sidecars asks launcher_model_bios_applies, which reads the
  // bios_replaced flag this refresh sets.
  launcher_model_refresh_bios_status(model);
  lm_persist_setup_sidecars(model);
}

// Works the verdict out from nothing each time, so no flag or message survives from an earlier
// path. A host verifier decides if there is one, otherwise whether the file can be read.
void launcher_model_refresh_bios_status(LauncherModel* model) {
  if (model == nullptr) return;
  LauncherModel* m = model;
  m->bios_replaced = 0;
  m->bios_rejected = 0;
  m->bios_ok = 0;
  m->bios_alt_ok = 0;
  m->bios_needs_rebuild = 0;
  m->bios_message[0] = '\0';
  // A game without a BIOS setting counts as satisfied, so nothing waits for a file.
  if (!m->avail_bios) {
    m->bios_ok = 1;
    return;
  }
  const char* path = m->settings.bios_path;
  const bool has_path = path[0] != '\0';
  // The callback that also takes the ROM path is preferred when both are set. It is called with an
  // empty BIOS path too, so the host can judge the case of no file.
  if (m->cb_bios_verify != nullptr || m->cb_bios_verify_path != nullptr) {
    OstrikLauncherCBiosVerify verdict;
    std::memset(&verdict, 0, sizeof verdict);
    const int answer = m->cb_bios_verify != nullptr
                           ? m->cb_bios_verify(m->bios_verify_user, path, m->rom_selected ? m->rom_path : "", &verdict)
                           : m->cb_bios_verify_path(path, &verdict);
    // The host may have filled the whole buffer; the text must end before it is copied.
    verdict.message[sizeof verdict.message - 1] = '\0';
    // 0 means the check itself failed, not that the BIOS was judged bad; bios_ok stays 0 either
    // way.
    if (answer == 0) {
      copy_text(m->bios_message, "BIOS verification failed.");
      return;
    }
    m->bios_replaced = verdict.replaced != 0;
    // A replaced BIOS needs no file from the user, so it counts as fine.
    m->bios_ok = verdict.ok != 0 || verdict.replaced != 0;
    m->bios_alt_ok = verdict.alt_ok != 0;
    if (has_path) {
      m->bios_needs_rebuild = verdict.needs_rebuild != 0;
      copy_text(m->bios_message, verdict.message);
    } else if (verdict.message[0] != '\0') {
      copy_text(m->bios_message, verdict.message);
    } else if (m->bios_ok && m->bios_required == nullptr) {
      // Shown only when the host accepted the empty path, sent no text of its own and no
      // particular BIOS is required.
      copy_text(m->bios_message, "Using OpenBIOS.");
    }
    return;
  }
  // No verifier here, so a readable file is accepted as it is, and having no path is fine too.
  if (has_path) {
    if (file_readable(path)) {
      m->bios_ok = 1;
    } else {
      copy_text(m->bios_message, "BIOS file not found.");
    }
  } else {
    m->bios_ok = 1;
    copy_text(m->bios_message, "Using OpenBIOS.");
  }
}

int launcher_model_bios_applies(const LauncherModel* model) {
  return model != nullptr && model->avail_bios && !model->bios_replaced;
}

// A replaced BIOS is not missing, since the setting then no longer applies.
int launcher_model_bios_missing(const LauncherModel* model) {
  return launcher_model_bios_applies(model) && !model->bios_ok;
}

}  // extern "C"
