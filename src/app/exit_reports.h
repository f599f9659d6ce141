// What a run leaves behind for diagnosis: the exit reports (the dispatch-miss
// proposal, the coverage JSON and the optional ring, log and memory dumps),
// the MMIO capture CSV, and the opt-in session diagnostics record.
#pragma once

#include <cstdint>
#include <string>

#include "app/run_options.h"

namespace gba {
class GbaBus;
}

namespace korvane {

// The report names' identity: the alphanumeric characters of the game code,
// or "unknown" when none remain.
std::string exit_report_identity(const std::string& game_code);

// The runtime's report writers, so the order and names can be checked
// without a runtime behind them.
struct ExitReportWriters {
  void (*miss_proposal)(const char* path);
  bool (*coverage_json)(const char* path);
  uint32_t (*fingerprints)(const char* path);
  uint32_t (*irq_log)(const char* path);
  uint32_t (*swi_log)(const char* path);
};

// In order: the miss proposal (KORVANE_MISS_FRAG, else
// "ostrik_master_misses_<identity>.toml.frag"), the coverage JSON
// (KORVANE_COVERAGE_JSON, else "ostrik_coverage_<identity>.json"), then,
// each when its switch is set, KORVANE_FP_SAVE, KORVANE_IRQ_LOG,
// KORVANE_SWI_LOG and KORVANE_IWRAM_DUMP.
void write_exit_reports(const std::string& game_code, const gba::GbaBus& bus, const ExitReportWriters& writers);

// KORVANE_MMIO_DUMP: the capture of memory-mapped I/O accesses as CSV; a file
// that cannot be opened is skipped.
void write_mmio_dump();

// One JSON diagnostics record "diagnostics/session-<time>-<frame>-<reason>.json"
// (at most 8 kept), only when the game supplies diagnostics or touch input and
// KORVANE_SESSION_DIAGNOSTICS is on. `touch_json` gives the touch hub's JSON
// value (null: "null").
void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame,
                               std::string (*touch_json)() = nullptr);

}  // namespace korvane
