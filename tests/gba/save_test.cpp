/*
 * Exercises GbaSave by driving SRAM, Flash and EEPROM accesses and comparing the results with
 * exact bytes, flags and write counts. Small helpers turn a kind of save memory into the matching
 * configure, load and export calls, so one loop can cover six capacities. Others spell out the
 * Flash command sequences and the EEPROM bit frames that tests build on. The snapshot tests
 * serialize a configured save, alter or cut the bytes at offsets taken from a layout table, and
 * feed them to a save that must be configured first. A refused body must leave that save byte for
 * byte as it was.
 */
#include "gba/save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "snapshot_cuts.h"

namespace {

using gba::GbaSave;
using korvane::debug::SnapshotReader;
using korvane::debug::SnapshotWriter;

// Serializes the save into a new writer and returns the bytes. Tests compare two saves through
// these bytes, which also covers protocol state that has no getter in use here, such as buffered
// EEPROM bits.
std::vector<uint8_t> body_of(const GbaSave& save) {
  SnapshotWriter w;
  save.serialize(w);
  return w.take();
}

// Fills n bytes with i * 37 + seed, cut to 8 bits. As 37 is odd, 256 neighbouring bytes all
// differ, so a shifted copy of less than 256 bytes shows up. Two seeds give images that differ at
// every index: seeds 1 and 200 are always 199 apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + seed);
  return v;
}

// --- SRAM -------------------------------------------------------------------

TEST(SaveSram, ConfigureSizes) {
  const struct {
    // Only 32768 and 65536 are taken as asked; 0 and 131072 stand for unsupported sizes and fall
    // back to 32768.
    size_t asked;
    size_t got;
  } cases[] = {{32768, 32768}, {65536, 65536}, {0, 32768}, {131072, 32768}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_sram(c.asked);
    EXPECT_EQ(s.capacity(), c.got) << c.asked;
    // Compares the whole array, so a wrong length fails as well as a byte that does not start
    // erased.
    EXPECT_EQ(s.sram_bytes(), std::vector<uint8_t>(c.got, 0xFF)) << c.asked;
    EXPECT_EQ(s.save_type(), gba::SaveType::Sram);
  }
}

TEST(SaveSram, OffsetsWrapAtTheSize) {
  GbaSave s;
  s.configure_sram(32768);
  // 0x8000 is one past the last offset of a 32768-byte store, so it lands on 0. 0x18000 is three
  // times the size and reads the same byte.
  s.sram_write(0x8000, 0x5A);
  EXPECT_EQ(s.sram_read(0), 0x5A);
  EXPECT_EQ(s.sram_read(0x18000), 0x5A);

  GbaSave big;
  big.configure_sram(65536);
  big.sram_write(0x8000, 0x11);
  // With 65536 bytes, 0x8000 is a cell of its own. Offset 0 must stay erased, or the wrap would be
  // using the smaller size.
  EXPECT_EQ(big.sram_read(0), 0xFF);
  EXPECT_EQ(big.sram_read(0x8000), 0x11);
}

TEST(SaveSram, OnlyRealChangesMarkDirty) {
  GbaSave s;
  s.configure_sram(32768);
  s.sram_write(10, 0xFF);  // already erased
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.write_generation(), 0u);
  s.sram_write(10, 0x42);
  EXPECT_TRUE(s.dirty());
  EXPECT_EQ(s.write_generation(), 1u);
  // Clearing the flag must leave the generation alone: it still reads 1 below, so it counts
  // changes over the life of the save and not since the last clear.
  s.clear_dirty();
  s.sram_write(10, 0x42);
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.write_generation(), 1u);
}

TEST(SaveSram, UnconfiguredReadsErasedAndIgnoresWrites) {
  GbaSave s;
  // No configure call comes first, so there is no array to index; the write has to be dropped
  // before any offset is used.
  s.sram_write(0, 1);
  EXPECT_EQ(s.sram_read(0), 0xFF);
  EXPECT_TRUE(s.sram_bytes().empty());
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.save_type(), gba::SaveType::None);
}

// --- Battery image ----------------------------------------------------------

enum class Kind { Sram32, Sram64, Flash64, Flash128, Eeprom512, Eeprom8K };

// Ties a kind to the capacity passed to configure() and to the label used in failure traces. The
// size is also the expected length of the exported image.
struct KindCase {
  Kind kind;
  size_t size;
  const char* name;
};

const KindCase kKinds[] = {
    {Kind::Sram32, 32768, "sram32"},      {Kind::Sram64, 65536, "sram64"},     {Kind::Flash64, 65536, "flash64"},
    {Kind::Flash128, 131072, "flash128"}, {Kind::Eeprom512, 512, "eeprom512"}, {Kind::Eeprom8K, 8192, "eeprom8k"},
};

// Has to run before load(): a save refuses an image for a kind that is not configured.
void configure(GbaSave& s, const KindCase& k) {
  switch (k.kind) {
    case Kind::Sram32:
    case Kind::Sram64:
      s.configure_sram(k.size);
      break;
    case Kind::Flash64:
    case Kind::Flash128:
      s.configure_flash(k.size);
      break;
    case Kind::Eeprom512:
    case Kind::Eeprom8K:
      s.configure_eeprom(k.size);
      break;
  }
}

