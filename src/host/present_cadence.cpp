/*
 * Records how long each present blocked and how far apart presents started, then reports it as a
 * one-line summary or a CSV file. `record_present` turns raw counter values into microseconds with
 * the frequency given to `enable`, so `enable` has to come first for real times. Records go into a
 * fixed-size ring that overwrites the oldest, while `written_` keeps counting and gives each
 * record its absolute number. The summary looks at the latest stretch; the CSV covers what the
 * ring still holds.
 */
#include "host/present_cadence.h"

#include <algorithm>
#include <array>
#include <cinttypes>

namespace korvane {

namespace {

// Works in floating point so that ticks times a million cannot overflow 64 bits, and caps the
// result before the cast. At 10,000,000 ticks a second, 166,667 ticks give 16666 us, the fraction
// cut off. A zero frequency gives 0.
uint32_t saturated_us(uint64_t ticks, uint64_t frequency) {
  if (frequency == 0) return 0;
  const long double us = static_cast<long double>(ticks) * 1000000.0L / static_cast<long double>(frequency);
  return us >= 4294967295.0L ? 4294967295u : static_cast<uint32_t>(us);
}

}  // namespace

void CadenceRing::enable(uint64_t frequency, std::string dump_path) {
  // Enabling again keeps the records already taken; only the frequency and path are replaced.
  if (records_.empty()) records_.assign(kCapacity, CadenceRecord{});
  frequency_ = frequency;
  dump_path_ = std::move(dump_path);
  enabled_ = true;
}

void CadenceRing::append(const CadenceRecord& record) {
  if (records_.empty()) records_.assign(kCapacity, CadenceRecord{});
  records_[written_ % kCapacity] = record;
  ++written_;
}

// `i` counts from the oldest kept record and must be below `kept()`; beyond that the modulo would
// quietly return some other slot.
const CadenceRecord& CadenceRing::kept_at(uint64_t i) const {
  return records_[(first_kept_index() + i) % kCapacity];
}

bool CadenceRing::record_present(uint64_t start, uint64_t end, uint64_t dwm_refresh, bool fullscreen) {
  CadenceRecord r;
  r.counter = start;
  r.dwm_refresh = dwm_refresh;
  r.block_us = saturated_us(end >= start ? end - start : 0, frequency_);
  // Measured from start to start, so it includes the time the previous present blocked. Zero
  // stands for no gap, as on the first present, and the summary leaves such records out.
  r.gap_us = written_ == 0 ? 0 : saturated_us(start >= previous_start_ ? start - previous_start_ : 0, frequency_);
  r.fullscreen = fullscreen;
  previous_start_ = start;
  append(r);
  // Tested after the append, so it is true on the present that completes each group of
  // `kSummaryEvery`, when a full window is there to summarise.
  return written_ % kSummaryEvery == 0;
}

std::string cadence_summary(const CadenceRing& ring, double dwm_hz) {
  const uint64_t n = ring.count();
  const size_t m = static_cast<size_t>(std::min<uint64_t>(n, CadenceRing::kSummaryEvery));
  std::array<uint32_t, CadenceRing::kSummaryEvery> blocks{};
  std::array<uint32_t, CadenceRing::kSummaryEvery> gaps{};
  size_t gap_count = 0;
  uint64_t gap_sum = 0;
  uint32_t block_max = 0;
  int rdel[6] = {};
  int na = 0;
  int fullscreen = 0;
  const uint64_t kept = ring.kept();
  const CadenceRecord* previous = nullptr;
  for (size_t i = 0; i < m; ++i) {
    // Walks the newest `m` records, oldest first. The ring must hold at least `kSummaryEvery`
    // records, or `kept - m` would wrap below zero.
    const CadenceRecord& r = ring.kept_at(kept - m + i);
    blocks[i] = r.block_us;
    block_max = std::max(block_max, r.block_us);
    if (r.gap_us != 0) {
      gaps[gap_count++] = r.gap_us;
      gap_sum += r.gap_us;
    }
    if (r.fullscreen) ++fullscreen;
    if (r.dwm_refresh == 0) {
      // A refresh count of zero means not available. It also hides the step of the following
      // record, which has nothing to be compared with.
      ++na;
    } else if (previous != nullptr && previous->dwm_refresh != 0) {
      const uint64_t d = r.dwm_refresh >= previous->dwm_refresh ? r.dwm_refresh - previous->dwm_refresh : 0;
      // Bucket 1 is one refresh per present, 0 is two presents within the same refresh, and 5
      // collects the larger steps.
      ++rdel[std::min<uint64_t>(d, 5)];
    }
    previous = &r;
  }
  std::sort(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(m));
  std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gap_count));
  // With 100 records these are the sorted entries 50 and 95; the factor below one keeps the index
  // inside the window.
  const uint32_t p50 = m ? blocks[m / 2] : 0;
  const uint32_t p95 = m ? blocks[static_cast<size_t>(0.95 * static_cast<double>(m))] : 0;
  const uint32_t gap_p50 = gap_count ? gaps[gap_count / 2] : 0;
  // The average rate over the gaps: 60 gaps adding up to 1,000,000 us give 60.00.
  const double fps = gap_sum ? static_cast<double>(gap_count) * 1000000.0 / static_cast<double>(gap_sum) : 0.0;
  char line[320];
  std::snprintf(line, sizeof line,
                "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                static_cast<unsigned long long>(n), fps, p50, p95, block_max, gap_p50, rdel[0], rdel[1], rdel[2],
                rdel[3], rdel[4], rdel[5], na, dwm_hz, fullscreen, static_cast<int>(m));
  return line;
}

void write_cadence_csv(const CadenceRing& ring, std::FILE* out) {
  std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", out);
  const uint64_t kept = ring.kept();
  // An empty ring gives a file with the header alone; there is no first record to take the time
  // origin from.
  if (kept == 0) return;
  const uint64_t origin = ring.kept_at(0).counter;
  const double frequency = static_cast<double>(ring.frequency());
  uint64_t last_refresh = 0;
  for (uint64_t i = 0; i < kept; ++i) {
    const CadenceRecord& r = ring.kept_at(i);
    const double t_ms =
        frequency > 0 ? static_cast<double>(r.counter - origin) * 1000.0 / frequency : 0.0;
    // -1 marks a row without a known step. Unlike the summary, this compares with the last nonzero
    // count, however far back: refreshes 100, 0, 103 give -1, -1, 3.
    long long rdelta = -1;
    if (r.dwm_refresh != 0) {
      if (last_refresh != 0) rdelta = static_cast<long long>(r.dwm_refresh - last_refresh);
      last_refresh = r.dwm_refresh;
    }
    std::fprintf(out, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(ring.first_kept_index() + i),
                 t_ms, r.gap_us, r.block_us, static_cast<unsigned long long>(r.dwm_refresh), rdelta,
                 r.fullscreen ? 1u : 0u);
  }
}

void dump_cadence(const CadenceRing& ring) {
  // Opening with "w" replaces an earlier dump at that path.
  std::FILE* out = std::fopen(ring.dump_path().c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "[present-cadence] cannot write %s\n", ring.dump_path().c_str());
    return;
  }
  write_cadence_csv(ring, out);
  std::fclose(out);
  std::fprintf(stderr, "[present-cadence] dumped %llu presents -> %s\n",
               static_cast<unsigned long long>(ring.kept()), ring.dump_path().c_str());
}

}  // namespace korvane
