#include "game/render/row_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velt {
namespace {

// Every row of [0, rows) is visited once, by ascending contiguous bands.
void expect_exact_cover(RowWorkers& workers, uint32_t rows) {
  std::vector<std::atomic<int>> seen(rows);
  std::vector<std::atomic<uint32_t>> band_of(rows);
  workers.for_each_band(rows, [&](uint32_t begin, uint32_t end) {
    ASSERT_LT(begin, end);
    for (uint32_t y = begin; y < end; ++y) {
      seen[y].fetch_add(1);
      band_of[y] = begin;
    }
  });
  for (uint32_t y = 0; y < rows; ++y) {
    ASSERT_EQ(seen[y].load(), 1) << "row " << y << " of " << rows;
    if (y > 0) EXPECT_GE(band_of[y].load(), band_of[y - 1].load());
  }
  uint32_t covered = 0;
  for (uint32_t k = 0; k < workers.bands(rows); ++k) {
    EXPECT_EQ(workers.band_begin(rows, k), covered);
    covered = workers.band_begin(rows, k + 1);
  }
  EXPECT_EQ(covered, rows);
}

TEST(RowWorkers, BandsCoverEveryRowOnce) {
  for (unsigned threads : {1u, 2u, 4u, 7u}) {
    RowWorkers workers(threads);
    EXPECT_EQ(workers.threads(), threads);
    for (uint32_t rows : {0u, 1u, 2u, 5u, 160u, 720u, 2160u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows");
      expect_exact_cover(workers, rows);
      EXPECT_LE(workers.bands(rows), RowWorkers::kMaxBands);
    }
  }
}

TEST(RowWorkers, OneThreadRunsOneBandOnTheCaller) {
  RowWorkers workers(1);
  const auto caller = std::this_thread::get_id();
  int calls = 0;
  workers.for_each_band(1080, [&](uint32_t begin, uint32_t end) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 1080u);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
}

// Many short calls back to back: no band of one call may run into the next.
TEST(RowWorkers, BackToBackCallsKeepTheirOwnWork) {
  RowWorkers workers(4);
  for (uint32_t call = 0; call < 2000; ++call) {
    const uint32_t rows = 1 + call % 37;
    std::atomic<uint64_t> sum{0};
    workers.for_each_band(rows, [&, call](uint32_t begin, uint32_t end) {
      for (uint32_t y = begin; y < end; ++y) sum += uint64_t{y} + call;
    });
    ASSERT_EQ(sum.load(), uint64_t{rows} * (rows - 1) / 2 + uint64_t{rows} * call) << "call " << call;
  }
}

TEST(RowWorkers, LowestThrowingBandIsRethrownAfterAllBands) {
  for (unsigned threads : {1u, 3u}) {
    RowWorkers workers(threads);
    const uint32_t rows = 90;
    const uint32_t n = workers.bands(rows);
    std::atomic<uint32_t> ran{0};
    try {
      workers.for_each_band(rows, [&](uint32_t begin, uint32_t) {
        ++ran;
        if (begin == workers.band_begin(rows, n - 1)) throw std::runtime_error("last");
        if (n > 1 && begin == workers.band_begin(rows, n / 2)) throw std::runtime_error("middle");
      });
      FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), n > 1 ? "middle" : "last");
    }
    EXPECT_EQ(ran.load(), n);
    expect_exact_cover(workers, rows);  // still usable
  }
}

TEST(RowWorkers, NestedCallRunsOnTheCallingThread) {
  RowWorkers workers(3);
  std::atomic<uint64_t> rows_seen{0};
  workers.for_each_band(12, [&](uint32_t begin, uint32_t end) {
    const auto me = std::this_thread::get_id();
    workers.for_each_band(10, [&](uint32_t b, uint32_t e) {
      EXPECT_EQ(std::this_thread::get_id(), me);
      rows_seen += e - b;
    });
    rows_seen += end - begin;
  });
  EXPECT_EQ(rows_seen.load(), uint64_t{10} * workers.bands(12) + 12);
}