// Passes on the result of the loader for the kind. The EEPROM kinds share the default branch,
// which also gives the function a return on every path.
bool load(GbaSave& s, const KindCase& k, const uint8_t* data, size_t n) {
  switch (k.kind) {
    case Kind::Sram32:
    case Kind::Sram64:
      return s.load_sram_bytes(data, n);
    case Kind::Flash64:
    case Kind::Flash128:
      return s.load_flash_bytes(data, n);
    default:
      return s.load_eeprom_bytes(data, n);
  }
}

// Reads the image back through the getter that matches load(), so a round trip stays within one
// kind.
std::vector<uint8_t> exported(const GbaSave& s, const KindCase& k) {
  switch (k.kind) {
    case Kind::Sram32:
    case Kind::Sram64:
      return s.sram_bytes();
    case Kind::Flash64:
    case Kind::Flash128:
      return s.flash_bytes();
    default:
      return s.eeprom_bytes();
  }
}

TEST(SaveBatteryImage, ExportLoadRoundTripAndLengthRules) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    GbaSave s;
    configure(s, k);
    EXPECT_EQ(s.capacity(), k.size);

    const auto full = pattern(k.size, 3);
    ASSERT_TRUE(load(s, k, full.data(), full.size()));
    EXPECT_EQ(exported(s, k), full);
    // The second save is configured alike and gets the exported bytes, which shows that an export
    // is itself a valid image to load.
    GbaSave again;
    configure(again, k);
    const auto image = exported(s, k);
    ASSERT_TRUE(load(again, k, image.data(), image.size()));
    EXPECT_EQ(exported(again, k), full);

    // A short file fills the start; the rest reads erased.
    const auto part = pattern(100, 9);
    ASSERT_TRUE(load(s, k, part.data(), part.size()));
    // The store held the full pattern a moment ago, so the 0xFF tail shows that a load erases
    // first and does not just overlay the 100 new bytes.
    auto expect = std::vector<uint8_t>(k.size, 0xFF);
    std::copy(part.begin(), part.end(), expect.begin());
    EXPECT_EQ(exported(s, k), expect);
    EXPECT_FALSE(s.dirty());

    // Too long, or a null pointer with a length: refused, nothing changes.
    const auto too_long = pattern(k.size + 1, 1);
    EXPECT_FALSE(load(s, k, too_long.data(), too_long.size()));
    EXPECT_FALSE(load(s, k, nullptr, 4));
    EXPECT_EQ(exported(s, k), expect);
    // A null pointer is accepted when the length is 0. It counts as an empty file and leaves the
    // whole store erased, so success here still replaces the old contents.
    EXPECT_TRUE(load(s, k, nullptr, 0));
    EXPECT_EQ(exported(s, k), std::vector<uint8_t>(k.size, 0xFF));
  }
}

TEST(SaveBatteryImage, LoadOfAnUnconfiguredKindIsRefused) {
  GbaSave s;
  s.configure_sram(32768);
  const uint8_t b[4] = {1, 2, 3, 4};
  // Only SRAM is configured, so the other two loaders must refuse a valid pointer and length, and
  // must not create an array on the way.
  EXPECT_FALSE(s.load_flash_bytes(b, 4));
  EXPECT_FALSE(s.load_eeprom_bytes(b, 4));
  EXPECT_TRUE(s.flash_bytes().empty());
  EXPECT_TRUE(s.eeprom_bytes().empty());
}

// --- Flash ------------------------------------------------------------------

struct FlashStep {
  uint32_t offset;
  uint8_t value;
};

// Sends the steps in order. The chip keeps its command state between writes, so the result of one
// step depends on those before it.
void run(GbaSave& s, std::initializer_list<FlashStep> steps) {
  for (const auto& st : steps) s.flash_write(st.offset, st.value);
}

// Sends the two unlock writes and then the command at 0x5555. One unlock covers one command, so
// program() and select_bank() repeat it each time.
void unlock(GbaSave& s, uint8_t command) { run(s, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, command}}); }
// Command 0xA0 makes the next write a data write. The offset is within the selected bank: offset 5
// with bank 1 selected is image byte 0x10005.
void program(GbaSave& s, uint32_t offset, uint8_t value) {
  unlock(s, 0xA0);
  s.flash_write(offset, value);
}
// Command 0xB0 makes the next write at offset 0 choose the bank. The choice lasts, so later
// program() calls go to that bank until another one is selected.
void select_bank(GbaSave& s, uint8_t bank) {
  unlock(s, 0xB0);
  s.flash_write(0, bank);
}

TEST(SaveFlash, IdentifyGivesTheChipIdentity) {
  const struct {
    size_t size;
    uint8_t device;
    gba::SaveType type;
  } cases[] = {{65536, 0x1C, gba::SaveType::Flash64K}, {131072, 0x09, gba::SaveType::Flash128K}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_flash(c.size);
    EXPECT_EQ(s.save_type(), c.type);
    unlock(s, 0x90);
    EXPECT_TRUE(s.flash_id_mode());
    // In this mode reads at 0 and 1 give the identity instead of stored bytes, while offset 2
    // reads 0xFF.
    EXPECT_EQ(s.flash_read(0), 0xC2);
    EXPECT_EQ(s.flash_read(1), c.device);
    EXPECT_EQ(s.flash_read(0x10000), 0xC2);  // only the low 16 bits count
    EXPECT_EQ(s.flash_read(2), 0xFF);
    // 0xF0 leaves the mode without an unlock and at an offset that is not a command address.
    // Offset 0 then reads the erased cell again.
    s.flash_write(0x1234, 0xF0);
    EXPECT_FALSE(s.flash_id_mode());
    EXPECT_EQ(s.flash_read(0), 0xFF);
  }
}

