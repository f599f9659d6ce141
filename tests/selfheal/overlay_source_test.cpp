// Overlay source and function bodies: the whole text of one small overlay,
// the body's features, the lr liveness scan, and every function found in
// our cartridges built by tcc and by the gcc back end's command.
#include "selfheal/overlay_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <iterator>

#include "finder_image.h"
#include "overlay_build.h"

using namespace finder_test;
using korvane::CpuMode;
using korvane::Function;

namespace {

constexpr uint32_t kRom = 0x08000000;

Image thumb_image() {
  Image img(kRom, 0x400);
  for (uint32_t a = kRom; a < kRom + 0x400; a += 2) img.w16(a, kTNop);
  return img;
}

std::string body(const Image& img, uint32_t entry, uint32_t end, CpuMode mode = CpuMode::Thumb,
                 std::vector<uint32_t> resume = {}, bool hook = false) {
  Function f;
  f.entry = f.source = entry;
  f.end = end;
  f.mode = mode;
  f.resume_points = std::move(resume);
  const std::unordered_set<uint64_t> hooks{korvane::function_key(entry, mode)};
  return korvane::emit_function_body_str(f, img.data(), img.size(), img.base, {}, nullptr,
                                         hook ? &hooks : nullptr);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OverlaySource, GoldenTextOfOneSmallOverlay) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {t_mov_imm(0, 1), kTBxLr});
  uint32_t end = 0;
  const std::string text = korvane::emit_overlay_c(kRom + 0x100, true, img.data(), img.size(), kRom, &end);
  EXPECT_EQ(end, kRom + 0x104);
  const std::string golden = read_file(KORVANE_SELFHEAL_TEST_DIR "/overlay_source_golden.c");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(text, golden);
  const size_t fixed = text.find("#ifdef _WIN32");
  EXPECT_EQ(text.find("const GbaOverlayCallbacks*") - fixed, 242u);
}

TEST(OverlaySource, EmptyWhenNoFunctionStartsThere) {
  Image img = thumb_image();
  uint32_t end = 0x1234;
  EXPECT_EQ(korvane::emit_overlay_c(kRom + 0x500, true, img.data(), img.size(), kRom, &end), "");
  EXPECT_EQ(korvane::emit_overlay_c(kRom - 4, false, img.data(), img.size(), kRom, &end), "");
  EXPECT_EQ(end, 0x1234u);
}