TEST(RowWorkers, CallersOnSeveralThreadsKeepTheirOwnRows) {
  RowWorkers workers(4);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      for (int call = 0; call < 300; ++call) {
        std::vector<uint8_t> rows(200 + c, 0);
        workers.for_each_band(uint32_t(rows.size()), [&](uint32_t begin, uint32_t end) {
          for (uint32_t y = begin; y < end; ++y) ++rows[y];
        });
        for (uint8_t r : rows) wrong = wrong || r != 1;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_FALSE(wrong.load());
}

// Two calls at once run side by side: the first one's bands wait for a band
// of the second, which could never start if calls took turns.
TEST(RowWorkers, ConcurrentCallsShareTheThreads) {
  for (unsigned threads : {2u, 4u}) {
    RowWorkers workers(threads);
    std::mutex m;
    std::condition_variable cv;
    bool second_ran = false, first_started = false, timed_out = false;
    std::thread first([&] {
      workers.for_each_band(threads * 3, [&](uint32_t, uint32_t) {
        std::unique_lock lock(m);
        first_started = true;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return second_ran; })) timed_out = true;
      });
    });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return first_started; });
    }
    workers.for_each_band(5, [&](uint32_t, uint32_t) {
      std::lock_guard lock(m);
      second_ran = true;
      cv.notify_all();
    });
    first.join();
    EXPECT_FALSE(timed_out) << threads << " threads";
    expect_exact_cover(workers, 300);
  }
}

// A free pool thread takes the side task while the caller is still in
// main: main waits for it to start, which it could never do if the caller
// ran it afterwards. The task's own calls share the pool, not run as a band.
TEST(RowWorkers, SideTaskRunsOnAFreeThreadBesideMain) {
  for (unsigned threads : {2u, 4u}) {
    RowWorkers workers(threads);
    const auto caller = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    bool side_started = false, timed_out = false, side_elsewhere = false, side_in_band = true;
    int sides = 0, mains = 0;
    const RowWorkers::Waits before = RowWorkers::thread_waits();
    workers.run_beside(
        [&] {
          {
            std::lock_guard lock(m);
            side_started = true;
            ++sides;
            side_elsewhere = std::this_thread::get_id() != caller;
            side_in_band = workers.running_band();
          }
          cv.notify_all();
          expect_exact_cover(workers, 720);
        },
        [&] {
          ++mains;
          std::unique_lock lock(m);
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return side_started; })) timed_out = true;
        });
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(side_elsewhere);
    EXPECT_FALSE(side_in_band);
    EXPECT_EQ(sides, 1);
    EXPECT_EQ(mains, 1);
    // The caller's record: one side task, not its own.
    EXPECT_EQ(RowWorkers::thread_waits().sides - before.sides, 1u);
    EXPECT_EQ(RowWorkers::thread_waits().own_sides - before.own_sides, 0u);
    expect_exact_cover(workers, 300);  // still usable
  }
}

// With no pool thread free to take it, the caller runs the side task after
// main: one thread, every core taken by the caller, or inside a band.
TEST(RowWorkers, SideTaskWithoutAFreeThreadRunsOnTheCallerAfterMain) {
  struct Case {
    const char* name;
    unsigned threads, cores, reserved;
    bool in_band;
  };
  for (const Case& c : {Case{"one thread", 1, 0, 0, false}, Case{"one core", 4, 1, 0, false},
                        Case{"cores reserved", 4, 0, 3, false}, Case{"in a band", 3, 0, 0, true}}) {
    SCOPED_TRACE(c.name);
    RowWorkers workers(c.threads, c.cores);
    workers.reserve_cores(c.reserved);
    std::vector<std::string> order;
    RowWorkers::Waits before{}, after{};
    const auto both = [&] {
      before = RowWorkers::thread_waits();
      const auto me = std::this_thread::get_id();
      workers.run_beside(
          [&] {
            EXPECT_EQ(std::this_thread::get_id(), me);
            order.push_back("side");
          },
          [&] {
            EXPECT_EQ(std::this_thread::get_id(), me);
            order.push_back("main");
          });
      after = RowWorkers::thread_waits();
    };
    if (c.in_band) {
      workers.for_each_band(1, [&](uint32_t, uint32_t) { both(); });
    } else {
      both();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"main", "side"}));
    EXPECT_EQ(after.sides - before.sides, 1u);
    EXPECT_EQ(after.own_sides - before.own_sides, 1u);
    EXPECT_EQ(after.side_wait_us, before.side_wait_us);  // nothing to wait for
  }
}