TEST(SaveFlash, ProgramStoresAByteAndCountsOnlyChanges) {
  GbaSave s;
  s.configure_flash(65536);
  program(s, 0x0123, 0x0F);
  EXPECT_EQ(s.flash_read(0x0123), 0x0F);
  EXPECT_TRUE(s.dirty());
  EXPECT_EQ(s.write_generation(), 1u);
  s.clear_dirty();
  // Programming the value already stored runs the full command sequence but changes nothing, so
  // the dirty flag stays clear.
  program(s, 0x0123, 0x0F);
  EXPECT_FALSE(s.dirty());
  // 0xF0 while programming is data, not the exit command.
  program(s, 0x0124, 0xF0);
  EXPECT_EQ(s.flash_read(0x0124), 0xF0);
  // State 0 is idle. It shows that the data byte ended the program command and that the next write
  // starts a new sequence.
  EXPECT_EQ(s.flash_command_state(), 0);
  // Without the unlock a write is not stored.
  s.flash_write(0x0200, 0x00);
  EXPECT_EQ(s.flash_read(0x0200), 0xFF);
}

TEST(SaveFlash, EraseChipAndSector) {
  GbaSave s;
  s.configure_flash(131072);
  program(s, 0x0010, 1);
  program(s, 0x3FFF, 2);
  // Bytes written before this line go to bank 0 and those after it to bank 1. Offset 0x3FFF is
  // used in both, so an erase in the wrong bank would be noticed.
  select_bank(s, 1);
  program(s, 0x2FFF, 3);
  program(s, 0x3000, 4);
  program(s, 0x3FFF, 5);
  program(s, 0x4000, 6);

  // Sector erase in bank 1: 65536 + 0x3000 .. +4095 only.
  const uint64_t before = s.write_generation();
  // An erase takes two unlocks: 0x80 after the first, the kind of erase after the second. With
  // 0x30 the offset picks the sector, and 0x3ABC falls in the 4096 bytes from 0x3000.
  unlock(s, 0x80);
  run(s, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x3ABC, 0x30}});
  // The sector held two programmed bytes, yet the generation rises by one: an erase counts once,
  // not per byte.
  EXPECT_EQ(s.write_generation(), before + 1);
  const auto image = s.flash_bytes();
  EXPECT_EQ(image[0x10], 1);
  EXPECT_EQ(image[0x3FFF], 2);
  // The bytes on both sides of the sector, 0x12FFF and 0x14000, must survive, which pins its start
  // and its end.
  EXPECT_EQ(image[0x12FFF], 3);
  EXPECT_EQ(image[0x13000], 0xFF);
  EXPECT_EQ(image[0x13FFF], 0xFF);
  EXPECT_EQ(image[0x14000], 6);

  unlock(s, 0x80);
  // 0x10 at 0x5555 erases the whole chip. Bank 1 is still selected, so finding bank 0 erased too
  // shows that the bank does not limit it.
  run(s, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}});
  EXPECT_EQ(s.flash_bytes(), std::vector<uint8_t>(131072, 0xFF));
  EXPECT_EQ(s.write_generation(), before + 2);
  EXPECT_EQ(s.flash_command_state(), 0);
}

TEST(SaveFlash, BankSwitchDependsOnTheChip) {
  GbaSave small;
  small.configure_flash(65536);
  // One bank leaves nothing to switch to, so the bank stays 0. The program that follows must still
  // work, so the attempt may not leave the chip waiting for more input.
  select_bank(small, 1);
  EXPECT_EQ(small.flash_bank(), 0u);
  program(small, 5, 0x77);
  EXPECT_EQ(small.flash_bytes()[5], 0x77);

  GbaSave big;
  big.configure_flash(131072);
  select_bank(big, 3);  // masked to the bank count
  // 3 masked with 1, for two banks, gives bank 1.
  EXPECT_EQ(big.flash_bank(), 1u);
  program(big, 5, 0x77);
  EXPECT_EQ(big.flash_bytes()[0x10005], 0x77);
  EXPECT_EQ(big.flash_read(5), 0x77);
  select_bank(big, 0);
  EXPECT_EQ(big.flash_read(5), 0xFF);
}

