/*
 * Writes a run's diagnostic files, with environment switches choosing the paths or turning parts
 * on. The exit reports go through function pointers supplied by the caller, the MMIO capture is
 * copied out in batches as CSV, and the session record is put together in memory before it reaches
 * the disk. No function here returns a failure to its caller: a file that cannot be written is at
 * most reported on stderr, and the run goes on.
 */
#include "app/exit_reports.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gba/bus.h"
#include "gba/io.h"
#include "runtime/env_switch.h"

namespace korvane {

namespace fs = std::filesystem;

std::string exit_report_identity(const std::string& game_code) {
  std::string id;
  for (char c : game_code) {
    // The cast matters because isalnum is undefined for negative char values. A code such as
    // "AB-1" becomes "AB1", which can go into a file name.
    if (std::isalnum(static_cast<unsigned char>(c))) id.push_back(c);
  }
  return id.empty() ? "unknown" : id;
}

void write_exit_reports(const std::string& game_code, const gba::GbaBus& bus, const ExitReportWriters& writers) {
  const std::string id = exit_report_identity(game_code);
  const char* miss_path = env::value("KORVANE_MISS_FRAG");
  const std::string miss_default = "ostrik_master_misses_" + id + ".toml.frag";
  // The default name is held in a local string because the writer receives a bare pointer that has
  // to stay valid during the call.
  if (writers.miss_proposal != nullptr) writers.miss_proposal(miss_path != nullptr ? miss_path : miss_default.c_str());
  const char* coverage_path = env::value("KORVANE_COVERAGE_JSON");
  const std::string coverage_default = "ostrik_coverage_" + id + ".json";
  if (writers.coverage_json != nullptr) {
    writers.coverage_json(coverage_path != nullptr ? coverage_path : coverage_default.c_str());
  }

  struct RingDump {
    const char* env;
    uint32_t (*write)(const char*);
    // A printf format that must take the path as %s and then the record count as %u, in that
    // order.
    const char* line;
  };
  const RingDump dumps[] = {
      {"KORVANE_FP_SAVE", writers.fingerprints, "fp_ring_saved path=\"%s\" records=%u\n"},
      {"KORVANE_IRQ_LOG", writers.irq_log, "irq_log_saved path=\"%s\" records=%u\n"},
      {"KORVANE_SWI_LOG", writers.swi_log, "swi_log_saved path=\"%s\" records=%u\n"},
  };
  for (const RingDump& d : dumps) {
    const char* path = env::value(d.env);
    // These dumps have no default name, so without a path from the environment nothing is written.
    if (path == nullptr || d.write == nullptr) continue;
    const uint32_t records = d.write(path);
    std::printf(d.line, path, records);
  }

  if (const char* path = env::value("KORVANE_IWRAM_DUMP")) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bus.iwram), gba::GbaBus::kIwramSize);
    // Closing flushes the buffered bytes, so testing the stream afterwards catches a failed open,
    // a failed write and a full disk alike.
    out.close();
    if (!out) {
      std::fprintf(stderr, "[korvane:runtime] could not write IWRAM dump \"%s\"\n", path);
    } else {
      std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path);
    }
  }
  std::fflush(stdout);
}

void write_mmio_dump() {
  const char* path = env::value("KORVANE_MMIO_DUMP");
  if (path == nullptr || path[0] == '\0') return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  std::fputs("idx,cycle,pc,addr,value,size\n", f);
  const uint64_t oldest = gba::gba_mmio_cap_oldest();
  // Both bounds are read once, so the dump covers indexes from oldest up to, but not including,
  // total.
  const uint64_t total = gba::gba_mmio_cap_total();
  constexpr uint64_t kBatch = 1024;
  std::vector<gba::MmioCapEntry> batch(kBatch);
  uint64_t next = oldest;
  while (next < total) {
    uint64_t first = next;
    const uint64_t n = gba::gba_mmio_cap_query(next, kBatch, batch.data(), first);
    // An empty answer leaves next where it was, and without this exit the loop would not end.
    if (n == 0) break;
    for (uint64_t i = 0; i < n; ++i) {
      const gba::MmioCapEntry& e = batch[i];
      std::fprintf(f, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(first + i),
                   static_cast<unsigned long long>(e.cycle), e.pc, e.address, e.value, e.width);
    }
    // Continues from the index of the batch actually returned, the same base that numbers the
    // rows. From 0, full batches make the queries start at 0, 1024, 2048 and so on.
    next = first + n;
  }
  std::fclose(f);
  std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(oldest),
               static_cast<unsigned long long>(total), path);
}

namespace {

// The user pointer must be the std::string that collects the text. Pieces are appended, so a game
// may deliver its section in several calls, and the explicit length means they need no terminating
// zero.
void append_game_text(void* user, const char* text, size_t length) {
  auto* out = static_cast<std::string*>(user);
  if (text != nullptr) out->append(text, length);
}

// Names begin with the Unix time, whose digit count stays the same for centuries, so sorting them
// as text puts older seconds first. Leftover ".tmp" files do not match and are neither counted nor
// removed.
void keep_newest_records(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> records;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("session-", 0) == 0 && entry.path().extension() == ".json") records.push_back(entry.path());
  }
  std::sort(records.begin(), records.end());
  // Adding 8 to i avoids subtracting from an unsigned size, which would wrap with fewer than 8
  // records. With 10 records, indexes 0 and 1 are removed.
  for (size_t i = 0; i + 8 < records.size(); ++i) fs::remove(records[i], ec);
}

}  // namespace

void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame,
                               std::string (*touch_json)()) {
  if (options.diagnostics_section == nullptr && options.touch_handler == nullptr) return;
  // Read at the first call that gets past the test above; later changes to the environment have no
  // effect.
  static const bool enabled = env::on_unless_zero("KORVANE_SESSION_DIAGNOSTICS");
  if (!enabled) return;

  const fs::path folder("diagnostics");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const long long now = static_cast<long long>(std::time(nullptr));
  char name[96];
  // The reason goes unescaped into both the file name and the JSON, so it has to be a short plain
  // word without quotes or slashes.
  std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now, static_cast<unsigned long long>(frame), reason);
  const std::string final_path = (folder / name).string();
  const std::string tmp_path = final_path + ".tmp";

  std::string text;
  text.reserve(1u << 20);
  char head[160];
  std::snprintf(head, sizeof head, "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                static_cast<unsigned long long>(frame));
  text += head;
  text += touch_json != nullptr ? touch_json() : "null";
  text += ",\"game\":";
  std::string game;
  if (options.diagnostics_section != nullptr) options.diagnostics_section(append_game_text, &game);
  // The game's text is inserted as it stands and must be one complete JSON value. "null" keeps the
  // record well formed when the game gives nothing.
  text += game.empty() ? "null" : game;
  text += "}\n";

  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "[korvane:runtime] session diagnostics write FAILED: %s\n", tmp_path.c_str());
      // Leaving here skips the pruning, so a failed write does not cost an older record.
      return;
    }
  }
  // The final name appears once the content is complete, so a reader of the folder does not meet a
  // half-written ".json". The temporary file sits in the same folder, which keeps the rename
  // within one file system.
  fs::rename(tmp_path, final_path, ec);
  // Pruning comes after the rename so that the new record counts among the 8 kept.
  keep_newest_records(folder);
  std::fprintf(stderr, "[korvane:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason, final_path.c_str(),
               text.size());
  std::fflush(stderr);
}

}  // namespace korvane