// A caller's record of its bands: all its own on one thread or inside a
// band; the bands of a shared call counted whoever ran them.
TEST(RowWorkers, ThreadWaitsCountTheCallersBands) {
  struct Case {
    const char* name;
    unsigned threads;
    bool in_band;
  };
  for (const Case& c : {Case{"one thread", 1, false}, Case{"in a band", 3, true}, Case{"shared", 3, false}}) {
    SCOPED_TRACE(c.name);
    RowWorkers workers(c.threads);
    RowWorkers::Waits before{}, after{};
    const auto call = [&] {
      before = RowWorkers::thread_waits();
      workers.for_each_band(720, [](uint32_t, uint32_t) {});
      after = RowWorkers::thread_waits();
    };
    if (c.in_band) {
      workers.for_each_band(1, [&](uint32_t, uint32_t) { call(); });
    } else {
      call();
    }
    EXPECT_EQ(after.bands - before.bands, workers.bands(720));
    if (c.threads == 1 || c.in_band) EXPECT_EQ(after.own_bands - before.own_bands, workers.bands(720));
    EXPECT_LE(after.own_bands - before.own_bands, after.bands - before.bands);
    EXPECT_GE(after.band_wait_us, before.band_wait_us);
  }
}

TEST(RowWorkers, SideTaskErrorComesBeforeMainsAndBothRun) {
  struct Case {
    bool side_throws, main_throws;
    const char* expected;
  };
  for (unsigned threads : {1u, 3u}) {
    for (const Case& c : {Case{true, true, "side"}, Case{true, false, "side"}, Case{false, true, "main"}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, expecting " + c.expected);
      RowWorkers workers(threads);
      std::atomic<int> ran{0};
      try {
        workers.run_beside(
            [&] {
              ++ran;
              if (c.side_throws) throw std::runtime_error("side");
            },
            [&] {
              ++ran;
              if (c.main_throws) throw std::runtime_error("main");
            });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.expected);
      }
      EXPECT_EQ(ran.load(), 2);
      expect_exact_cover(workers, 300);  // still usable
    }
  }
}

// However many threads the pool has, no more work at once than its cores
// allow, less those reserved; a single caller counted among them. Bands
// that spin a little overlap wherever the pool lets them.
TEST(RowWorkers, NoMoreThreadsWorkAtOnceThanTheCoresAllow) {
  struct Case {
    unsigned threads, cores, reserved, limit;
  };
  for (const Case& c : {Case{8, 3, 0, 3}, Case{8, 3, 1, 2}, Case{8, 3, 5, 1}, Case{4, 0, 0, 4}, Case{4, 8, 2, 6}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.cores) + " cores, " +
                 std::to_string(c.reserved) + " reserved");
    RowWorkers workers(c.threads, c.cores);
    workers.reserve_cores(c.reserved);
    EXPECT_EQ(workers.working_limit(), c.limit);
    std::atomic<unsigned> now{0}, most{0};
    const auto band = [&] {
      const unsigned n = ++now;
      for (unsigned m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
      --now;
    };
    for (int call = 0; call < 20; ++call) {
      workers.for_each_band(2160, [&](uint32_t, uint32_t) { band(); });
      // A side task and its nested calls are counted too.
      workers.run_beside([&] { workers.for_each_band(2160, [&](uint32_t, uint32_t) { band(); }); },
                         [&] { workers.for_each_band(2160, [&](uint32_t, uint32_t) { band(); }); });
    }
    EXPECT_LE(most.load(), c.limit);
    workers.reserve_cores(0);
    expect_exact_cover(workers, 2160);
  }
}

void raise_to(std::atomic<unsigned>& most, unsigned n) {
  for (unsigned m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
  }
}