TEST(SaveFlash, BrokenSequencesReturnToIdle) {
  // Each prefix reaches a state; the wrong step must drop back to state 0.
  const struct {
    const char* name;
    std::vector<FlashStep> prefix;
    FlashStep wrong;
  } cases[] = {
      {"state 1 wrong byte", {{0x5555, 0xAA}}, {0x2AAA, 0x54}},
      {"state 1 wrong offset", {{0x5555, 0xAA}}, {0x2AAB, 0x55}},
      {"state 2 wrong command", {{0x5555, 0xAA}, {0x2AAA, 0x55}}, {0x5555, 0x12}},
      {"state 2 wrong offset", {{0x5555, 0xAA}, {0x2AAA, 0x55}}, {0x5554, 0x80}},
      {"state 3", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}}, {0x5555, 0xAB}},
      {"state 4", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}}, {0x2AAA, 0x56}},
      {"state 5 chip erase off its offset",
       {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}},
       {0x1234, 0x10}},
      {"exit in state 3", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}}, {0x5555, 0xF0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GbaSave s;
    s.configure_flash(65536);
    program(s, 0x1000, 0x12);
    // Taken after the setup byte is programmed, so the check below shows that the wrong step
    // neither stored nor erased anything.
    const uint64_t gen = s.write_generation();
    for (const auto& st : c.prefix) s.flash_write(st.offset, st.value);
    // Guards the table itself: a prefix that never left idle would make the later check for state
    // 0 pass without testing anything.
    EXPECT_NE(s.flash_command_state(), 0);
    s.flash_write(c.wrong.offset, c.wrong.value);
    EXPECT_EQ(s.flash_command_state(), 0);
    EXPECT_EQ(s.write_generation(), gen);
    EXPECT_EQ(s.flash_read(0x1000), 0x12);
  }
}

TEST(SaveFlash, UnconfiguredReadsErased) {
  GbaSave s;
  // The full identify command goes to a save without Flash. Neither the identity bytes nor the
  // mode flag may appear.
  unlock(s, 0x90);
  EXPECT_EQ(s.flash_read(0), 0xFF);
  EXPECT_FALSE(s.flash_id_mode());
}

// --- EEPROM -----------------------------------------------------------------

void send_bits(GbaSave& s, uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) s.eeprom_write_bit(static_cast<uint16_t>((value >> i) & 1));
}

// Sends a write frame: request bits 10, the block number, 64 data bits and a closing 0. That is 73
// bits with 6 address bits and 81 with 14. The width must match the configured size, or the data
// bits would be taken as part of the address.
void eeprom_write_block(GbaSave& s, int address_bits, uint32_t block, uint64_t data) {
  send_bits(s, 2, 2);
  send_bits(s, block, address_bits);
  send_bits(s, data, 64);
  send_bits(s, 0, 1);
}

// Sends request bits 11, the block number and a closing 0. The answer is then read one bit at a
// time, as eeprom_answer() does.
void eeprom_request_read(GbaSave& s, int address_bits, uint32_t block) {
  send_bits(s, 3, 2);
  send_bits(s, block, address_bits);
  send_bits(s, 0, 1);
}

// Reads the 68-bit answer: 4 leading bits, then 64 data bits, highest first. The leading bits are
// summed into *leading_nonzero when a pointer is given, so 0 there means all four were 0.
uint64_t eeprom_answer(GbaSave& s, int* leading_nonzero = nullptr) {
  int nonzero = 0;
  for (int i = 0; i < 4; ++i) nonzero += s.eeprom_read_bit();
  if (leading_nonzero) *leading_nonzero = nonzero;
  uint64_t v = 0;
  for (int i = 0; i < 64; ++i) v = (v << 1) | s.eeprom_read_bit();
  return v;
}

