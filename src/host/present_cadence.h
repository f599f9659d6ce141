// Present-cadence measurement: one record per present in a ring of 16384,
// a summary line every 360 records and a CSV written when the window closes.
// This platform has no compositor timing query: every DWM refresh count is 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane {

struct CadenceRecord {
  uint64_t counter = 0;      // performance counter just before the present
  uint64_t dwm_refresh = 0;  // compositor refresh count, 0 = unavailable
  uint32_t block_us = 0;     // time spent presenting, saturated
  uint32_t gap_us = 0;       // since the previous present's start; 0 for the first
  bool fullscreen = false;
};

class CadenceRing {
 public:
  static constexpr uint64_t kCapacity = 16384;
  static constexpr uint64_t kSummaryEvery = 360;

  // Sizes the ring (once) and turns recording on.
  void enable(uint64_t frequency, std::string dump_path);
  bool enabled() const { return enabled_; }
  uint64_t frequency() const { return frequency_; }
  const std::string& dump_path() const { return dump_path_; }

  // Times one present: `start` and `end` are performance-counter readings
  // around it. Returns true when a summary is due (every 360th record).
  bool record_present(uint64_t start, uint64_t end, uint64_t dwm_refresh, bool fullscreen);

  void append(const CadenceRecord& record);
  uint64_t count() const { return written_; }
  // Kept records: the last min(count, capacity); index 0 is the oldest.
  uint64_t kept() const { return written_ < kCapacity ? written_ : kCapacity; }
  const CadenceRecord& kept_at(uint64_t i) const;
  uint64_t first_kept_index() const { return written_ - kept(); }

 private:
  std::vector<CadenceRecord> records_;
  uint64_t written_ = 0;
  uint64_t frequency_ = 0;
  uint64_t previous_start_ = 0;
  bool enabled_ = false;
  std::string dump_path_;
};

// The "[present-cadence] n=..." line (with its line feed) over the last
// min(count, 360) records; `dwm_hz` is the compositor rate (0 when unknown).
std::string cadence_summary(const CadenceRing& ring, double dwm_hz);

// The CSV body, header first, oldest kept record first.
void write_cadence_csv(const CadenceRing& ring, std::FILE* out);

// Writes the CSV to the ring's dump path and reports it on standard error.
void dump_cadence(const CadenceRing& ring);

}  // namespace korvane
