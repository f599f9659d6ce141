#include "armv4t/execute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"

namespace armv4t {
namespace {

constexpr uint32_t kIwram = 0x03000000;

// Reads answer a hash of the address; every call that can change something
// is logged, so two runs compare call for call.
class LogBus final : public Bus {
 public:
  struct Call {
    char kind;
    uint32_t address, value;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> log;

  uint8_t read8(uint32_t a) override { return static_cast<uint8_t>(read(a, 'b')); }
  uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(read(a, 'h')); }
  uint32_t read32(uint32_t a) override { return read(a, 'w'); }
  void write8(uint32_t a, uint8_t v) override { log.push_back({'B', a, v}); }
  void write16(uint32_t a, uint16_t v) override { log.push_back({'H', a, v}); }
  void write32(uint32_t a, uint32_t v) override { log.push_back({'W', a, v}); }
  uint32_t access_cycles(uint32_t a, uint8_t width, bool sequential) const override {
    return 1 + ((a >> 24) & 3) + (width == 4 ? 1 : 0) - (sequential ? 1 : 0);
  }
  uint32_t code_wait(uint32_t a, bool thumb, bool sequential) const override {
    return ((a >> 25) & 3) + (thumb ? 0 : 1) + (sequential ? 0 : 2);
  }
  int prefetch_stall(int cycles, uint32_t pc, bool thumb) override {
    log.push_back({'P', pc, static_cast<uint32_t>(cycles) | (thumb ? 0x80000000u : 0)});
    return cycles - 1;
  }

 private:
  uint32_t read(uint32_t a, char kind) {
    log.push_back({kind, a, 0});
    return (a * 0x9E3779B1u) ^ (a >> 7);
  }
};

CPUState random_state(std::mt19937& rng, bool thumb) {
  CPUState s{};
  for (uint32_t& r : s.R) r = rng() % 4 ? kIwram + (rng() & 0x7FFF) : rng();
  s.cpsr = unpack_cpsr(rng() & 0xF0000000u);
  s.cpsr.mode = kModeSystem;
  s.thumb = s.cpsr.t = thumb;
  return s;
}

// The chosen handler of `in` gives what the general handler of the same
// operation gives: state, cycles, result and bus calls.
void expect_chosen_like_general(const Instr& in, const CPUState& start) {
  CPUState a = start, b = start;
  LogBus bus_a, bus_b;
  uint32_t cycles_a = 1, cycles_b = 1;
  const StepResult ra = detail::kHandlers<LogBus>[handler_index(in)](a, bus_a, in, &cycles_a);
  const StepResult rb = detail::kHandlers<LogBus>[detail::general_handler_index(in)](b, bus_b, in, &cycles_b);
  const std::string what = format_ir(in);
  ASSERT_EQ(ra, rb) << what;
  ASSERT_EQ(cycles_a, cycles_b) << what;
  ASSERT_EQ(std::memcmp(a.R, b.R, sizeof a.R), 0) << what;
  ASSERT_EQ(pack_cpsr(a.cpsr), pack_cpsr(b.cpsr)) << what;
  ASSERT_TRUE(bus_a.log == bus_b.log) << what;
}

// The handlers of the common operand and addressing forms give what the
// general handler of the same operation gives: state, cycles, result and
// bus calls.
TEST(ExecuteForms, SpecialisedHandlersAgreeWithTheGeneralOne) {
  std::mt19937 rng(11);
  int compared = 0;
  for (int i = 0; i < 60000; ++i) {
    const bool thumb = i % 2;
    const uint32_t pc = 0x08000000 + (rng() & 0xFFFC);
    Instr in = thumb ? ThumbDecoder::decode(static_cast<uint16_t>(rng()), pc)
                     : ArmDecoder::decode((rng() & 0x0FFFFFFFu) | 0xE0000000u, pc);
    const unsigned general = detail::general_handler_index(in);
    const unsigned chosen = handler_index(in);
    if (in.undefined || chosen == general) continue;
    ++compared;
    ASSERT_NO_FATAL_FAILURE(expect_chosen_like_general(in, random_state(rng, thumb)));
  }
  EXPECT_GT(compared, 20000);
}

// Block transfers of one register have a handler of their own: every
// addressing mode, with and without write-back, the base in the list or
// not, r15 as the base, and the Thumb forms (push, pop, ldmia, stmia).
TEST(ExecuteForms, OneRegisterBlockTransfersAgreeWithTheGeneralOne) {
  std::mt19937 rng(3);
  int compared = 0;
  const auto compare = [&](const Instr& in) {
    ASSERT_NE(handler_index(in), detail::general_handler_index(in)) << format_ir(in);
    ASSERT_NO_FATAL_FAILURE(expect_chosen_like_general(in, random_state(rng, in.thumb)));
    ++compared;
  };
  for (uint32_t pu = 0; pu < 4; ++pu)
    for (uint32_t w = 0; w < 2; ++w)
      for (uint32_t load = 0; load < 2; ++load)
        for (uint32_t base : {0u, 3u, 13u, 15u})
          for (uint32_t r : {0u, 3u, 13u, 14u}) {
            const uint32_t word = 0xE8000000u | pu << 23 | w << 21 | load << 20 | base << 16 | 1u << r;
            ASSERT_NO_FATAL_FAILURE(compare(ArmDecoder::decode(word, 0x08000100u)));
          }
  for (uint32_t r = 0; r < 8; ++r) {
    for (const uint16_t op : {0xB400u, 0xBC00u, 0xC000u | 2u << 8, 0xC800u | 2u << 8, 0xC800u | 5u << 8})
      ASSERT_NO_FATAL_FAILURE(compare(ThumbDecoder::decode(static_cast<uint16_t>(op | 1u << r), 0x08000100u)));
  }
  ASSERT_NO_FATAL_FAILURE(compare(ThumbDecoder::decode(0xB500u, 0x08000100u)));  // push {lr}
  // pop {pc} and a list of two keep the other handlers.
  EXPECT_EQ(handler_index(ThumbDecoder::decode(0xBD00u, 0x08000100u)) % detail::kHandlersPerState,
            detail::kPlainBlockHandlers);
  EXPECT_EQ(handler_index(ArmDecoder::decode(0xE8BD0003u, 0x08000100u)), detail::kPlainBlockHandlers);
  EXPECT_EQ(compared, 4 * 2 * 2 * 4 * 4 + 5 * 8 + 1);
}

// The prepared record and the plain one run alike, conditions included.
TEST(ExecuteForms, PreparedRecordRunsLikeThePlainOne) {
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t pc = 0x08000000 + (rng() & 0xFFFC);
    const Instr in = ArmDecoder::decode(rng(), pc);
    const CPUState start = random_state(rng, false);
    CPUState a = start, b = start;
    LogBus bus_a, bus_b;
    uint32_t cycles_a = 1, cycles_b = 1;
    const PreparedInstr prepared(in);
    ASSERT_EQ(execute(a, bus_a, prepared, &cycles_a), Interpreter::step(b, bus_b, in, &cycles_b)) << format_ir(in);
    ASSERT_EQ(cycles_a, cycles_b) << format_ir(in);
    ASSERT_EQ(std::memcmp(a.R, b.R, sizeof a.R), 0) << format_ir(in);
    ASSERT_EQ(pack_cpsr(a.cpsr), pack_cpsr(b.cpsr)) << format_ir(in);
    ASSERT_TRUE(bus_a.log == bus_b.log) << format_ir(in);
  }
}

}  // namespace
}  // namespace armv4t
