// The discovery worklist: seeds to a queue, each new function's targets
// explored right behind the current position, then the clean-up that turns
// the discovered pieces into a sorted, non-overlapping function list.
#include <algorithm>
#include <cstdio>

#include "selfheal/function_finder.h"

namespace korvane {
namespace {

// Priority entries are the caller's own seeds and whatever is discovered from them; they are
// explored even after the function cap is reached.
struct QueuedSeed {
  FunctionSeed seed;
  bool priority = false;
};

// The queue never shrinks, because consumed entries stay in front of the read position, so this
// limits everything ever queued and not just the backlog.
constexpr size_t kBrakeQueueLength = 2000001;

}  // namespace

void FunctionFinder::run(uint64_t max_functions) {
  // Filled before the copy seeds are appended, so it holds only the caller's keys. For the same
  // reason, an index below given marks a caller's seed from here on.
  std::unordered_set<uint64_t> user_keys;
  const size_t given = seeds.size();
  for (const FunctionSeed& s : seeds) user_keys.insert(function_key(s.address, s.mode));

  std::vector<FunctionSeed> copies = collect_code_copy_seeds();
  stats.code_copy_seeds += copies.size();
  for (FunctionSeed& s : copies) seeds.push_back(std::move(s));

  // A seed inside a data range is only recorded as a collision; it stays in the list and is still
  // queued.
  for (const FunctionSeed& s : seeds)
    if (addr_in_data_range(s.address)) record_collision(s.address, 0, s.name, "seed");

  // emplace keeps the first index when a key repeats, so later duplicates take their name from the
  // earliest seed.
  std::unordered_map<uint64_t, size_t> first_seed;
  std::unordered_set<uint64_t> queued;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const uint64_t k = function_key(seeds[i].address, seeds[i].mode);
    first_seed.emplace(k, i);
    queued.insert(k);
  }
  stats.user_seeds += given;

  std::vector<QueuedSeed> queue;
  queue.reserve(seeds.size());
  // Bit 1 means given by the caller, bit 2 means found by the finder, code copies included; 3
  // means both.
  std::unordered_map<uint64_t, uint8_t> origin;
  for (size_t i = 0; i < seeds.size(); ++i) {
    queue.push_back({seeds[i], i < given});
    origin[function_key(seeds[i].address, seeds[i].mode)] |= i < given ? 1 : 2;
  }
  // Priority entries still waiting in the queue. The cap cannot end the loop until this reaches
  // zero.
  uint64_t remaining = given;

  size_t pos = 0;
  std::vector<QueuedSeed> children;
  while (pos < queue.size()) {
    if (functions.size() >= max_functions && remaining == 0) break;
    if (queue.size() >= kBrakeQueueLength) {
      std::fprintf(stderr,
                   "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \u2014 halting; "
                   "discovery is not converging\n",
                   queue.size(), pos, functions.size());
      std::fflush(stderr);
      break;
    }
    QueuedSeed entry = std::move(queue[pos++]);
    if (entry.priority && remaining > 0) --remaining;
    const uint64_t key = function_key(entry.seed.address, entry.seed.mode);
    const bool prio = entry.priority || user_keys.count(key);
    if (!prio && functions.size() >= max_functions) continue;

    if (auto it = first_seed.find(key); it != first_seed.end()) {
      const FunctionSeed& fs = seeds[it->second];
      if (!fs.name.empty()) entry.seed.name = fs.name;
      if (entry.seed.source == 0) entry.seed.source = fs.source;
    }
    // Growth of the list is the sign that a function was added, and the code below then reads it
    // from the back.
    const size_t before = functions.size();
    discover_one(entry.seed.address, entry.seed.mode, entry.seed.name, entry.seed.source,
                 entry.seed.speculative);
    if (functions.size() == before) continue;

    const Function& f = functions.back();
    children.clear();
    // The origin bit is set before the duplicate test, so a caller's seed that is also a call
    // target goes from 1 to 3 even though it is not queued again.
    const auto take = [&](FunctionSeed&& s) {
      const uint64_t k = function_key(s.address, s.mode);
      origin[k] |= 2;
      if (!queued.insert(k).second) return;
      children.push_back({std::move(s), prio});
    };
    for (uint32_t t : f.calls) {
      FunctionSeed s;
      s.address = t;
      s.mode = f.mode;
      // Code that runs at a different address from where it is stored passes the same offset on to
      // its call targets. With entry 0x03000000 and source 0x08001000, a call to 0x03000040 gets
      // source 0x08001040. A target below the entry wraps in 64 bits and comes back right once
      // source is added.
      if (f.source != f.entry) {
        const uint64_t src = uint64_t(t) - f.entry + f.source;
        if (src <= UINT32_MAX && in_image(uint32_t(src))) s.source = uint32_t(src);
      }
      s.speculative = entry.seed.speculative;
      take(std::move(s));
    }
    for (std::vector<FunctionSeed>* list : {&cross_mode_seeds, &literal_seed_list, &pointer_table_seeds}) {
      for (FunctionSeed& s : *list) take(std::move(s));
      list->clear();
    }
    // Balances the decrement made when each of these children is taken from the queue.
    if (prio) remaining += children.size();
    // Inserting at pos makes the walk depth first: with A and B queued, A's targets C and D give
    // A, C, D, B.
    queue.insert(queue.begin() + std::ptrdiff_t(pos), std::make_move_iterator(children.begin()),
                 std::make_move_iterator(children.end()));
    if (!first_seed.count(function_key(f.entry, f.mode))) origin[function_key(f.entry, f.mode)] |= 2;
  }