TEST(FunctionBody, Framing) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {kTNop, t_b(kRom + 0x102, kRom + 0x100)});
  img.thumb(kRom + 0x120, {t_bcond(0, kRom + 0x120, kRom + 0x126), kTNop, kTNop, kTBxLr});

  const std::string plain = body(img, kRom + 0x100, kRom + 0x104);
  EXPECT_EQ(count(plain, "switch"), 0u);
  // Backward branch to the entry: its label before the batched run's guard,
  // then the fast copy (no yield checks), then one block per instruction.
  // An idle loop leaves its run at every pass: it keeps to the CPU state and
  // has no clear pass.
  EXPECT_EQ(plain.find("    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000100u);\nL_08000100:\n"
                       "G_08000100:\n    g_cpu.R[15] = 0x08000100u;\n    {\n    uint32_t _troom = 2u;\n"
                       "    uint32_t _room = runtime_batch_room(&_troom);\n    if (_room != 0u) {\n"
                       "    uint32_t _bc = 0u, _bn = 0u;\nF_08000100:\n"),
            0u);
  EXPECT_EQ(count(plain, "runtime_should_yield()"), 2u);
  // The guard, and once more after each instruction whose charge meets an
  // event.
  EXPECT_EQ(count(plain, "runtime_batch_room("), 3u);
  // An idle loop: charged in full before the idle check, then asked again.
  EXPECT_NE(plain.find("    runtime_tick_batch(_bc, _bn, _cyc_08000102);\n    runtime_idle_backedge(0x08000100u);\n"
                       "    goto L_08000100;\n"),
            std::string::npos);
  EXPECT_EQ(count(plain, "goto F_08000100;"), 0u);
  EXPECT_NE(plain.find("S_08000100:\n    /* 08000100  "), std::string::npos);
  EXPECT_NE(plain.find("    /* fall-through to 0x08000104 */\n    g_cpu.R[15] = 0x08000104u;\n"
                       "    KORVANE_TAIL_DISPATCH(0x08000104u);\n"),
            std::string::npos);

  const std::string resumable = body(img, kRom + 0x100, kRom + 0x104, CpuMode::Thumb, {kRom + 0x102});
  EXPECT_EQ(resumable.find("    if (g_runtime_resume_pc) {\n"
                           "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                           "        switch (_resume) {\n"
                           "        case 0x08000102u: goto L_08000102;\n"
                           "        default: break;\n"
                           "        }\n"
                           "    }\n"),
            0u);
  EXPECT_EQ(count(resumable, "case 0x"), 1u);
  EXPECT_EQ(count(resumable, "    {\n"), 2u);
  EXPECT_EQ(count(resumable, "\n    }\n"), 3u);  // the switch block and two instructions
  EXPECT_EQ(count(resumable, "L_08000102:\n"), 1u);

  const std::string hooked = body(img, kRom + 0x100, kRom + 0x104, CpuMode::Thumb, {}, true);
  EXPECT_EQ(hooked.find("    if (gba_mod_function_entry(0x08000100u, 1u, &g_cpu)) return;\n"
                        "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000100u);\n"),
            0u);

  const std::string forward = body(img, kRom + 0x120, kRom + 0x128);
  EXPECT_EQ(count(forward, "\nL_"), 0u);
  // The branch and the two nops are one run; bx is not batched, and the
  // run's end goes on at its per-instruction copy.
  EXPECT_EQ(count(forward, "uint32_t _troom = 3u;"), 1u);
  EXPECT_NE(forward.find("    runtime_tick_batch(_bc, _bn, 0u);\n    goto S_08000126;\n"), std::string::npos);
  EXPECT_EQ(count(forward, "_ub"), 0u);  // not a loop: no clear pass
  EXPECT_EQ(count(forward, "runtime_should_yield()"), 4u);

  // The image ends inside the function: the fall-through lines still close it.
  Image short_img(kRom, 4);
  short_img.thumb(kRom, {kTNop, kTNop});
  const std::string cut = body(short_img, kRom, kRom + 8);
  EXPECT_EQ(count(cut, "    /* 0800"), 2u);
  EXPECT_NE(cut.find("    KORVANE_TAIL_DISPATCH(0x08000008u);\n"), std::string::npos);
}

TEST(FunctionBody, IdleBackEdges) {
  struct Case {
    const char* what;
    std::initializer_list<uint16_t> loop;
    bool idle;
  } cases[] = {
      // ldrh r1, [r0]; cmp r1, #0; beq loop
      {"polling loop", {0x8801, t_cmp_imm(1, 0), 0}, true},
      // ldrh r1, [r0]; strh r1, [r2]; cmp r1, #0; beq loop
      {"store in the body", {0x8801, 0x8011, t_cmp_imm(1, 0), 0}, false},
  };
  for (const Case& c : cases) {
    Image img = thumb_image();
    const uint32_t br = img.thumb(kRom + 0x100, c.loop) - 2;
    img.w16(br, t_bcond(0, br, kRom + 0x100));
    const std::string text = body(img, kRom + 0x100, br + 2);
    // In the batched run's fast copy and in its per-instruction copy.
    EXPECT_EQ(count(text, "runtime_idle_backedge("), c.idle ? 2u : 0u) << c.what;
    // Any other loop goes on batching while a pass fits, else charges and
    // asks again; the checked pass first tests the branch's own charge.
    const std::string store = "g_cpu.R[0] = _lr0; g_cpu.R[1] = _lr1; g_cpu.R[2] = _lr2; g_cpu.cpsr = KORVANE_FPACK(g_cpu.cpsr); ";
    const std::string again = "        _bc += _cyc_08000106;\n        _bn += _cyc_08000106 != 0u;\n"
                              "        if (_bn + 4u <= _troom) goto F_08000100;\n        " +
                              store + "runtime_tick_batch(_bc, _bn, 0u);\n        goto L_08000100;\n";
    const std::string checked = "        if (_bc + _cyc_08000106 >= _room) { " + store +
                                "runtime_tick_batch(_bc, _bn, _cyc_08000106); goto L_08000100; }\n" + again;
    EXPECT_EQ(count(text, again), c.idle ? 0u : 1u) << c.what;
    EXPECT_EQ(count(text, checked), c.idle ? 0u : 1u) << c.what;
    // The clear pass adds what the branch charged beyond its fixed part
    // (summed at the pass's start), and sets r15 and hands the pass's
    // context over only where it leaves.
    const std::string clear_again =
        "        _bc += _cyc_08000106 - KORVANE_FIXED(1u + (uint32_t)_ws16_8);\n        _bn += _cyc_08000106 != 0u;\n"
        "        if (KORVANE_LIKELY(_bn + 4u <= _troom)) goto F_08000100;\n        _cpu->R[15] = 0x08000100u;\n"
        "        KORVANE_CLEAR_FLUSH(1u); " +
        store + "runtime_tick_batch(_bc, _bn, 0u);\n        goto L_08000100;\n";
    EXPECT_EQ(count(text, clear_again), c.idle ? 0u : 1u) << c.what;
    EXPECT_EQ(count(text, "L_08000100:"), 1u) << c.what;
  }
}

TEST(FunctionBody, ClearPassesLeaveOutFlagsNoOneReads) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {0x0372,  // lsls r2, r6, #13: set again by lsrs
                           0x4072,  // eors r2, r6: its carry only copies C
                           0x0C55,  // lsrs r5, r2, #17: the store may leave
                           0x6039,  // str r1, [r7]
                           0x4151,  // adcs r1, r2: reads C, set again by cmp
                           t_cmp_imm(1, 0), t_bcond(1, kRom + 0x10C, kRom + 0x100)});
  const std::string text = body(img, kRom + 0x100, kRom + 0x10E);
  // The checked pass sets every flag; the clear one only those a later
  // instruction or a way out reads.
  EXPECT_EQ(count(text, "KORVANE_FSET_NZC(_r_08000100,"), 1u);
  EXPECT_EQ(count(text, "KORVANE_FSET_NZC(_r_08000102,"), 1u);
  EXPECT_EQ(count(text, "KORVANE_FSET_NZC(_r_08000104,"), 2u);
  EXPECT_EQ(count(text, "KORVANE_FSET_ADC("), 1u);
  EXPECT_EQ(count(text, "KORVANE_FSET_SUB("), 2u);
  // The per-instruction copy keeps to the CPU state.
  EXPECT_EQ(count(text, "    arm_set_nzc_logic(_r_08000100,"), 1u);
  // The pass's bound counts the store at the dearest access and holds only
  // while the prefetch buffer (whose correction a ROM store makes) is off.
  EXPECT_NE(text.find("    uint32_t _wmax = korvane_batch_access_max();\n"
                      "    uint32_t _ub = g_runtime_waits.prefetch ? 0x7FFFFFFFu : "),
            std::string::npos);
  // Once where it is declared and once after each of the seven re-asks of
  // the checked pass.
  EXPECT_EQ(count(text, " + 1u * _wmax"), 8u);
}