// Calls from another thread spinning in bands, which note the most threads
// counted as working at once and the most of these bands running at once.
// The thread holds a Working scope throughout, counted before the
// constructor returns (a thread entering counts itself whatever the count).
struct BusyCaller {
  RowWorkers& workers;
  std::atomic<bool> stop{false}, counted{false};
  std::atomic<unsigned> most{0}, bands_now{0}, most_bands{0}, calls{0};
  std::thread thread;
  explicit BusyCaller(RowWorkers& w) : workers(w) {
    thread = std::thread([this] {
      const RowWorkers::Working working(workers);
      counted = true;
      while (!stop.load()) {
        workers.for_each_band(64, [&](uint32_t, uint32_t) {
          raise_to(most_bands, ++bands_now);
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
          while (std::chrono::steady_clock::now() < until) raise_to(most, workers.working());
          --bands_now;
        });
        ++calls;
      }
    });
    while (!counted.load()) std::this_thread::yield();
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  ~BusyCaller() { finish(); }
};

// A thread inside a Working scope holds a core between its calls too: the
// pool starts no thread for it, whatever others ask meanwhile; nested
// scopes and calls count it once.
TEST(RowWorkers, AWorkingScopeHoldsItsCoreBetweenCalls) {
  RowWorkers workers(4, 2);
  EXPECT_EQ(workers.working(), 0u);
  {
    const RowWorkers::Working working(workers);
    EXPECT_EQ(workers.working(), 1u);
    {
      const RowWorkers::Working again(workers);
      EXPECT_EQ(workers.working(), 1u);
    }
    EXPECT_EQ(workers.working(), 1u);
    workers.for_each_band(8, [&](uint32_t, uint32_t) {});
    EXPECT_EQ(workers.working(), 1u);
    BusyCaller other(workers);
    // This thread's own serial work meanwhile: the other caller gets the
    // one core left, and no pool thread starts on its bands.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // However slowly the other thread is given a processor.
    while (other.calls.load() < 3) std::this_thread::yield();
    other.finish();
    EXPECT_LE(other.most.load(), 2u);
    EXPECT_EQ(other.most_bands.load(), 1u);
  }
  EXPECT_EQ(workers.working(), 0u);
  expect_exact_cover(workers, 300);
}

// A caller asleep until a pool thread ends its call's last band is counted
// again by that thread, in its stead, before it wakes: the pool never has
// more working at once than its cores allow, the caller, ready, included.
TEST(RowWorkers, ACallerWokenAtItsCallsEndTakesTheCoreOfTheThreadThatEndedIt) {
  RowWorkers workers(4, 3);
  // Counted before the other caller starts.
  const RowWorkers::Working working(workers);
  BusyCaller other(workers);
  const std::thread::id me = std::this_thread::get_id();
  for (int call = 0; call < 40; ++call) {
    std::atomic<bool> taken{false};
    workers.for_each_band(2, [&](uint32_t, uint32_t) {
      if (std::this_thread::get_id() != me) {
        taken = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      // Leaves the other band to a pool thread (if one is free soon).
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (!taken.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
  }
  other.finish();
  EXPECT_LE(other.most.load(), 3u);
}

// A caller whose last band or side task is on a pool thread spins a while
// for its end, then sleeps: whether the end comes at once, during the spin
// or long after it, the call returns only once that work is done (its rows
// written, its error rethrown) and leaves the caller counted as before.
TEST(RowWorkers, ACallReturnsOnlyOnceItsWorkElsewhereHasEndedHoweverLate) {
  struct Case {
    const char* name;
    std::chrono::microseconds late;
    bool throws, counted;
  };
  using std::chrono::microseconds;
  for (const Case& c : {Case{"at once", microseconds(0), false, false}, Case{"soon", microseconds(10), false, false},
                        Case{"soon, counted", microseconds(10), false, true},
                        Case{"soon, throwing", microseconds(10), true, false},
                        Case{"well into the spin", microseconds(400), false, false},
                        Case{"late", microseconds(3000), false, false},
                        Case{"late, counted", microseconds(3000), false, true},
                        Case{"late, throwing", microseconds(3000), true, false}}) {
    SCOPED_TRACE(c.name);
    RowWorkers workers(2);
    std::optional<RowWorkers::Working> working;
    if (c.counted) working.emplace(workers);
    const unsigned counted = c.counted ? 1 : 0;
    const std::thread::id me = std::this_thread::get_id();
    for (int round = 0; round < 5; ++round) {
      // Band 0 is the caller's (it takes its first band before any pool
      // thread can); it waits until the pool thread holds band 1.
      std::vector<int> rows(2, 0);
      std::atomic<bool> taken{false};
      bool threw = false;
      try {
        workers.for_each_band(2, [&](uint32_t begin, uint32_t) {
          if (std::this_thread::get_id() == me) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!taken.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            rows[begin] = 1;
            return;
          }
          taken = true;
          std::this_thread::sleep_for(c.late);
          rows[begin] = 1;
          if (c.throws) throw std::runtime_error("band");
        });
      } catch (const std::runtime_error&) {
        threw = true;
      }
      ASSERT_TRUE(taken.load()) << "no pool thread took band 1";
      EXPECT_EQ(rows, (std::vector<int>{1, 1})) << "round " << round;
      EXPECT_EQ(threw, c.throws);
      EXPECT_EQ(workers.working(), counted);

      int side = 0;
      std::atomic<bool> started{false};
      threw = false;
      try {
        workers.run_beside(
            [&] {
              started = true;
              std::this_thread::sleep_for(c.late);
              side = 1;
              if (c.throws) throw std::runtime_error("side");
            },
            [&] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!started.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            });
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_EQ(side, 1) << "round " << round;
      EXPECT_EQ(threw, c.throws);
      EXPECT_EQ(workers.working(), counted);
    }
  }
}

// A caller waiting for its side task runs the bands of the task's own calls
// that no thread has taken: with the pool's one thread in the task, the
// task's first band waits until another band has run elsewhere, which only
// the caller can do. Its bands are the call's like any other (rows written
// once, an error of one rethrown through the task). It takes no band of a
// call from elsewhere: another thread's call, made while the caller waits,
// keeps its bands.
TEST(RowWorkers, ACallerWaitingForItsSideTaskRunsOnlyThatTasksBands) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "a helped band throws" : "no band throws");
    RowWorkers workers(2);
    const std::thread::id me = std::this_thread::get_id();
    constexpr uint32_t kRows = 60;
    std::vector<std::atomic<int>> seen(kRows);
    std::atomic<int> on_caller{0};
    std::atomic<bool> started{false}, timed_out{false};
    const RowWorkers::Waits before = RowWorkers::thread_waits();
    bool threw = false;
    try {
      workers.run_beside(
          [&] {
            started = true;
            workers.for_each_band(kRows, [&](uint32_t begin, uint32_t end) {
              for (uint32_t y = begin; y < end; ++y) seen[y].fetch_add(1);
              if (std::this_thread::get_id() == me) {
                ++on_caller;
                if (throws) throw std::runtime_error("helped");
                return;
              }
              if (begin != 0) return;
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (on_caller.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
              if (on_caller.load() == 0) timed_out = true;
            });
          },
          [&] {
            while (!started.load()) std::this_thread::yield();
          });
    } catch (const std::runtime_error& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "helped");
    }
    EXPECT_FALSE(timed_out) << "the waiting caller ran none of its side task's bands";
    EXPECT_GE(on_caller.load(), 1);
    EXPECT_EQ(threw, throws);
    for (uint32_t y = 0; y < kRows; ++y) EXPECT_EQ(seen[y].load(), 1) << "row " << y;
    EXPECT_EQ(RowWorkers::thread_waits().helped_bands - before.helped_bands, uint64_t(on_caller.load()));
    EXPECT_EQ(workers.working(), 0u);
  }

  // The side task holds the pool's one thread until another thread's call
  // has ended; that call's bands are its caller's alone meanwhile.
  RowWorkers workers(2);
  const std::thread::id me = std::this_thread::get_id();
  std::atomic<bool> side_started{false}, other_started{false}, other_done{false}, other_on_caller{false};
  std::thread other;
  workers.run_beside(
      [&] {
        side_started = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!other_done.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      },
      [&] {
        while (!side_started.load()) std::this_thread::yield();
        other = std::thread([&] {
          workers.for_each_band(60, [&](uint32_t, uint32_t) {
            if (std::this_thread::get_id() == me) other_on_caller = true;
            other_started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          });
          other_done = true;
        });
        // The caller starts waiting with the other call's bands open.
        while (!other_started.load()) std::this_thread::yield();
      });
  other.join();
  EXPECT_TRUE(other_done.load());
  EXPECT_FALSE(other_on_caller.load()) << "the waiting caller ran a band of a call not its side task's";
  expect_exact_cover(workers, 300);
}

// A free pool thread takes work of the lowest rank first, whichever came
// first; of like rank (unranked alike) the oldest, a side task before bands.
// The pool's one thread is held by a side task while two pieces of work
// wait, the second made after the first; each caller holds its own first
// band (or main) until the pool thread has chosen.
TEST(RowWorkers, AFreeThreadTakesTheLowestRankedWorkFirst) {
  struct Case {
    const char* name;
    uint64_t first_rank, second_rank;
    bool second_is_side;  // the second a side task, not a call
    char expected;        // whose work the pool thread ran first
  };
  for (const Case& c : {Case{"calls, the second ranked lower", 2, 1, false, 'b'},
                        Case{"calls, the first ranked lower", 1, 2, false, 'a'},
                        Case{"calls, unranked", 0, 0, false, 'a'},
                        Case{"calls, unranked before ranked", 3, 0, false, 'b'},
                        Case{"a side task ranked higher waits behind bands", 1, 2, true, 'a'},
                        Case{"a side task ranked lower", 2, 1, true, 'b'},
                        Case{"a side task of like rank", 5, 5, true, 'b'},
                        Case{"a side task, unranked", 0, 0, true, 'b'}}) {
    SCOPED_TRACE(c.name);
    RowWorkers workers(2, 8);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto wait_for = [&](const std::atomic<bool>& flag) {
      while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      return flag.load();
    };
    std::atomic<bool> held{false}, let_go{false}, a_in{false}, b_in{false}, chosen{false}, callers_go{false};
    std::atomic<std::thread::id> a_id{}, b_id{};
    std::mutex m;
    std::string ran;  // the pool thread's work, in order
    const auto note = [&](char who) {
      const auto me = std::this_thread::get_id();
      if (me == a_id.load() || me == b_id.load()) return;
      std::lock_guard lock(m);
      ran += who;
      chosen = true;
    };
    std::thread holder([&] {
      workers.run_beside(
          [&] {
            held = true;
            wait_for(let_go);
          },
          [&] { wait_for(held); });
    });
    ASSERT_TRUE(wait_for(held));
    std::thread a([&] {
      a_id = std::this_thread::get_id();
      const RowWorkers::Order order(c.first_rank);
      workers.for_each_band(6, [&](uint32_t begin, uint32_t) {
        if (std::this_thread::get_id() == a_id.load() && begin == 0) {
          a_in = true;
          wait_for(callers_go);
        }
        note('a');
      });
    });
    ASSERT_TRUE(wait_for(a_in));
    std::thread b([&] {
      b_id = std::this_thread::get_id();
      const RowWorkers::Order order(c.second_rank);
      if (c.second_is_side) {
        workers.run_beside([&] { note('b'); },
                           [&] {
                             b_in = true;
                             wait_for(callers_go);
                           });
        return;
      }
      workers.for_each_band(6, [&](uint32_t begin, uint32_t) {
        if (std::this_thread::get_id() == b_id.load() && begin == 0) {
          b_in = true;
          wait_for(callers_go);
        }
        note('b');
      });
    });
    EXPECT_TRUE(wait_for(b_in));
    let_go = true;
    EXPECT_TRUE(wait_for(chosen)) << "the pool thread took nothing";
    callers_go = true;
    holder.join();
    a.join();
    b.join();
    std::lock_guard lock(m);
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran[0], c.expected) << "pool thread ran " << ran;
    EXPECT_EQ(workers.working(), 0u);
  }
}