  // Clean-up.
  if (!excludes.empty()) {
    const size_t n = functions.size();
    // Matches on the address alone, so both modes of an excluded entry go.
    std::erase_if(functions, [&](const Function& f) { return excludes.count(f.entry) != 0; });
    stats.excluded += n - functions.size();
  }
  // The trimming below searches forward for the next entry, so it needs this order.
  std::stable_sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
    if (a.entry != b.entry) return a.entry < b.entry;
    return a.mode < b.mode;
  });
  const auto is_hook = [&](const Function& f) {
    return !hooks.empty() && hooks.count(function_key(f.entry, f.mode)) != 0;
  };
  const auto diff = [](const Function& f) { return f.source - f.entry; };
  // Each end is cut back to the next entry of the same mode and source offset: 0x100 to 0x180
  // followed by 0x140 ends at 0x140. Hooks neither cut nor are cut, so the function around one
  // still spans it.
  for (size_t i = 0; i < functions.size(); ++i) {
    Function& fi = functions[i];
    if (is_hook(fi)) continue;
    for (size_t j = i + 1; j < functions.size(); ++j) {
      const Function& fj = functions[j];
      if (fj.mode != fi.mode || diff(fj) != diff(fi) || is_hook(fj)) continue;
      if (fj.entry > fi.entry) fi.end = std::min(fi.end, fj.entry);
      break;
    }
  }
  // A hook strictly inside another function becomes a resume point of the nearest enclosing one; a
  // hook with no such function stays in the list. Erasing waits until after the loops because best
  // points into the vector.
  if (!hooks.empty()) {
    uint64_t absorbed = 0;
    for (Function& h : functions) {
      if (!is_hook(h)) continue;
      Function* best = nullptr;
      for (Function& o : functions) {
        if (&o == &h || is_hook(o) || o.mode != h.mode || diff(o) != diff(h)) continue;
        if (o.entry < h.entry && h.entry < o.end && (!best || o.entry > best->entry)) best = &o;
      }
      if (best) {
        best->resume_points.push_back(h.entry);
        h.absorbed = true;
        ++absorbed;
      }
    }
    uint64_t with = 0;
    for (Function& f : functions) {
      std::sort(f.resume_points.begin(), f.resume_points.end());
      if (!f.resume_points.empty() && !f.absorbed) ++with;
    }
    stats.resume_points = absorbed;
    stats.functions_with_resume_points = with;
    std::erase_if(functions, [](const Function& f) { return f.absorbed; });
  }
  if (all_boundaries_resume) {
    uint64_t total = 0, with = 0;
    for (Function& f : functions) {
      const uint32_t s = instr_size(f.mode);
      // The entry itself is left out: 0x100 to 0x10C in steps of 4 gives 0x104 and 0x108. The
      // 64-bit counter cannot wrap at the top of the address space.
      for (uint64_t a = uint64_t(f.entry) + s; a < f.end; a += s) f.resume_points.push_back(uint32_t(a));
      std::sort(f.resume_points.begin(), f.resume_points.end());
      // Absorbed hooks may already be listed at some of these addresses.
      f.resume_points.erase(std::unique(f.resume_points.begin(), f.resume_points.end()),
                            f.resume_points.end());
      total += f.resume_points.size();
      if (!f.resume_points.empty()) ++with;
    }
    stats.resume_points = total;
    stats.functions_with_resume_points = with;
  }
  stats.functions_total = functions.size();
  stats.arm_functions = stats.thumb_functions = 0;
  stats.seeded_only = stats.discovered_only = stats.seeded_and_discovered = 0;
  for (const Function& f : functions) {
    ++(f.mode == CpuMode::Thumb ? stats.thumb_functions : stats.arm_functions);
    const uint8_t o = origin[function_key(f.entry, f.mode)];
    if (o == 1) ++stats.seeded_only;
    else if (o == 2) ++stats.discovered_only;
    else if (o == 3) ++stats.seeded_and_discovered;
  }
}

}  // namespace korvane
