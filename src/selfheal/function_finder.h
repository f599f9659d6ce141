// Function discovery over a borrowed code image: from seeds, data ranges,
// RAM code copies and excluded entries to a sorted list of functions, with
// the jump tables found on the way. The overlay emitter builds one finder
// per missed address.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvane {

// Defines the records that discovery passes along and the finder that owns them. A seed gives an
// address and a mode; discover_one scans from it and appends a Function, while targets in the
// other mode, jump-table cases and guessed pointers become further seeds in separate lists.
// Address and mode together identify a function, so the same address may be held once as ARM and
// once as Thumb. The finder's state is public and changes during discovery, as when an accepted
// jump table becomes a data range that later scans must avoid.
enum class CpuMode : uint8_t { Arm = 0, Thumb = 1 };

// Serves both as the scan step and, less one, as the alignment mask.
inline uint32_t instr_size(CpuMode mode) { return mode == CpuMode::Thumb ? 2u : 4u; }

// Every set and map of the finder that holds functions or seeds uses this key.
inline uint64_t function_key(uint32_t addr, CpuMode mode) {
  // Widened before the shift so that address bit 31 survives: Thumb at 0x08000100 gives
  // 0x10000201.
  return (static_cast<uint64_t>(addr) << 1) | (mode == CpuMode::Thumb ? 1u : 0u);
}

// A place to start discovery; the address carries no mode bit.
struct FunctionSeed {
  uint32_t address = 0;
  CpuMode mode = CpuMode::Arm;
  std::string name;     // empty: the default name
  uint32_t source = 0;  // image address of the bytes; 0: through the code copies
  // A guess: if its scan runs into a data range, the function is dropped without a report.
  bool speculative = false;
  bool hook = false;
};

// One discovered stretch of code from entry up to end, with what its scan learned.
struct Function {
  uint32_t entry = 0;
  // Image address of the entry's bytes, which differs from entry for code that runs from a RAM
  // copy.
  uint32_t source = 0;
  CpuMode mode = CpuMode::Arm;
  std::string name;
  uint32_t end = 0;  // exclusive
  // Targets noted for scanning in this function's own mode, in scan order and possibly repeated;
  // continuation addresses are among them.
  std::vector<uint32_t> calls;
  bool has_indirect = false;
  std::vector<uint32_t> resume_points;
  bool absorbed = false;
};

// Guest addresses that must not be decoded as code, from lo up to hi.
struct DataRange {
  uint32_t lo = 0;
  uint32_t hi = 0;  // exclusive
  std::string why;
};

// Code that runs at ram but whose len bytes are read from rom in the image.
struct CodeCopyRange {
  uint32_t ram = 0;
  uint32_t rom = 0;
  uint32_t len = 0;
  std::string why;
};

// A collision met by a non-speculative discovery; the range fields stay empty if no range holds
// the address.
struct DataRangeCollision {
  uint32_t address = 0;
  uint32_t function_entry = 0;
  std::string function_name;
  std::string what;  // "branch" or "seed"
  uint32_t range_lo = 0;
  uint32_t range_hi = 0;
  std::string range_why;
};

// A table accepted by discover_one, whose words are also registered as a data range.
struct AutoJumpTable {
  uint32_t base = 0;
  uint32_t entry_size = 4;
  uint32_t count = 0;
  // Address of the jump that uses the loaded word, not of the load itself.
  uint32_t site = 0;
  CpuMode mode = CpuMode::Arm;
  uint8_t kind = 0;  // 1: BX, 0: MOV to pc
  // True when count came from a compare on the index rather than from reading until a word failed.
  bool bounded = false;
};

// Switches read once per process.
bool jump_table_detection_enabled();
bool jt_report_enabled();

// Owns the results and work lists but not the image. Copying is disabled, so the lists and the
// indexes into them stay with one object.
class FunctionFinder {
 public:
  // On entry to the address this is stored under, register reg holds at most bound, inclusive.
  struct SeedBound {
    uint8_t reg = 0;
    uint32_t bound = 0;
  };