TEST(SaveEeprom, ReadAndWriteFramingForBothSizes) {
  const struct {
    size_t size;
    int address_bits;
    // A block is 8 bytes, so 63 is the last one in 512 bytes and 1023 the last in 8192. They check
    // the upper edge of the store.
    uint32_t block;
  } cases[] = {{512, 6, 63}, {512, 6, 5}, {8192, 14, 1023}, {8192, 14, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    GbaSave s;
    s.configure_eeprom(c.size);
    const uint64_t data = 0x0123456789ABCDEFull;
    eeprom_write_block(s, c.address_bits, c.block, data);
    EXPECT_TRUE(s.dirty());
    // A write completes at once: no busy period.
    EXPECT_EQ(s.eeprom_read_bit(), 1);

    const auto image = s.eeprom_bytes();
    ASSERT_EQ(image.size(), c.size);
    // The first data bit sent is the top bit of the first byte, so the image holds the block from
    // its high byte down: 0x01 comes first and 0xEF last.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(image[c.block * 8 + i], static_cast<uint8_t>(data >> (56 - 8 * i)));

    eeprom_request_read(s, c.address_bits, c.block);
    int leading = -1;
    EXPECT_EQ(eeprom_answer(s, &leading), data);
    EXPECT_EQ(leading, 0);
    EXPECT_EQ(s.eeprom_read_bit(), 1);  // the 69th bit: ready again
  }
}

TEST(SaveEeprom, AddressesAreMaskedToTheSize) {
  GbaSave s;
  s.configure_eeprom(8192);
  eeprom_write_block(s, 14, 0x3FFF, 0x1111111111111111ull);  // block 1023 after the mask
  eeprom_request_read(s, 14, 1023);
  EXPECT_EQ(eeprom_answer(s), 0x1111111111111111ull);

  // 20 bytes: two whole blocks; block 3 folds onto block 1.
  GbaSave small;
  small.configure_eeprom(20);
  // Block 3 masked with 1 is block 1, which covers bytes 8 to 15. Bytes 16 to 19 do not form a
  // whole block and get no address.
  eeprom_write_block(small, 6, 3, 0x0102030405060708ull);
  EXPECT_EQ(small.eeprom_bytes()[8], 0x01);
  EXPECT_EQ(small.eeprom_bytes()[15], 0x08);

  // A store smaller than a block: bytes past it are neither written nor read.
  GbaSave tiny;
  tiny.configure_eeprom(4);
  eeprom_write_block(tiny, 6, 0, 0xAABBCCDDEEFF0011ull);
  EXPECT_EQ(tiny.eeprom_bytes(), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
  eeprom_request_read(tiny, 6, 0);
  // Only four bytes exist, so the lower half of the answer reads as 0, not as the 0xFF of erased
  // cells.
  EXPECT_EQ(eeprom_answer(tiny), 0xAABBCCDD00000000ull);
}

TEST(SaveEeprom, UnknownRequestsClearTheBuffer) {
  GbaSave s;
  s.configure_eeprom(512);
  send_bits(s, 0, 2);  // request 0: dropped at once
  // Had the two dropped bits stayed in the buffer, this request would be read two bits out of
  // step.
  eeprom_request_read(s, 6, 0);
  EXPECT_EQ(eeprom_answer(s), ~0ull);
  // An aborted request leaves the read state clear too.
  eeprom_request_read(s, 6, 0);
  send_bits(s, 1, 2);
  // A read still pending would give 0 here, the first of its leading bits. 1 is the ready level.
  EXPECT_EQ(s.eeprom_read_bit(), 1);
}

TEST(SaveEeprom, SameDataDoesNotMarkDirty) {
  GbaSave s;
  s.configure_eeprom(512);
  // An erased block is all ones, so writing all ones changes no byte.
  eeprom_write_block(s, 6, 2, ~0ull);
  EXPECT_FALSE(s.dirty());
  EXPECT_EQ(s.write_generation(), 0u);
  eeprom_write_block(s, 6, 2, 0xFFFFFFFFFFFFFF00ull);
  EXPECT_EQ(s.write_generation(), 1u);
}

TEST(SaveEeprom, UnconfiguredAnswersReady) {
  GbaSave s;
  eeprom_request_read(s, 14, 0);
  // A request that had been accepted would answer with a leading 0, so 1 means that none is
  // pending.
  EXPECT_EQ(s.eeprom_read_bit(), 1);
  EXPECT_TRUE(s.eeprom_bytes().empty());
}

// --- "SAV0" -----------------------------------------------------------------

// Field offsets of a body whose bit buffer holds L bits.
struct Sav0Layout {
  size_t l = 0;
  size_t f = 0;
  size_t eeprom_size() const { return 2; }
  size_t address_bits() const { return 10; }
  size_t address_mask() const { return 14; }
  size_t bit_length() const { return 8210; }
  size_t bits() const { return 8214; }
  size_t read_offset() const { return 8215 + l; }
  size_t read_bit() const { return 8219 + l; }
  size_t flash_on() const { return 8223 + l; }
  size_t flash_size() const { return 8224 + l; }
  size_t flash_banks() const { return 8232 + l; }
  size_t command_state() const { return 8238 + l; }
  size_t bank() const { return 8240 + l; }
  size_t flash_length() const { return 8241 + l; }
  size_t sram_on() const { return 8245 + l + f; }
  size_t sram_size() const { return 8246 + l + f; }
  size_t sram_length() const { return 8254 + l + f; }
};

// Overwrites four bytes in place, low byte first, as the body stores them. 8185 is 0x1FF9 and
// becomes F9 1F 00 00. The vector must already reach at + 4.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the low half first, which keeps the whole value little-endian.
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

TEST(SaveSnapshot, RoundTripsAreByteIdentical) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    GbaSave s;
    configure(s, k);
    const auto image = pattern(k.size, 5);
    ASSERT_TRUE(load(s, k, image.data(), image.size()));
    // Leave each kind in the middle of its protocol.
    if (k.kind == Kind::Flash128) {
      select_bank(s, 1);
      unlock(s, 0x90);
      run(s, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}});
    } else if (k.kind == Kind::Eeprom512 || k.kind == Kind::Eeprom8K) {
      // The address width follows the size. A read is taken 20 bits into its answer, then a write
      // is begun and left one address bit short on the 512-byte store and nine short on the larger
      // one.
      const int a = k.size == 512 ? 6 : 14;
      eeprom_request_read(s, a, 3);
      for (int i = 0; i < 20; ++i) s.eeprom_read_bit();
      send_bits(s, 2, 2);
      send_bits(s, 0x15, 5);
    } else {
      // The pattern holds 8 at index 7 (7 * 37 + 5 = 264), so writing 0 is a change and sets the
      // dirty flag. Flash64 also comes through here; without SRAM the write is ignored.
      s.sram_write(7, 0);
    }
    const auto body = body_of(s);

    GbaSave fresh;
    // The target needs the same kind and capacity before the load, since a snapshot for another
    // setup is refused.
    configure(fresh, k);
    SnapshotReader r(body);
    ASSERT_TRUE(fresh.deserialize(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(body_of(fresh), body);
  }
}

TEST(SaveSnapshot, RestoredProtocolStateContinues) {
  GbaSave s;
  s.configure_eeprom(512);
  eeprom_write_block(s, 6, 4, 0x8877665544332211ull);
  eeprom_request_read(s, 6, 4);
  // Uses up the four leading bits, so the snapshot is taken just before the first data bit and the
  // restored save must go straight on with the data.
  for (int i = 0; i < 4; ++i) s.eeprom_read_bit();
  const auto body = body_of(s);

  GbaSave t;
  t.configure_eeprom(512);
  SnapshotReader r(body);
  ASSERT_TRUE(t.deserialize(r));
  uint64_t v = 0;
  for (int i = 0; i < 64; ++i) v = (v << 1) | t.eeprom_read_bit();
  EXPECT_EQ(v, 0x8877665544332211ull);
  // The dirty flag travels in the body: the target wrote nothing itself.
  EXPECT_TRUE(t.dirty());
}

