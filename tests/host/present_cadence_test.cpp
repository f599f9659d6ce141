/*
 * Feeds hand-made present timings into a CadenceRing and checks the three ways they come out: the
 * kept records, the one-line summary and the CSV text. Each test calls enable() first, as its
 * ticks per second turn counter values into times. record_present() works out block and gap from
 * two counter readings, while append() takes a finished record, so the statistics can be checked
 * on exact numbers.
 */
#include "host/present_cadence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvane {
namespace {

std::string csv_of(const CadenceRing& ring) {
  char* buffer = nullptr;
  size_t size = 0;
  // The stream's buffer and size are only settled by a flush or close, so it is closed before the
  // text is copied; the buffer is then the caller's to free.
  std::FILE* f = open_memstream(&buffer, &size);
  write_cadence_csv(ring, f);
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(PresentCadence, RecordsTimeEachPresentAndItsGap) {
  CadenceRing ring;
  ring.enable(1000000, "unused.csv");  // one tick = 1 us
  EXPECT_FALSE(ring.record_present(1000, 1250, 0, false));
  // Block is end minus start, 17700 - 17667 = 33. The gap runs from start to start, 17667 - 1000 =
  // 16667, and is 0 for the first present.
  EXPECT_FALSE(ring.record_present(17667, 17700, 0, true));
  ASSERT_EQ(ring.count(), 2u);
  EXPECT_EQ(ring.kept_at(0).block_us, 250u);
  EXPECT_EQ(ring.kept_at(0).gap_us, 0u);
  EXPECT_EQ(ring.kept_at(1).block_us, 33u);
  EXPECT_EQ(ring.kept_at(1).gap_us, 16667u);
  EXPECT_TRUE(ring.kept_at(1).fullscreen);
}

TEST(PresentCadence, SummaryOverTheLast360Records) {
  CadenceRing ring;
  ring.enable(1000000, "unused.csv");
  // 400 records: block i % 100, gap 16000 except the first; every 4th in
  // fullscreen. The summary reads only the last 360 (indices 40..399).
  for (uint32_t i = 0; i < 400; ++i) {
    CadenceRecord r;
    r.counter = i * 16000ull;
    r.block_us = i % 100;
    r.gap_us = i == 0 ? 0 : 16000;
    r.fullscreen = i % 4 == 0;
    ring.append(r);
  }
  // Among the last 360 records blocks 0..39 occur three times and 40..99 four times, so sorted
  // position 180 holds 40 + (180 - 120) / 4 = 55.
  EXPECT_EQ(cadence_summary(ring, 0.0),
            "[present-cadence] n=400 fps=62.50 block_us p50=55 p95=95 max=99 gap_us p50=16000 "
            "rdel{0:0 1:0 2:0 3:0 4:0 5+:0 na:360} dwm_hz=0.00 fs=90/360\n");
}

TEST(PresentCadence, SummaryCountsRefreshStepsWhenTheyExist) {
  CadenceRing ring;
  ring.enable(1000, "unused.csv");
  // The steps are +1, +2, 0 and, from 20 to 30, +10. The zero is the single na; 10 and 20 follow
  // no usable count and land in no bucket.
  const uint64_t refresh[] = {10, 11, 13, 13, 0, 20, 30};
  for (uint64_t r : refresh) ring.append(CadenceRecord{0, r, 5, 0, false});
  EXPECT_EQ(cadence_summary(ring, 59.94),
            "[present-cadence] n=7 fps=0.00 block_us p50=5 p95=5 max=5 gap_us p50=0 "
            "rdel{0:1 1:1 2:1 3:0 4:0 5+:1 na:1} dwm_hz=59.94 fs=0/7\n");
}

TEST(PresentCadence, CsvListsTheKeptRecordsOldestFirst) {
  CadenceRing ring;
  ring.enable(1000, "unused.csv");  // one tick = 1 ms
  ring.append(CadenceRecord{5000, 0, 120, 0, false});
  ring.append(CadenceRecord{5017, 0, 90, 16667, true});
  ring.append(CadenceRecord{5033, 0, 4294967295u, 16000, false});
  EXPECT_EQ(csv_of(ring),
            "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n"
            "0,0.000,0,120,0,-1,0\n"
            "1,17.000,16667,90,0,-1,1\n"
            "2,33.000,16000,4294967295,0,-1,0\n");
}

TEST(PresentCadence, CsvRefreshDeltasAndTheRingWrap) {
  CadenceRing ring;
  ring.enable(1000, "unused.csv");
  for (uint64_t i = 0; i < CadenceRing::kCapacity + 2; ++i) {
    ring.append(CadenceRecord{i, i < CadenceRing::kCapacity ? 0 : 100 + i, 0, 0, false});
  }
  EXPECT_EQ(ring.kept(), CadenceRing::kCapacity);
  EXPECT_EQ(ring.first_kept_index(), 2u);
  const std::string csv = csv_of(ring);
  EXPECT_EQ(csv.rfind("idx,", 0), 0u);
  EXPECT_NE(csv.find("\n2,0.000,0,0,0,-1,0\n"), std::string::npos);
  // The first record with a count has no earlier one: -1; the next is +1.
  EXPECT_NE(csv.find("\n16384,16382.000,0,0,16484,-1,0\n16385,16383.000,0,0,16485,1,0\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane
