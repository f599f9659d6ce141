// The dispatch-miss records and their reports. Every miss stays recorded for
// the run; at exit the coverage line goes to standard output, the proposal
// fragment lists the misses for a human to review and merge into the offline
// translator's configuration, and the coverage JSON summarises the same.
#include "runtime/self_heal.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "runtime/miss_bridge.h"
#include "runtime/runtime_arm.h"

// Defined beside the records rather than in the bridge, so run-time
// translation, which installs the hooks, links none of the dispatch tables.
extern "C" uint64_t g_interp_insns = 0;

namespace korvane {

// Its three function pointers are each tested before use, so with none installed the reports show
// zero counters, no healed miss and the overlay as not enabled.
RuntimeSelfHealHooks g_runtime_self_heal_hooks;

namespace {

// The reports group misses at most this far apart, and flag runs this long.
constexpr uint32_t kClusterMaxGap = 128;
// Two neighbouring misses stay a plain cluster; a third makes it a jump-table candidate.
constexpr uint64_t kClusterMinRun = 3;

// Keyed by address alone, so one address has one record and its mode is part of that record. The
// map's ascending order is what the clustering builds on, and its nodes do not move, so a
// reference from self_heal_record stays valid until self_heal_reset.
std::map<uint32_t, MissRec> g_misses;
// The identity strings are stored as received. Whoever writes them out has to clean them:
// comment_safe for the proposal, append_json_string for the JSON.
std::string g_prog_title;
std::string g_prog_code;
std::string g_prog_sha1;

struct OverlayCounters {
  uint64_t healed_native = 0;
  uint64_t native_calls = 0;
  uint64_t inflight = 0;
  uint64_t failed = 0;
};

OverlayCounters overlay_counters() {
  OverlayCounters c;
  if (g_runtime_self_heal_hooks.counters != nullptr)
    g_runtime_self_heal_hooks.counters(&c.healed_native, &c.native_calls, &c.inflight, &c.failed);
  return c;
}

// native_calls is handed to the hook as given; the text report passes null because it needs only
// the yes or no.
bool overlay_healed(uint32_t pc, bool thumb, uint64_t* native_calls) {
  return g_runtime_self_heal_hooks.query != nullptr && g_runtime_self_heal_hooks.query(pc, thumb, native_calls);
}

bool overlay_was_enabled() {
  return g_runtime_self_heal_hooks.was_enabled != nullptr && g_runtime_self_heal_hooks.was_enabled();
}

const char* mode_text(bool thumb) { return thumb ? "thumb" : "arm"; }

size_t candidate_count(const std::vector<SelfHealCluster>& clusters) {
  size_t n = 0;
  for (const SelfHealCluster& c : clusters) n += c.jump_table_candidate ? 1 : 0;
  return n;
}

// ---- Text helpers ----

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a small stack buffer first and touches the heap only through the string. On a
// formatting error nothing is appended.
void append_format(std::string& out, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, taken before that call.
  // It must be ended on each way out.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // vsnprintf returns the length without the terminator, so 255 characters still fit in the 256
  // bytes and 256 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else {
    // Never cut: a piece longer than the buffer is formatted again in full.
    const size_t at = out.size();
    // Room for the terminator is added and then trimmed off: for 300 characters the string grows
    // by 301 and shrinks by 1. The jump-table comment in proposal_text is long enough to come this
    // way.
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and code points
// above U+10FFFF are not well formed).
size_t utf8_sequence_length(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0u) == 0x80u; };
  // Starts at C2 because C0 and C1 could only begin overlong forms. Continuation bytes, 80 to BF,
  // match no range and end at the final return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// A JSON string body: quotes, backslashes and control characters escaped,
// and every byte that is not part of well-formed UTF-8 written as \u00XX,
// so the text is valid JSON whatever the header held.
void append_json_string(std::string& out, const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      append_format(out, "\\u%04X", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = utf8_sequence_length(s, i)) {
      out.append(s, i, n);
      i += n;
    } else {
      append_format(out, "\\u%04X", c);
      // Moves on by a single byte, so a valid sequence that follows a broken one is still
      // recognised and copied whole.
      ++i;
    }
  }
}

// An identity for a comment line of the proposal: control characters
// become '?', so a header title cannot add lines to the fragment.
std::string comment_safe(const std::string& s) {
  // An empty identity gets a visible placeholder, so the comment line is not left blank after its
  // label.
  if (s.empty()) return "(unknown)";
  std::string out = s;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// Written beside the target and renamed over it once complete.
bool write_file_replacing(const char* path, const std::string& text) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closed even after a failed write, and its result counts too: buffered data may reach the disk
  // only here, so a full disk can first show up at this point.
  const bool closed = std::fclose(f) == 0;
  if (written && closed && std::rename(tmp.c_str(), path) == 0) return true;
  // Reached when the write, the close or the rename failed; the partial temporary file is not left
  // behind.
  std::remove(tmp.c_str());
  return false;
}

constexpr const char* kProposalHead =
    "# ostrik_master_misses.toml.frag — AUTO-GENERATED proposal.\n"
    "# These guest PCs were reached by runtime_dispatch with no generated\n"
    "# function and were bridged through the interpreter this session.\n"
    "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
    "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
    "# auto-write game.toml\").\n"
    "#\n"
    "# Proposal shapes:\n"
    "#   [[extra_func]]  — a standalone missed function entry.\n"
    "#   [[jump_table]]  — flagged in a comment when a tight run of\n"
    "#       consecutive same-mode misses looks like a computed-jump\n"
    "#       switch's case targets. Sizing the table covers the whole\n"
    "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
    "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
    "# game's game.toml.\n";

// The clusters hold indexes into misses, so both must come from the same list. A flagged cluster
// gets the hint comment and still lists its single entries, leaving the choice to the person who
// merges them.
std::string proposal_text(const std::vector<SelfHealMiss>& misses, const std::vector<SelfHealCluster>& clusters) {
  std::string out = kProposalHead;
  out += "#\n# game:  " + comment_safe(g_prog_title) + "\n# code:  " + comment_safe(g_prog_code) +
         "\n# sha1:  " + comment_safe(g_prog_sha1) + "\n\n";
  for (const SelfHealCluster& c : clusters) {
    // The end index lies one past the last miss, so first 2 and end 5 is a run of 3 whose last
    // address is misses[4].pc.
    const size_t run = static_cast<size_t>(c.end - c.first);
    if (c.jump_table_candidate) {
      append_format(out,
                    "# ── JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, 0x%08X] ──\n"
                    "# Likely the case targets of a computed-jump switch the finder\n"
                    "# could not size. PREFER one sized [[jump_table]] over the %zu\n"
                    "# [[extra_func]] below: find the abs32 table base (the\n"
                    "# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n"
                    "# add `[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" "
                    "entries_mode=\"auto\"`.\n",
                    run, mode_text(misses[c.first].thumb), misses[c.first].pc, misses[c.end - 1].pc, run);
    }
    for (uint64_t i = c.first; i < c.end; ++i) {
      const SelfHealMiss& m = misses[i];
      append_format(out,
                    "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from self-heal miss-log; "
                    "bridged x%llu%s\"\n\n",
                    m.pc, mode_text(m.thumb), static_cast<unsigned long long>(m.count),
                    c.jump_table_candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])" : "");
    }
  }
  return out;
}

}  // namespace

// Forgets the misses and the instruction count but keeps the program identity and the hooks.
// References obtained from self_heal_record are invalid afterwards.
void self_heal_reset() {
  g_misses.clear();
  g_interp_insns = 0;
}

// The text is copied, so the caller's buffers may go away after the call. Null becomes an empty
// string.
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1) {
  g_prog_title = title != nullptr ? title : "";
  g_prog_code = code != nullptr ? code : "";
  g_prog_sha1 = sha1 != nullptr ? sha1 : "";
}

bool self_heal_any_misses() { return !g_misses.empty(); }

uint32_t self_heal_distinct_misses() { return static_cast<uint32_t>(g_misses.size()); }

uint64_t self_heal_interpreted_insns() { return g_interp_insns; }

// Looking up an unknown address creates its record, so the call alone makes it a distinct miss.
// The caller fills in the mode and count through the reference.
MissRec& self_heal_record(uint32_t pc) { return g_misses[pc]; }

// The result is a copy in ascending address order, the order self_heal_cluster_misses needs to
// find runs.
std::vector<SelfHealMiss> self_heal_miss_list() {
  std::vector<SelfHealMiss> out;
  out.reserve(g_misses.size());
  for (const auto& [pc, rec] : g_misses) out.push_back(SelfHealMiss{pc, rec.thumb, rec.count});
  return out;
}

// Cuts the list into consecutive ranges that together cover it without gaps or overlap; an empty
// list gives none. With a gap of 128 and a run of 3, same-mode misses at 0x08001000, 0x08001010,
// 0x08001080 and 0x08001200 give a flagged cluster of three (gaps 16 and 112) and a single one, as
// the last gap is 384.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses, uint32_t max_gap,
                                                      uint64_t min_run) {
  std::vector<SelfHealCluster> clusters;
  uint64_t first = 0;
  while (first < misses.size()) {
    uint64_t end = first + 1;
    while (end < misses.size()) {
      const SelfHealMiss& prev = misses[end - 1];
      const SelfHealMiss& next = misses[end];
      // The gap is measured from the previous miss, not from the first, so a long run can span far
      // more than max_gap. Testing for a falling address first keeps the unsigned subtraction from
      // wrapping.
      if (next.thumb != misses[first].thumb || next.pc < prev.pc || next.pc - prev.pc > max_gap) break;
      ++end;
    }
    clusters.push_back(SelfHealCluster{first, end, end - first >= min_run});
    first = end;
  }
  return clusters;
}

void self_heal_write_report(const char* proposal_path) {
  const OverlayCounters c = overlay_counters();
  // Both conditions are needed for FULLY_STATIC: natively healed code counts against it even when
  // no miss was recorded. This path returns early and writes no proposal file.
  if (g_misses.empty() && c.healed_native == 0) {
    std::printf("self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
    std::fflush(stdout);
    return;
  }
  std::printf(
      "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu native_calls=%llu "
      "inflight=%llu failed=%llu\n",
      g_misses.size(), static_cast<unsigned long long>(g_interp_insns),
      static_cast<unsigned long long>(c.healed_native), static_cast<unsigned long long>(c.native_calls),
      static_cast<unsigned long long>(c.inflight), static_cast<unsigned long long>(c.failed));
  const std::vector<SelfHealMiss> misses = self_heal_miss_list();
  const std::vector<SelfHealCluster> clusters = self_heal_cluster_misses(misses, kClusterMaxGap, kClusterMinRun);
  const size_t candidates = candidate_count(clusters);
  if (!misses.empty()) {
    std::printf(
        "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / [[jump_table]] "
        "proposals — human-review + merge, never auto-merged)\n",
        misses.size(), proposal_path != nullptr ? proposal_path : "(none)");
    if (candidates > 0)
      std::printf(
          "  %zu jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over the per-PC "
          "[[extra_func]] runs.\n",
          candidates);
  }
  for (const SelfHealMiss& m : misses) {
    uint32_t offset = 0;
    const char* name = gba_symbol_lookup(m.pc, &offset);
    std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", m.pc, mode_text(m.thumb),
                static_cast<unsigned long long>(m.count),
                overlay_healed(m.pc, m.thumb, nullptr) ? " [HEALED->native]" : "", name != nullptr ? " near " : "",
                name != nullptr ? name : "");
  }
  std::fflush(stdout);
  // The console report is already out, so a failed write costs only the fragment. Without misses
  // an existing proposal file is left as it is.
  if (proposal_path == nullptr || misses.empty()) return;
  if (!write_file_replacing(proposal_path, proposal_text(misses, clusters)))
    std::fprintf(stderr, "self_heal: could not open %s for the miss proposal\n", proposal_path);
}

std::string self_heal_misses_json() {
  const OverlayCounters c = overlay_counters();
  const std::vector<SelfHealMiss> misses = self_heal_miss_list();
  const std::vector<SelfHealCluster> clusters = self_heal_cluster_misses(misses, kClusterMaxGap, kClusterMinRun);
  // The same rule as in self_heal_write_report, so the JSON and the printed line agree on the
  // coverage.
  const bool not_static = !misses.empty() || c.healed_native != 0;

  std::string out = "{\"ok\":true,\"program\":\"";
  append_json_string(out, g_prog_title);
  out += "\",\"code\":\"";
  append_json_string(out, g_prog_code);
  out += "\",\"sha1\":\"";
  append_json_string(out, g_prog_sha1);
  append_format(out,
                "\",\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,\"interpreted_insns\":%llu,"
                "\"healed_native\":%llu,\"native_calls\":%llu,\"inflight\":%llu,\"failed\":%llu,"
                "\"jump_table_candidate_regions\":%zu,\"misses\":[",
                not_static ? "NOT_STATIC" : "FULLY_STATIC", overlay_was_enabled() ? "true" : "false", misses.size(),
                static_cast<unsigned long long>(g_interp_insns), static_cast<unsigned long long>(c.healed_native),
                static_cast<unsigned long long>(c.native_calls), static_cast<unsigned long long>(c.inflight),
                static_cast<unsigned long long>(c.failed), candidate_count(clusters));
  // Walks the misses through their clusters because the candidate flag belongs to the cluster. As
  // the clusters follow one another, the entries still come out in address order.
  for (const SelfHealCluster& cl : clusters) {
    for (uint64_t i = cl.first; i < cl.end; ++i) {
      const SelfHealMiss& m = misses[i];
      uint64_t calls = 0;
      const bool healed = overlay_healed(m.pc, m.thumb, &calls);
      append_format(out,
                    "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,\"native_calls\":%llu,"
                    "\"jump_table_candidate\":%s}",
                    i == 0 ? "" : ",", m.pc, mode_text(m.thumb), static_cast<unsigned long long>(m.count),
                    healed ? "true" : "false", static_cast<unsigned long long>(healed ? calls : 0),
                    cl.jump_table_candidate ? "true" : "false");
    }
  }
  out += "]}";
  return out;
}

bool self_heal_write_coverage_json(const char* path) {
  // A null path means no file is wanted: it returns false without a message, whereas a failed
  // write also prints one.
  if (path == nullptr) return false;
  if (!write_file_replacing(path, self_heal_misses_json() + "\n")) {
    std::fprintf(stderr, "self_heal: could not open %s for the coverage summary\n", path);
    return false;
  }
  return true;
}

}  // namespace korvane