TEST(SaveSnapshot, ShortBodiesKeepTheMissingParts) {
  GbaSave src;
  src.configure_flash(65536);
  program(src, 0, 0x42);
  const auto full = body_of(src);
  // No bits are buffered and the Flash array holds 65536 bytes, which puts flash_on() at 8223 and
  // sram_on() at 73781.
  Sav0Layout at{0, 65536};

  // Ending right after the read bit: Flash stays as it was.
  GbaSave t;
  t.configure_flash(65536);
  program(t, 1, 0x99);
  std::vector<uint8_t> eeprom_only(full.begin(), full.begin() + static_cast<ptrdiff_t>(at.flash_on()));
  SnapshotReader r1(eeprom_only);
  ASSERT_TRUE(t.deserialize(r1));
  EXPECT_EQ(t.flash_read(1), 0x99);
  EXPECT_EQ(t.flash_read(0), 0xFF);

  // Ending right after the Flash array: SRAM would stay; Flash is taken.
  std::vector<uint8_t> no_sram(full.begin(), full.begin() + static_cast<ptrdiff_t>(at.sram_on()));
  SnapshotReader r2(no_sram);
  ASSERT_TRUE(t.deserialize(r2));
  EXPECT_EQ(t.flash_read(0), 0x42);
  // The 0x99 kept by the first load is gone: a body with the Flash part replaces the whole array
  // and does not merge into it.
  EXPECT_EQ(t.flash_read(1), 0xFF);
}

// One way to break a valid body. Values mostly sit just past a limit: read offset 8185 plus 8 is
// 8193, one beyond the 8K store, and read bit 68 follows the last position, 67. Others test the
// width of the arithmetic: 0xFFFFFFFC plus 8 wraps to 4 in 32 bits, and a size of 2^32 + 512 keeps
// only 512 in its low half.
struct BadBody {
  const char* name;
  // The text after "snapshot: SAV0 ", compared exactly. It therefore also fixes which check
  // answers first when a broken field violates several rules.
  const char* reason;
  Kind configured;
  // Edits the body in place. The layout must describe the body as it was before the edit.
  void (*spoil)(std::vector<uint8_t>&, const Sav0Layout&);
};