// Flags no instruction reads before they are all set again, but which a
// data access's way out passes, are worked out only on that way out: the
// setter's arguments are kept where it stood and it runs on them before
// the charge (and so before the state goes back to the CPU).
TEST(FunctionBody, ClearPassesWorkOutFlagsOnlyOnTheWaysOutTheyReach) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {0x4053,  // eors r3, r2: the store may leave, adds sets all again
                           0x6039,  // str r1, [r7]
                           0x1889,  // adds r1, r1, r2: the load may leave, subs sets all again
                           0x6838,  // ldr r0, [r7]
                           0x3901,  // subs r1, #1: the load may leave, lsls sets N, Z and C alone
                           0x6838,  // ldr r0, [r7]
                           0x0049,  // lsls r1, r1, #1: the load may leave, cmp sets all again
                           0x6838,  // ldr r0, [r7]
                           t_cmp_imm(1, 0), t_bcond(1, kRom + 0x112, kRom + 0x100)});
  const std::string text = body(img, kRom + 0x100, kRom + 0x114);
  const size_t clear = text.find("if (KORVANE_LIKELY(_bc + _ub < _room)) {");
  ASSERT_NE(clear, std::string::npos);
  const std::string pass = text.substr(clear, text.find("goto S_08000114;", clear) - clear);
  // eors, adds and lsls: kept where they stand, worked out at their own
  // way out only, before the state goes back.
  EXPECT_NE(pass.find("_df0_0 = (_r_08000100); _df0_1 = ( _co_08000100);\n"), std::string::npos) << pass;
  EXPECT_NE(pass.find("_df2_0 = (_rn_08000104); _df2_1 = ( _op2_08000104); _df2_2 = ( _r_08000104);\n"),
            std::string::npos);
  EXPECT_NE(pass.find("_df6_0 = (_r_0800010C); _df6_1 = ( _co_0800010C);\n"), std::string::npos);
  EXPECT_EQ(count(pass, "KORVANE_FSET_NZC(_r_08000100,"), 0u);
  EXPECT_EQ(count(pass, "KORVANE_FSET_ADD(_rn_08000104,"), 0u);
  EXPECT_EQ(count(pass, "KORVANE_FSET_NZC(_r_0800010C,"), 0u);
  const struct {
    const char* call;
    const char* before;  // the way out it is worked out on
  } outs[] = {{"KORVANE_FSET_NZC(_df0_0, _df0_1); ", "goto S_08000102;"},
              {"KORVANE_FSET_ADD(_df2_0, _df2_1, _df2_2); ", "goto S_08000106;"},
              {"KORVANE_FSET_NZC(_df6_0, _df6_1); ", "goto S_0800010E;"}};
  for (const auto& o : outs) {
    SCOPED_TRACE(o.call);
    EXPECT_EQ(count(pass, o.call), 1u);
    const size_t at = pass.find(o.call);
    EXPECT_EQ(pass.find("goto S_", at), pass.find(o.before));
    // Then the state goes back, then the charge.
    EXPECT_LT(pass.find("g_cpu.cpsr = KORVANE_FPACK(", at), pass.find("runtime_tick_batch(", at));
  }
  // subs: lsls sets only part of what it set before the next way out, so
  // it stays in place.
  EXPECT_EQ(count(pass, "KORVANE_FSET_SUB(_rn_08000108,"), 1u);
  EXPECT_EQ(count(pass, "_df4_"), 0u);
  // The checked copy sets every flag where it stands; the per-instruction
  // copy keeps to the CPU state.
  EXPECT_EQ(count(text, "KORVANE_FSET_NZC(_r_08000100,"), 1u);
  EXPECT_EQ(count(text, "    arm_set_nzc_logic(_r_08000100,"), 1u);

  // A setter under a condition stays where it is: a pass whose condition
  // fails leaves the flags as they were.
  Image arm = thumb_image();
  arm.arm(kRom + 0x100, {0x20911002,    // addscs r1, r1, r2: the store may leave, subs sets all again
                         0xE5871000,    // str r1, [r7]
                         0xE2511001,    // subs r1, r1, #1
                         0x1AFFFFFB});  // bne
  const std::string arm_text = body(arm, kRom + 0x100, kRom + 0x110, CpuMode::Arm);
  const size_t arm_clear = arm_text.find("if (KORVANE_LIKELY(_bc + _ub < _room)) {");
  ASSERT_NE(arm_clear, std::string::npos);
  const std::string arm_pass = arm_text.substr(arm_clear, arm_text.find("goto S_08000110;", arm_clear) - arm_clear);
  EXPECT_EQ(count(arm_pass, "_df"), 0u) << arm_pass;
  EXPECT_EQ(count(arm_pass, "KORVANE_FSET_ADD("), 1u);
}

