// The dispatch-miss records and the reports made of them: the coverage line,
// the TOML proposal of [[extra_func]] entries for the offline translator and
// the coverage JSON. Emulation thread only; the debug server reads the JSON
// through a callback the run driver registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// One missed address in the record.
struct MissRec {
  bool thumb = false;             // CPSR.T at the latest miss
  uint64_t count = 0;             // dispatch misses at the address
  bool top_level_logged = false;  // the top-level bridge notice was considered
};

// The reports' copy of one record entry.
struct SelfHealMiss {
  uint32_t pc = 0;
  bool thumb = false;
  uint64_t count = 0;
};

// Positions [first, end) into a vector of SelfHealMiss.
struct SelfHealCluster {
  uint64_t first = 0;
  uint64_t end = 0;
  bool jump_table_candidate = false;
};

// Empties the record and zeroes the interpreted-instruction count.
void self_heal_reset();
// Null stores an empty string.
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1);
bool self_heal_any_misses();
uint32_t self_heal_distinct_misses();
uint64_t self_heal_interpreted_insns();

// The record entry of an address (bit 0 clear), created with count 0.
MissRec& self_heal_record(uint32_t pc);
// The record in ascending address order.
std::vector<SelfHealMiss> self_heal_miss_list();

// Runs of same-mode misses at ascending addresses at most max_gap apart; a
// run of at least min_run entries is a jump-table candidate.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses, uint32_t max_gap,
                                                      uint64_t min_run);

// Prints the coverage lines to standard output and writes the proposal
// fragment to proposal_path (none when null or when nothing missed).
void self_heal_write_report(const char* proposal_path);
// One line of JSON, no trailing newline.
std::string self_heal_misses_json();
// The JSON text and a newline; false for a null path or a failed write.
bool self_heal_write_coverage_json(const char* path);

}  // namespace korvane