// Bodies are made by a save of the configured kind; the spoiler breaks one field.
const BadBody kBadBodies[] = {
    {"EEPROM size 0", "EEPROM size out of range", Kind::Eeprom512,
     [](auto& b, const auto& at) { put64(b, at.eeprom_size(), 0); }},
    {"EEPROM size 8193", "EEPROM size out of range", Kind::Eeprom8K,
     [](auto& b, const auto& at) { put64(b, at.eeprom_size(), 8193); }},
    {"EEPROM size past 32 bits", "EEPROM size out of range", Kind::Eeprom8K,
     [](auto& b, const auto& at) { put64(b, at.eeprom_size(), 0x100000000ull + 512); }},
    {"EEPROM address bits", "EEPROM address bits do not match its size", Kind::Eeprom512,
     [](auto& b, const auto& at) { put32(b, at.address_bits(), 14); }},
    {"EEPROM address mask", "EEPROM address mask does not match its size", Kind::Eeprom512,
     [](auto& b, const auto& at) { put32(b, at.address_mask(), 1023); }},
    {"EEPROM read offset", "EEPROM read offset out of range", Kind::Eeprom8K,
     [](auto& b, const auto& at) { put32(b, at.read_offset(), 8185); }},
    {"EEPROM read offset wraps", "EEPROM read offset out of range", Kind::Eeprom8K,
     [](auto& b, const auto& at) { put32(b, at.read_offset(), 0xFFFFFFFC); }},
    {"EEPROM read bit", "EEPROM read bit out of range", Kind::Eeprom512,
     [](auto& b, const auto& at) { put32(b, at.read_bit(), 68); }},
    {"EEPROM bit value", "EEPROM bit buffer holds a value other than 0 or 1", Kind::Eeprom512,
     [](auto& b, const auto& at) { b[at.bits()] = 2; }},
    {"EEPROM bit buffer of 73 bits on 6 address bits", "EEPROM bit buffer too long", Kind::Eeprom512,
     [](auto& b, const auto& at) {
       // Adds bits behind those already buffered until there are 73, the length of a whole write
       // frame. Inserting real bytes keeps the later fields in line, so only the length limit is
       // broken and not the end of the body.
       b.insert(b.begin() + static_cast<ptrdiff_t>(at.bits() + at.l), 73 - at.l, uint8_t{0});
       put32(b, at.bit_length(), 73);
     }},
    {"EEPROM bit buffer of 81 bits on 14 address bits", "EEPROM bit buffer too long", Kind::Eeprom8K,
     [](auto& b, const auto& at) {
       // The same for 14 address bits: 2 + 14 + 64 + 1 = 81. The added ones are valid bit values,
       // so the bit value check cannot be what refuses the body.
       b.insert(b.begin() + static_cast<ptrdiff_t>(at.bits() + at.l), 81 - at.l, uint8_t{1});
       put32(b, at.bit_length(), 81);
     }},
    {"EEPROM bit buffer longer than the body", "body truncated", Kind::Eeprom512,
     [](auto& b, const auto& at) { put32(b, at.bit_length(), 0xFFFFFFF0); }},
    {"Flash size", "Flash size invalid", Kind::Flash64,
     [](auto& b, const auto& at) { put64(b, at.flash_size(), 131072); }},
    {"Flash array length", "Flash size invalid", Kind::Flash64,
     [](auto& b, const auto& at) { put32(b, at.flash_length(), 65535); }},
    {"Flash array length past the body", "body truncated", Kind::Flash64,
     [](auto& b, const auto& at) { put32(b, at.flash_length(), 0xFFFFFFFF); }},
    {"Flash banks", "Flash bank count does not match its size", Kind::Flash128,
     [](auto& b, const auto& at) { put32(b, at.flash_banks(), 1); }},
    {"Flash bank", "Flash bank out of range", Kind::Flash128, [](auto& b, const auto& at) { b[at.bank()] = 2; }},
    {"Flash bank on one bank", "Flash bank out of range", Kind::Flash64,
     [](auto& b, const auto& at) { b[at.bank()] = 1; }},
    {"Flash command state", "Flash command state out of range", Kind::Flash64,
     [](auto& b, const auto& at) { b[at.command_state()] = 8; }},
    {"SRAM size", "SRAM size invalid", Kind::Sram32, [](auto& b, const auto& at) { put64(b, at.sram_size(), 65536); }},
    {"SRAM size 16K", "SRAM size invalid", Kind::Sram32,
     [](auto& b, const auto& at) { put64(b, at.sram_size(), 16384); }},
    {"SRAM array length", "SRAM size invalid", Kind::Sram32,
     [](auto& b, const auto& at) { put32(b, at.sram_length(), 32767); }},
    {"Flash switched on under SRAM", "holds Flash but Flash is not configured", Kind::Sram32,
     [](auto& b, const auto& at) { b[at.flash_on()] = 1; }},
    {"EEPROM switched on under Flash", "holds EEPROM but EEPROM is not configured", Kind::Flash64,
     [](auto& b, const auto&) { b[0] = 1; }},
    {"SRAM switched off", "lacks the configured SRAM", Kind::Sram32,
     [](auto& b, const auto& at) { b[at.sram_on()] = 0; }},
    {"EEPROM switched off", "lacks the configured EEPROM", Kind::Eeprom512, [](auto& b, const auto&) { b[0] = 0; }},
    {"cut inside the EEPROM store", "body truncated", Kind::Eeprom512, [](auto& b, const auto&) { b.resize(4000); }},
    {"cut inside the Flash header", "body truncated", Kind::Flash64,
     [](auto& b, const auto& at) { b.resize(at.flash_on() + 5); }},
    {"cut inside the Flash array", "body truncated", Kind::Flash64,
     [](auto& b, const auto& at) { b.resize(at.flash_length() + 100); }},
    {"cut inside the SRAM array", "body truncated", Kind::Sram32,
     [](auto& b, const auto& at) { b.resize(at.sram_length() + 8); }},
    {"empty", "body truncated", Kind::Sram32, [](auto& b, const auto&) { b.clear(); }},
};

// A save of kind k holding its own data refuses `body` with `reason` in
// validation and load alike, and keeps its state, data and capacity.
void expect_refused_by_own_save(const KindCase& k, const std::vector<uint8_t>& body, const char* reason) {
  GbaSave target;
  configure(target, k);
  // Seed 200 differs from the donors' seeds at every index, so even one byte copied from the body
  // before the refusal would show.
  const auto own = pattern(k.size, 200);
  ASSERT_TRUE(load(target, k, own.data(), own.size()));
  const auto before = body_of(target);
  std::string error;
  EXPECT_FALSE(target.validate_snapshot(body.data(), body.size(), &error));
  // validate_snapshot() gives its reason through the error string, while deserialize() reports
  // failure by returning false and clearing r.ok.
  EXPECT_EQ(error, std::string("snapshot: SAV0 ") + reason);
  SnapshotReader r(body);
  EXPECT_FALSE(target.deserialize(r));
  EXPECT_FALSE(r.ok);
  // Compared after both calls, so it shows that neither validation nor the failed load touched the
  // save.
  EXPECT_EQ(body_of(target), before);
  EXPECT_EQ(exported(target, k), own);
  EXPECT_EQ(target.capacity(), k.size);
}

TEST(SaveSnapshot, BadBodiesAreRefusedAndChangeNothing) {
  for (const auto& c : kBadBodies) {
    SCOPED_TRACE(c.name);
    const KindCase* k = nullptr;
    for (const auto& kc : kKinds) {
      if (kc.kind == c.configured) k = &kc;
    }
    // Stops the test before k is dereferenced, in case an entry names a kind missing from kKinds.
    ASSERT_NE(k, nullptr);

    // The donor body: configured kind, with data and a bit of protocol state.
    GbaSave donor;
    configure(donor, *k);
    const auto donor_image = pattern(k->size, 1);
    ASSERT_TRUE(load(donor, *k, donor_image.data(), donor_image.size()));
    if (k->kind == Kind::Eeprom512) send_bits(donor, 2, 2);  // one buffered bit pair, so bits() has a byte
    auto body = body_of(donor);
    Sav0Layout at;
    // Must match the two bits sent above. With l at 0 the fields after the bit buffer would be
    // taken two bytes too early, and the spoilers would hit others.
    at.l = k->kind == Kind::Eeprom512 ? 2 : 0;
    at.f = (k->kind == Kind::Flash64 || k->kind == Kind::Flash128) ? k->size : 0;
    c.spoil(body, at);

    expect_refused_by_own_save(*k, body, c.reason);
  }
}