// A clear pass reaches the batch memory, the wait table and r15 through
// locals of the run, keeps the context of its last work-RAM read and its
// count of writes until something else may look (its roads to the bus,
// its ways out, the checked copy), sets r15 on those roads alone, and
// leaves out what cannot happen while it runs: trace events (no run is
// allowed while tracing) and prefetch corrections (its bound holds only
// with the buffer off). The checked copy keeps all of them.
TEST(FunctionBody, ClearPassesReachMemoryThroughTheirOwnLocals) {
  Image img = thumb_image();
  img.thumb(kRom + 0x100, {0x6838,  // ldr r0, [r7]
                           0x6039,  // str r1, [r7]
                           0x3901,  // subs r1, #1
                           t_bcond(1, kRom + 0x106, kRom + 0x100)});
  const std::string text = body(img, kRom + 0x100, kRom + 0x108);
  const size_t clear = text.find("if (KORVANE_LIKELY(_bc + _ub < _room)) {");
  ASSERT_NE(clear, std::string::npos);
  const size_t checked = text.find("goto S_08000108;", clear);
  ASSERT_NE(checked, std::string::npos);
  const std::string pass = text.substr(clear, checked - clear);
  const std::string rest = text.substr(checked);
  EXPECT_NE(text.substr(0, clear).find("    const KorvaneBatchMemory* const _bm = g_ovl->batch_memory;\n"
                                       "    const RuntimeWaitTable* const _wt = g_ovl->waits;\n"
                                       "    ArmCpuState* const _cpu = g_ovl->cpu;\n"
                                       "    uint32_t _rcx = 0u, _iex = 0u;\nF_08000100:\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(count(pass, "korvane_lread_u32(_bm, 0x08000100u, 1u, _ea_08000100 & ~3u)"), 1u);
  EXPECT_EQ(count(pass, "korvane_lwrite_u32(_bm, _a_08000102 & ~3u,"), 0u);
  EXPECT_EQ(count(pass, "korvane_lwrite_u32(_bm, _ea_08000102 & ~3u, _lr1)"), 1u);
  EXPECT_EQ(count(pass, "korvane_lmem_cycles(_wt, "), 2u);
  // r15 on the load's road and where the back edge leaves the run, and
  // what the branch left at the pass's end.
  EXPECT_EQ(count(pass, "_cpu->R[15] = 0x08000100u;"), 2u);
  EXPECT_EQ(count(pass, "_cpu->R[15] = 0x08000102u;"), 1u);
  EXPECT_NE(pass.find("    _cpu->R[15] = 0x08000106u;\n    KORVANE_CLEAR_FLUSH(1u); \n    g_cpu.R[0] = _lr0;"),
            std::string::npos);
  for (const uint32_t pc : {0x08000100u, 0x08000102u}) {
    char road[96];
    std::snprintf(road, sizeof road, "    } else {\n    KORVANE_CLEAR_FLUSH(1u);\n    _cpu->R[15] = 0x%08Xu;\n", pc);
    EXPECT_EQ(count(pass, road), 1u) << road;
  }
  EXPECT_EQ(rest.find("goto S_08000108;\n    }\n    KORVANE_CLEAR_FLUSH(1u); \n"), 0u) << rest;
  // Work RAM found in place (outside the kept word for a read) is read and
  // written on the host copy, its cycles off the wait table; anything else
  // takes the run's road above.
  EXPECT_EQ(
      count(pass, "if (KORVANE_LIKELY(_hb_08000100 != 0 && (uint32_t)(_bm->kept_word - (_ea_08000100 & ~3u)) >= 4u)) {"),
      1u);
  EXPECT_EQ(count(pass, "uint32_t _mc_08000100 = ((uint32_t)_wt->n32[_rg_08000100] + 1u);"), 1u);
  EXPECT_NE(pass.find("    _rcx = 0x08000101u;\n"
                      "    { uint32_t _w = korvane_hread_u32(_hb_08000100, _rg_08000100, _ea_08000100 & ~3u);"),
            std::string::npos);
  EXPECT_EQ(count(pass, "if (KORVANE_LIKELY(_hb_08000102 != 0)) {"), 1u);
  EXPECT_NE(pass.find("korvane_hwrite_u32(_hb_08000102, _rg_08000102, _ea_08000102 & ~3u, _lr1);\n"
                      "    ++_iex;\n"),
            std::string::npos);
  EXPECT_EQ(count(pass, "_bm->in_bios"), 0u);
  EXPECT_EQ(count(pass, "_bm->idle_epoch"), 0u);
  for (const char* gone : {"korvane_batch_", "runtime_trace_enabled()", "runtime_prefetch_adjust(", "g_cpu.R[15]"})
    EXPECT_EQ(count(pass, gone), 0u) << gone;
  // The checked copy and the per-instruction copy keep them.
  EXPECT_EQ(count(rest, "korvane_batch_read_u32("), 1u);
  EXPECT_EQ(count(rest, "runtime_trace_enabled()"), 4u);
  EXPECT_EQ(count(rest, "runtime_prefetch_adjust("), 4u);
  EXPECT_EQ(count(rest, "_bm"), 0u);
}

TEST(FunctionBody, LinkRegisterLiveness) {
  struct Case {
    const char* what;
    std::initializer_list<uint16_t> callee;
    bool dead;
  } cases[] = {
      {"push lr", {kTPushR4Lr, kTPopR4Pc}, false},
      {"mov lr, r1", {0x468E, kTBxLr}, true},  // mov lr, r1
      {"reads lr first", {0x4670, 0x468E}, false},  // mov r0, lr; mov lr, r1
      // beq +2 over a push; both paths must write lr
      {"conditional, one path reads", {0xD000, kTPushR4Lr, 0x468E}, false},
      {"conditional, both write", {0xD001, 0x468E, kTBxLr, 0x468E, kTBxLr}, true},
  };
  for (const Case& c : cases) {
    Image img = thumb_image();
    img.thumb(kRom + 0x200, c.callee);
    EXPECT_EQ(korvane::link_register_dead_at(img.data(), img.size(), kRom, kRom + 0x201, true), c.dead)
        << c.what;
  }
  Image img = thumb_image();
  EXPECT_FALSE(korvane::link_register_dead_at(img.data(), img.size(), kRom, 0x03000000, true));
  EXPECT_FALSE(korvane::link_register_dead_at(nullptr, 0, kRom, kRom, true));
  // Nops up to the end of the cartridge window, then RAM: the scan leaves it.
  Image edge(0x0DFFFFF0, 0x20);
  for (uint32_t a = 0x0DFFFFF0; a < 0x0E000010; a += 2) edge.w16(a, kTNop);
  edge.w16(0x0E000000, 0x468E);
  EXPECT_FALSE(korvane::link_register_dead_at(edge.data(), edge.size(), edge.base, 0x0DFFFFF0, true));

  // In a body: a BL to the mov-lr callee becomes a jump, one to the push does not.
  img.thumb(kRom + 0x200, {0x468E, kTBxLr});
  img.thumb(kRom + 0x220, {kTPushR4Lr, kTPopR4Pc});
  img.thumb_bl(kRom + 0x100, kRom + 0x200);
  img.thumb_bl(kRom + 0x104, kRom + 0x220);
  img.w16(kRom + 0x108, kTBxLr);
  const std::string text = body(img, kRom + 0x100, kRom + 0x10A);
  EXPECT_EQ(count(text, "_blt_08000102"), 0u);
  EXPECT_GT(count(text, "_blt_08000106"), 0u);
}

TEST(FunctionBody, Returns) {
  const auto returns = [](std::initializer_list<uint16_t> code) {
    Image img = thumb_image();
    const uint32_t end = img.thumb(kRom + 0x100, code);
    return count(body(img, kRom + 0x100, end), "runtime_call_should_return(");
  };
  EXPECT_EQ(returns({0xBC08, t_bx(3)}), 1u);                  // pop {r3}; bx r3
  EXPECT_EQ(returns({0x4672, kTNop, t_bx(2)}), 1u);           // mov r2, lr; ...; bx r2
  EXPECT_EQ(returns({0x4672, t_mov_imm(2, 0), t_bx(2)}), 0u);  // r2 written in between
  EXPECT_EQ(returns({t_bx(3)}), 0u);
}

// Every function the finder reaches from a cartridge's entry gives an
// overlay that both compilers build without a diagnostic.
TEST(OverlaySource, CartridgeFunctionsBuild) {
  struct Cart {
    const char* file;
  } carts[] = {{"/demo.gba"}, {"/interp_arm.gba"}, {"/interp_thumb.gba"}, {"/spin.gba"}, {"/bios_calls.gba"}};
  std::vector<std::pair<std::string, std::string>> sources;
  for (const Cart& c : carts) {
    const std::string rom = read_file(std::string(KORVANE_CARTRIDGE_DIR) + c.file);
    ASSERT_GT(rom.size(), 0xC0u) << c.file;
    const auto* bytes = reinterpret_cast<const uint8_t*>(rom.data());
    korvane::FunctionFinder finder(bytes, rom.size(), kRom);
    finder.add_seed({kRom, CpuMode::Arm, "", 0, false, false});
    finder.run(256);
    for (const Function& f : finder.functions) {
      uint32_t end = 0;
      std::string text = korvane::emit_overlay_c(f.entry, f.mode == CpuMode::Thumb, bytes, rom.size(), kRom, &end);
      ASSERT_FALSE(text.empty()) << c.file << " " << std::hex << f.entry;
      sources.emplace_back(std::string(c.file) + " " + f.name, std::move(text));
    }
  }
  ASSERT_GT(sources.size(), 20u);
  for (auto compiler : {korvane::test::OverlayCompiler::Tcc, korvane::test::OverlayCompiler::Gxx}) {
    std::atomic<size_t> next{0};
    std::vector<std::string> errors(sources.size());
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < sources.size();) {
          std::string error;
          if (!korvane::test::build_overlay(sources[i].second, compiler, nullptr, &error, {"-Werror"}))
            errors[i] = sources[i].first + ": " + error;
        }
      });
    for (std::thread& t : workers) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
  }
}

}  // namespace
