// The instruction fingerprint ring and the IRQ and SWI logs, with the files
// the run driver and the hang dump write from them. Each store is allocated
// zero-filled on first use; an allocation failure leaves it empty.
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

// Records instruction fingerprints, interrupts and software interrupts in three separate rings and
// writes them to files. Each recorder obtains its ring's memory on first use, takes the next slot
// and stamps it with the current cycle count; the save and query functions read back from the
// oldest record to the newest. Saving goes through one helper that replaces the target file only
// after a complete write, and the save functions return the number of records written, or 0 when
// there was nothing to write or the write failed.
static_assert(std::endian::native == std::endian::little, "the fingerprint file is written as records lie in memory");

namespace {

// A fixed-size ring of records with a wrapping write index and a count that
// saturates at the size.
template <typename Record, uint32_t kSize>
struct Ring {
  Record* records = nullptr;
  uint32_t write = 0;
  uint32_t count = 0;

  bool allocate() {
    // Allocation waits for the first record because the fingerprint ring alone takes 8388608
    // records of 80 bytes, 640 MiB. The memory is kept for the rest of the process, and a failed
    // attempt is tried again at the next call.
    if (records == nullptr) records = static_cast<Record*>(std::calloc(kSize, sizeof(Record)));
    return records != nullptr;
  }
  // Needs a successful allocate first. The slot is counted before the caller fills it, and once
  // the ring is full it still holds the oldest record, so callers must set each field.
  Record& next() {
    Record& r = records[write];
    write = (write + 1) % kSize;
    if (count < kSize) ++count;
    return r;
  }
  // The i-th of the newest m records, oldest first.
  const Record& recent(uint32_t m, uint32_t i) const { return records[(write + kSize - m + i) % kSize]; }
};

Ring<RuntimeFingerprint, kFingerprintRingSize> s_fp;
Ring<RuntimeIrqLogEntry, kIrqLogSize> s_irq;
Ring<RuntimeSwiLogEntry, kSwiLogSize> s_swi;
// Keeps the log from retrying a failed allocation at each software interrupt; nothing here clears
// it.
bool s_swi_log_off_after_failure = false;

// Writes through a ".tmp" sibling renamed over the target once complete, so
// a failed write never leaves a truncated file under the real name.
template <typename WriteBody>
bool write_file_replacing(const char* path, WriteBody write_body) {
  std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = write_body(f);
  // The calls stand to the left of && so that they run even after an earlier failure: the file
  // must be closed in either case, and buffered data may fail to reach the disk only at the flush
  // or the close.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// The environment is read once, at the first call, while the failure flag is checked each time.
bool swi_log_on() {
  static const bool on = korvane::env::is_set("KORVANE_SWI_LOG");
  return on && !s_swi_log_off_after_failure;
}

}  // namespace

extern "C" {

void runtime_insn_fp(void) {
  if (!s_fp.allocate()) {
    // Switching the trace flag off stops callers that test it from trying the large allocation
    // again at the next instruction.
    g_runtime_insn_trace = 0;
    return;
  }
  RuntimeFingerprint& r = s_fp.next();
  r.cycle = g_runtime_cycles;
  r.pc = g_cpu.R[15];
  r.cpsr = g_cpu.cpsr;
  std::memcpy(r.r, g_cpu.R, sizeof r.r);
}

// Keeps the memory and the old records; the count of 0 alone hides them from the readers.
void runtime_fp_reset(void) {
  s_fp.write = 0;
  s_fp.count = 0;
}

uint32_t runtime_fp_count(void) { return s_fp.count; }

uint32_t runtime_fp_save_file(const char* path) {
  if (path == nullptr || s_fp.records == nullptr || s_fp.count == 0) return 0;
  const uint32_t count = s_fp.count;
  bool ok = write_file_replacing(path, [&](std::FILE* f) {
    // The 16-byte header is the tag, the record size at offset 4 and the record count as 64 bits
    // at offset 8. Copying the fields with memcpy avoids alignment trouble, and the little-endian
    // assertion fixes their byte order.
    uint8_t header[16];
    std::memcpy(header, "GFP1", 4);
    uint32_t record_size = sizeof(RuntimeFingerprint);
    uint64_t records = count;
    std::memcpy(header + 4, &record_size, 4);
    std::memcpy(header + 8, &records, 8);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return false;
    // Oldest first: the part after the write index, then the part before it.
    uint32_t first = (s_fp.write + kFingerprintRingSize - count) % kFingerprintRingSize;
    // A full ring with write at 5 has first at 5, so head is 8388603 records and tail the 5 at the
    // start. A ring that has not wrapped has first at 0 and no tail.
    uint32_t head = count < kFingerprintRingSize - first ? count : kFingerprintRingSize - first;
    if (std::fwrite(s_fp.records + first, sizeof(RuntimeFingerprint), head, f) != head) return false;
    uint32_t tail = count - head;
    return tail == 0 || std::fwrite(s_fp.records, sizeof(RuntimeFingerprint), tail, f) == tail;
  });
  return ok ? count : 0;
}

uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t n) {
  if (path == nullptr || s_fp.records == nullptr || s_fp.count == 0) return 0;
  // A request for 0 records, or for more than are held, saves them all.
  const uint32_t m = (n >= 1 && n <= s_fp.count) ? n : s_fp.count;
  bool ok = write_file_replacing(path, [&](std::FILE* f) {
    std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f);
    for (uint32_t i = 0; i < m; ++i) {
      const RuntimeFingerprint& r = s_fp.recent(m, i);
      std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycle), r.pc, r.cpsr);
      for (uint32_t reg : r.r) std::fprintf(f, ",0x%08X", reg);
      std::fputc('\n', f);
    }
    // The results of the single prints are not checked; the stream's error flag stays set after a
    // failure, so one test at the end covers them. The other CSV writers rely on the same.
    return std::ferror(f) == 0;
  });
  return ok ? m : 0;
}

// Scans from the oldest record and stops at max matches, so with more matches than room the newest
// are left out. The out array receives cycle stamps and needs space for max of them.
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out) {
  if (out == nullptr || max == 0 || s_fp.count == 0) return 0;
  uint32_t found = 0;
  for (uint32_t i = 0; i < s_fp.count && found < max; ++i) {
    const RuntimeFingerprint& r = s_fp.recent(s_fp.count, i);
    if (r.pc == pc) out[found++] = r.cycle;
  }
  return found;
}

uint32_t runtime_irq_log_record(uint32_t source, uint32_t return_pc, uint32_t cpsr) {
  if (!s_irq.allocate()) return 0;
  RuntimeIrqLogEntry& r = s_irq.next();
  r.cycle = g_runtime_cycles;
  r.source = source;
  r.return_pc = return_pc;
  r.cpsr = cpsr;
  r.from_halt = g_runtime_irq_from_halt;
  // The count saturates at 131072, so after that the result no longer tells one record from the
  // next; 0 means that nothing was recorded.
  return s_irq.count;
}

uint32_t runtime_irq_log_count(void) { return s_irq.count; }

uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t max) {
  if (out == nullptr || max == 0 || s_irq.count == 0) return 0;
  uint32_t m = max < s_irq.count ? max : s_irq.count;
  for (uint32_t i = 0; i < m; ++i) out[i] = s_irq.recent(m, i);
  return m;
}

uint32_t runtime_irq_log_save_file(const char* path) {
  if (path == nullptr || s_irq.records == nullptr || s_irq.count == 0) return 0;
  const uint32_t m = s_irq.count;
  bool ok = write_file_replacing(path, [&](std::FILE* f) {
    std::fputs("seq,cycles,src,ret,cpsr,from_halt\n", f);
    // The seq column is the position within the saved records, starting at 0, not a running
    // number: after a wrap, row 0 is the oldest interrupt still held.
    for (uint32_t i = 0; i < m; ++i) {
      const RuntimeIrqLogEntry& r = s_irq.recent(m, i);
      std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i, static_cast<unsigned long long>(r.cycle), r.source,
                   r.return_pc, r.cpsr, r.from_halt);
    }
    return std::ferror(f) == 0;
  });
  return ok ? m : 0;
}

void runtime_swi_log_record(uint32_t imm, uint32_t return_pc, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t lr,
                            uint32_t wait_flags) {
  // Checked before the allocation, so a run without the switch never takes memory for this log.
  if (!swi_log_on()) return;
  if (!s_swi.allocate()) {
    s_swi_log_off_after_failure = true;
    return;
  }
  RuntimeSwiLogEntry& r = s_swi.next();
  r.cycle = g_runtime_cycles;
  r.imm = imm;
  r.return_pc = return_pc;
  r.r0 = r0;
  r.r1 = r1;
  r.r2 = r2;
  r.lr = lr;
  r.wait_flags = wait_flags;
}

uint32_t runtime_swi_log_save_file(const char* path) {
  if (path == nullptr || s_swi.records == nullptr || s_swi.count == 0) return 0;
  const uint32_t m = s_swi.count;
  bool ok = write_file_replacing(path, [&](std::FILE* f) {
    std::fputs("seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n", f);
    for (uint32_t i = 0; i < m; ++i) {
      const RuntimeSwiLogEntry& r = s_swi.recent(m, i);
      std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                   static_cast<unsigned long long>(r.cycle), r.imm, r.return_pc, r.r0, r.r1, r.r2, r.lr,
                   r.wait_flags);
    }
    return std::ferror(f) == 0;
  });
  return ok ? m : 0;
}

}  // extern "C"