// Every kind: cut around the three forms a body may have (ending after the
// read bit, after the Flash array, whole), longer, or with a counter out of
// range, a body is refused and the save memory keeps its state and data.
TEST(SaveSnapshot, CutBodiesChangeNothing) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    GbaSave donor;
    configure(donor, k);
    const auto donor_image = pattern(k.size, 1);
    ASSERT_TRUE(load(donor, k, donor_image.data(), donor_image.size()));
    const auto full = body_of(donor);
    Sav0Layout at;
    // Only Flash kinds have array bytes in the body; l stays 0 because this donor gets no protocol
    // bits.
    at.f = (k.kind == Kind::Flash64 || k.kind == Kind::Flash128) ? k.size : 0;
    std::vector<gba_test::BadBody> bad = gba_test::cut_bodies(full, {at.flash_on(), at.sram_on(), full.size()});
    // The protocol counter of the kind (SRAM has none).
    if (k.kind == Kind::Eeprom512 || k.kind == Kind::Eeprom8K) {
      bad.push_back(gba_test::with_word("EEPROM read bit out of range", full, at.read_bit(), 68));
    } else if (at.f != 0) {
      bad.push_back(gba_test::with_word("Flash command state out of range", full, at.command_state(), 8, 1));
    }

    GbaSave target;
    configure(target, k);
    const auto own = pattern(k.size, 200);
    ASSERT_TRUE(load(target, k, own.data(), own.size()));
    gba_test::expect_refused_unchanged(
        bad, [&] { return std::make_pair(body_of(target), exported(target, k)); },
        [&](SnapshotReader& r) {
          std::string error;
          // Runs before deserialize(), which reads through the same reader and may move its
          // position, so that both calls are given the same bytes.
          EXPECT_FALSE(target.validate_snapshot(r.cur, r.remaining(), &error));
          // Searching backwards from position 0 can match only at the start, so this is a prefix
          // test. The reason itself depends on where the cut falls.
          EXPECT_EQ(error.rfind("snapshot: SAV0 ", 0), 0u) << error;
          EXPECT_FALSE(target.deserialize(r));
        });
  }
}

// A body of the configured kind at its other capacity would have the next
// battery save written at that size: refused, the save memory unchanged.
TEST(SaveSnapshot, OtherCapacityOfTheSameKindIsRefused) {
  const struct {
    Kind body_kind;
    Kind configured;
    const char* reason;
  } cases[] = {
      {Kind::Sram64, Kind::Sram32, "SRAM size differs from the configured SRAM"},
      {Kind::Sram32, Kind::Sram64, "SRAM size differs from the configured SRAM"},
      {Kind::Flash128, Kind::Flash64, "Flash size differs from the configured Flash"},
      {Kind::Flash64, Kind::Flash128, "Flash size differs from the configured Flash"},
      {Kind::Eeprom8K, Kind::Eeprom512, "EEPROM size differs from the configured EEPROM"},
      {Kind::Eeprom512, Kind::Eeprom8K, "EEPROM size differs from the configured EEPROM"},
  };
  const auto kind_case = [](Kind kind) {
    for (const auto& k : kKinds) {
      if (k.kind == kind) return k;
    }
    // Gives the lambda a return on every path; the kinds in the table above are all found in the
    // loop.
    return kKinds[0];
  };
  for (const auto& c : cases) {
    const KindCase from = kind_case(c.body_kind);
    const KindCase to = kind_case(c.configured);
    SCOPED_TRACE(std::string(from.name) + " into " + to.name);
    GbaSave donor;
    configure(donor, from);
    const auto donor_image = pattern(from.size, 3);
    ASSERT_TRUE(load(donor, from, donor_image.data(), donor_image.size()));
    const auto body = body_of(donor);

    // The donor body is valid in itself and unaltered, so the refusal can come only from comparing
    // its size with the target's.
    expect_refused_by_own_save(to, body, c.reason);
  }
}

TEST(SaveSnapshot, ValidationAcceptsWhatTheSaveWrites) {
  for (const auto& k : kKinds) {
    GbaSave s;
    configure(s, k);
    const auto body = body_of(s);
    std::string error = "untouched";
    EXPECT_TRUE(s.validate_snapshot(body.data(), body.size(), &error)) << k.name << ": " << error;
    // Success must leave the caller's string alone, so a filled string cannot be used as the sign
    // of a failure unless it was empty before.
    EXPECT_EQ(error, "untouched");
  }
  // An unconfigured save takes the body of another unconfigured one.
  GbaSave none;
  const auto body = body_of(none);
  SnapshotReader r(body);
  // With nothing configured and nothing switched on in the body, the two agree, so the lack of
  // save memory is no reason to refuse.
  EXPECT_TRUE(none.deserialize(r));
}

}  // namespace