// A rank told to stop (its stop line raised above it) skips the bands no
// thread has started and its call throws Stopped; the bands already started
// run whole, and a call inside a band is never cut short. The first band to
// start raises the line; any other started meanwhile waits until it has, so
// no thread gets a second band before the line is up.
TEST(RowWorkers, ARankToldToStopSkipsTheBandsNotStartedAndThrows) {
  enum class Shape { kCall, kSideTasksCall, kCallInsideABand };
  struct Case {
    const char* name;
    unsigned threads;
    Shape shape;
    bool line_given;
    uint64_t raised_to;  // the line, against the rank 5
    bool raised_before;  // before the call, not by its first band
    bool stops;
  };
  for (const Case& c : {Case{"four threads", 4, Shape::kCall, true, 6, false, true},
                        Case{"raised before the call", 4, Shape::kCall, true, 6, true, true},
                        Case{"one thread (one band, on the caller), raised before", 1, Shape::kCall, true, 9, true, true},
                        Case{"raised to the rank itself", 4, Shape::kCall, true, 5, false, false},
                        Case{"no line given", 4, Shape::kCall, false, 6, false, false},
                        Case{"a side task's call", 4, Shape::kSideTasksCall, true, 6, false, true},
                        Case{"a call inside a band", 4, Shape::kCallInsideABand, true, 6, false, true}}) {
    SCOPED_TRACE(c.name);
    RowWorkers workers(c.threads, 8);
    std::atomic<uint64_t> line{0};
    std::atomic<bool> raised{false};
    std::atomic<uint32_t> started{0}, finished{0};
    const uint32_t rows = 48, n = workers.bands(rows);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto band = [&](uint32_t, uint32_t) {
      if (started.fetch_add(1) == 0) {
        line = c.raised_to;
        raised = true;
      }
      while (!raised.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      ++finished;
    };
    if (c.raised_before) {
      line = c.raised_to;
      raised = true;
    }
    const RowWorkers::Order order(5, c.line_given ? &line : nullptr);
    bool threw = false;
    uint32_t inner_ran = 0;
    try {
      switch (c.shape) {
        case Shape::kCall:
          workers.for_each_band(rows, band);
          break;
        case Shape::kSideTasksCall: {
          // Main waits for the side task to start on a pool thread.
          std::atomic<bool> side_in{false};
          workers.run_beside(
              [&] {
                side_in = true;
                workers.for_each_band(rows, band);
              },
              [&] {
                while (!side_in.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
              });
          break;
        }
        case Shape::kCallInsideABand:
          workers.for_each_band(rows, [&](uint32_t begin, uint32_t end) {
            if (begin != 0) return band(begin, end);
            std::atomic<uint32_t> inner{0};
            workers.for_each_band(rows, [&](uint32_t b, uint32_t e) {
              if (inner++ == 0) band(b, e);
            });
            inner_ran = inner.load();
          });
          break;
      }
    } catch (const RowWorkers::Stopped&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.stops);
    EXPECT_EQ(started.load(), finished.load());  // no band cut short
    if (!c.stops) {
      EXPECT_EQ(started.load(), n);
    } else if (c.raised_before) {
      EXPECT_EQ(started.load(), 0u);
    } else if (c.shape == Shape::kCallInsideABand) {
      EXPECT_EQ(inner_ran, n);  // the inner call ran every band
    } else {
      EXPECT_GE(started.load(), 1u);
      EXPECT_LE(started.load(), c.threads);  // at most one band a thread
    }
    // The pool is as before: counts back at rest, later calls whole.
    EXPECT_EQ(workers.working(), 0u);
    line = 0;
    expect_exact_cover(workers, rows);
  }
}

TEST(RowWorkers, SharedPoolIsOneAndWorks) {
  RowWorkers& a = shared_row_workers();
  EXPECT_EQ(&a, &shared_row_workers());
  EXPECT_GE(a.threads(), 1u);
  EXPECT_LE(a.threads(), 8u);
  expect_exact_cover(a, 2160);
}

}  // namespace
}  // namespace velt