  struct Stats {
    uint64_t functions_total = 0, arm_functions = 0, thumb_functions = 0;
    uint64_t indirect_branches = 0;
    uint64_t noted_targets = 0;
    uint64_t undefined_instructions = 0;
    uint64_t jump_tables_emitted = 0, jump_table_cases = 0, jump_table_sites = 0;
    uint64_t jump_tables_rejected_unbounded = 0, jump_tables_rejected_bounded = 0,
             jump_tables_overlapping = 0;
    uint64_t user_seeds = 0, code_copy_seeds = 0;
    uint64_t seeded_only = 0, discovered_only = 0, seeded_and_discovered = 0;
    uint64_t excluded = 0;
    uint64_t literal_candidates = 0, literal_seeds = 0;
    uint64_t pointer_table_seeds_with_prologue = 0, pointer_tables_accepted = 0,
             pointer_table_seeds_without_prologue = 0;
    uint64_t resume_points = 0, functions_with_resume_points = 0;
  };

  FunctionFinder(const uint8_t* image, uint64_t length, uint32_t base);
  ~FunctionFinder();
  FunctionFinder(const FunctionFinder&) = delete;
  FunctionFinder& operator=(const FunctionFinder&) = delete;

  void add_seed(const FunctionSeed& seed);
  void add_data_range(uint32_t lo, uint32_t hi, const std::string& why);
  void add_code_copy(uint32_t ram, uint32_t rom, uint32_t len, const std::string& why);
  void add_exclude(uint32_t entry, const std::string& why);

  bool map_addr_to_source(uint32_t addr, uint32_t* out) const;
  bool can_read_at(uint32_t addr, uint32_t n) const;
  bool addr_in_data_range(uint32_t addr) const;
  const DataRange* find_data_range(uint32_t addr) const;
  void record_collision(uint32_t addr, uint32_t function_entry, const std::string& function_name,
                        const std::string& what);
  uint32_t read_u32(uint32_t addr) const;  // readability established by the caller
  uint16_t read_u16(uint32_t addr) const;
  uint32_t read_u32_public(uint32_t addr) const;  // 0 where not readable

  bool looks_like_code(uint32_t addr, CpuMode mode, bool strict) const;
  bool is_arm_func_prologue(uint32_t addr) const;
  bool is_thumb_func_prologue(uint32_t addr) const;
  void harvest_aot_pointer_table(uint32_t table);
  std::vector<FunctionSeed> collect_code_copy_seeds() const;

  void discover_one(uint32_t addr, CpuMode mode, const std::string& name, uint32_t source,
                    bool speculative);
  void run(uint64_t max_functions);

  // State, in this order.
  const uint8_t* image;
  uint64_t length;
  uint32_t base;
  std::vector<FunctionSeed> seeds;
  std::vector<Function> functions;
  // Maps a function key to its index in functions; the entry is made before the scan, which also
  // blocks a second discovery.
  std::unordered_map<uint64_t, size_t> discovered;
  std::unordered_set<uint64_t> hooks;
  std::vector<AutoJumpTable> jump_tables;
  // Table bases already judged, rejected ones included, so that a second site does not judge them
  // again.
  std::unordered_set<uint32_t> examined_tables;
  // Filled by a conditional branch after a compare and read when the branch target is discovered;
  // keyed by address without mode.
  std::unordered_map<uint32_t, SeedBound> seed_bounds;
  Stats stats;
  std::vector<DataRange> data_ranges;
  std::vector<CodeCopyRange> code_copies;
  std::vector<DataRangeCollision> collisions;
  std::set<uint32_t> excludes;
  std::map<uint32_t, std::string> exclude_reasons;
  // Also receives jump-table cases, even those in the same mode as the function.
  std::vector<FunctionSeed> cross_mode_seeds;
  std::vector<FunctionSeed> literal_seed_list;
  std::vector<FunctionSeed> pointer_table_seeds;
  std::unordered_set<uint32_t> examined_pointer_tables;
  std::unordered_set<uint64_t> pointer_table_keys;

  // Gates offer_literal alone; the pointer-table harvest depends on the code window instead.
  bool literal_seeds = true;
  bool all_boundaries_resume = false;
  // Window for pointer-table targets, code_hi exclusive; equal values turn the harvest off.
  uint32_t code_lo = 0;
  uint32_t code_hi = 0;

  // Set by discover_one for the function being scanned and read by record_collision.
  bool speculative = false;
  bool collision_seen = false;

 private:
  // The first compare must come first, as m - base would wrap for an address below the image.
  bool in_image(uint32_t m) const { return m >= base && uint64_t(m - base) < length; }
  uint32_t map_or_self(uint32_t addr) const;
  bool decode_run_ok(uint32_t addr, CpuMode mode, bool strict) const;
  bool entry_test(uint32_t addr, CpuMode mode, bool strict) const;
  void offer_literal(uint32_t value);
};

}  // namespace korvane
