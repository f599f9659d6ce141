#include "game/render/scene_render_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace velt {

struct SceneRenderQueueLockProbe {
  template <class Q>
  static std::mutex& lock_of(Q& q) {
    return q.mutex;
  }
  // A poll counted in, as one whose thread lost its processor mid-read.
  template <class Q>
  static void enter_poll(Q& q) {
    q.readers.fetch_add(1);
  }
  template <class Q>
  static void leave_poll(Q& q) {
    q.readers.fetch_sub(1);
  }
  template <class Q>
  static uint64_t views_released(Q& q) {
    return q.views_released.load();
  }
  template <class Q>
  static uint64_t nodes_made(Q& q) {
    return q.posted_spares.made() + q.retired_spares.made();
  }
};

namespace {

using Queue = SceneRenderQueue<int>;

// A latch the test opens; jobs that wait on it keep their worker busy.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class F>
bool eventually(F&& f) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Which jobs ran, and a gate for the ones that block.
struct Bench {
  std::mutex m;
  std::set<uint64_t> ran;
  std::atomic<int> started{0};
  Gate gate;
  std::function<int()> job(uint64_t seq, bool block = false) {
    return [this, seq, block] {
      {
        std::lock_guard<std::mutex> lock(m);
        ran.insert(seq);
      }
      ++started;
      if (block) gate.wait();
      return int(seq) * 10;
    };
  }
  std::set<uint64_t> ran_now() {
    std::lock_guard<std::mutex> lock(m);
    return ran;
  }
};

std::optional<uint64_t> latest(Queue& q, uint64_t limit) {
  auto r = q.latest_not_after(limit);
  if (!r) return std::nullopt;
  EXPECT_EQ(*r->frame, int(r->sequence) * 10);
  return r->sequence;
}

TEST(SceneRenderQueue, FiveSubmissionsWhileBothWorkersAreBusyKeepTheThreeNewest) {
  Bench b;
  Queue q(2, 3, 4);
  q.submit(1, b.job(1, true));
  q.submit(2, b.job(2, true));
  ASSERT_TRUE(eventually([&] { return b.started == 2; }));
  for (uint64_t s = 3; s <= 7; ++s) q.submit(s, b.job(s));
  b.gate.open();
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 7u && b.ran_now().size() == 5; }));
  EXPECT_EQ(b.ran_now(), (std::set<uint64_t>{1, 2, 5, 6, 7}));
}

TEST(SceneRenderQueue, KeepsTheFourNewestResults) {
  Bench b;
  Queue q(2, 3, 4);
  for (uint64_t s = 3; s <= 6; ++s) {
    q.submit(s, b.job(s));
    ASSERT_TRUE(eventually([&] { return latest(q, s) == s; })) << s;
  }
  EXPECT_EQ(latest(q, 3), 3u);  // still there: reading leaves it stored
  q.submit(7, b.job(7));
  ASSERT_TRUE(eventually([&] { return latest(q, 7) == 7u; }));
  EXPECT_EQ(latest(q, 5), 5u);
  EXPECT_EQ(latest(q, 2), std::nullopt);
  EXPECT_EQ(latest(q, 3), std::nullopt);  // erased by 7
  EXPECT_EQ(latest(q, 1000), 7u);
}

TEST(SceneRenderQueue, FailuresAreRethrownOnceOldestFirstAndAtMostFourKept) {
  Bench b;
  Gate hold;
  Queue q(1, 16, 4);
  q.submit(1, b.job(1, true));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  for (uint64_t s = 2; s <= 7; ++s) {
    q.submit(s, [s]() -> int { throw std::runtime_error("failed " + std::to_string(s)); });
  }
  std::atomic<bool> reached{false};
  q.submit(8, [&] {  // with one worker, 2 to 7 are recorded once this starts
    reached = true;
    hold.wait();
    return 80;
  });
  b.gate.open();
  ASSERT_TRUE(eventually([&] { return reached.load(); }));
  std::vector<std::string> seen;
  for (int k = 0; k < 4; ++k) {
    try {
      q.latest_not_after(100);
      ADD_FAILURE() << "no failure at " << k;
    } catch (const std::runtime_error& e) {
      seen.push_back(e.what());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"failed 4", "failed 5", "failed 6", "failed 7"}));
  EXPECT_EQ(latest(q, 100), 1u);  // every failure reported once; the picture of 1 stays
  hold.open();
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 8u; }));
}

TEST(SceneRenderQueue, AJobOfAnOlderGenerationIsDiscarded) {
  Bench b;
  Queue q(1, 3, 4);
  q.submit(1, b.job(1, true));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  q.clear();
  b.gate.open();
  q.submit(2, b.job(2));
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 2u; }));
  EXPECT_EQ(latest(q, 1), std::nullopt);
  EXPECT_EQ(b.ran_now(), (std::set<uint64_t>{1, 2}));
}

TEST(SceneRenderQueue, StopWithJobsPendingAndWorkersBusy) {
  Bench b;
  auto snapshot = std::make_shared<int>(5);
  std::weak_ptr<int> watched = snapshot;
  Queue q(2, 3, 4);
  q.submit(1, b.job(1, true));
  q.submit(2, b.job(2, true));
  ASSERT_TRUE(eventually([&] { return b.started == 2; }));
  q.submit(3, [held = std::move(snapshot)] { return *held; });
  q.submit(4, b.job(4));
  std::thread stopper([&] { q.stop(); });
  // Once stopping, submissions are refused; the pending jobs are destroyed unrun.
  ASSERT_TRUE(eventually([&] {
    try {
      q.submit(9, b.job(9));
      return false;
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) == "Scene workers have stopped";
    }
  }));
  EXPECT_TRUE(watched.expired());
  b.gate.open();
  stopper.join();
  EXPECT_EQ(b.ran_now(), (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(latest(q, 100), std::nullopt);  // finished after stop: discarded
  EXPECT_THROW(q.submit(10, b.job(10)), std::runtime_error);
  q.stop();  // a second stop is harmless
}

// A picture whose release asks the queue, from another thread, for a
// result: answered at once unless the queue's lock is held meanwhile.
struct ReleaseProbe {
  SceneRenderQueue<ReleaseProbe>* queue = nullptr;
  std::shared_ptr<std::atomic<int>> answered_in_time, probes;
  ReleaseProbe() = default;
  ReleaseProbe(ReleaseProbe&& o) noexcept
      : queue(std::exchange(o.queue, nullptr)), answered_in_time(std::move(o.answered_in_time)),
        probes(std::move(o.probes)) {}
  ~ReleaseProbe() {
    if (queue == nullptr) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++*probes;
    std::thread([q = queue, done, left = probes] {
      q->latest_not_after(0);
      *done = true;
      --*left;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (*done) ++*answered_in_time;
  }
};

// Pictures pushed out of the kept four are released with the lock free, so
// a poll never waits for a worker freeing one.
TEST(SceneRenderQueue, PicturesPushedOutAreReleasedOutsideTheLock) {
  auto in_time = std::make_shared<std::atomic<int>>(0), probes = std::make_shared<std::atomic<int>>(0);
  {
    SceneRenderQueue<ReleaseProbe> q(1, 3, 4);
    for (uint64_t s = 1; s <= 6; ++s) {
      q.submit(s, [&q, in_time, probes] {
        ReleaseProbe p;
        p.queue = &q;
        p.answered_in_time = in_time;
        p.probes = probes;
        return p;
      });
      ASSERT_TRUE(eventually([&] {
        auto r = q.latest_not_after(s);
        return r && r->sequence == s;
      })) << s;
    }
    // 1 and 2, pushed out by 5 and 6 (released just after 6 is stored).
    EXPECT_TRUE(eventually([&] { return *in_time == 2; })) << *in_time;
    q.clear();  // released by the worker too: nothing is locked meanwhile either
    EXPECT_TRUE(eventually([&] { return *in_time == 6; })) << *in_time;
    ASSERT_TRUE(eventually([&] { return *probes == 0; }));
  }
}

// Records the thread that destroys it (a job's snapshot).
struct ReleasedOn {
  using Where = std::shared_ptr<std::atomic<std::thread::id>>;
  Where where;
  explicit ReleasedOn(Where w) : where(std::move(w)) {}
  ReleasedOn(const ReleasedOn&) = default;
  ~ReleasedOn() {
    if (where.use_count() == 2) *where = std::this_thread::get_id();  // the last copy besides the test's
  }
};

// Snapshots of jobs dropped for newer ones, and of jobs and pictures a
// clear empties, are released by a worker, not by the submitting thread.
TEST(SceneRenderQueue, DroppedAndClearedWorkIsReleasedByAWorker) {
  Bench b;
  Queue q(1, 3, 4);
  q.submit(1, b.job(1, true));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  const auto dropped_where = std::make_shared<std::atomic<std::thread::id>>();
  const auto cleared_where = std::make_shared<std::atomic<std::thread::id>>();
  q.submit(2, [held = ReleasedOn(dropped_where)] { return 20; });
  for (uint64_t s = 3; s <= 5; ++s) q.submit(s, b.job(s));  // 2 makes room for 5
  b.gate.open();
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 5u; }));
  EXPECT_EQ(b.ran_now(), (std::set<uint64_t>{1, 3, 4, 5}));
  ASSERT_TRUE(eventually([&] { return *dropped_where != std::thread::id(); }));
  EXPECT_NE(*dropped_where, std::this_thread::get_id());
  Gate hold;
  q.submit(6, [&] {
    hold.wait();
    return 60;
  });
  q.submit(7, [held = ReleasedOn(cleared_where)] { return 70; });
  q.clear();
  hold.open();
  ASSERT_TRUE(eventually([&] { return *cleared_where != std::thread::id(); }));
  EXPECT_NE(*cleared_where, std::this_thread::get_id());
  EXPECT_EQ(latest(q, 100), std::nullopt);
}

// A worker descheduled while it holds the queue's lock: submitting and
// polling go on meanwhile, and the worker takes the job once it runs again.
TEST(SceneRenderQueue, SubmissionsAndPollsNeverWaitForTheLock) {
  Bench b;
  Queue q(1, 3, 4);
  q.submit(1, b.job(1));
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 1u; }));
  std::atomic<bool> held{false}, done{false}, done_while_held{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(SceneRenderQueueLockProbe::lock_of(q));
    held = true;
    done_while_held = eventually([&] { return done.load(); });
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  q.submit(2, b.job(2));
  EXPECT_EQ(latest(q, 100), 1u);
  done = true;
  holder.join();
  EXPECT_TRUE(done_while_held);
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 2u; }));
}

// A poll stalled mid-read (its thread descheduled) holds back only the
// freeing of the views it may be reading: workers go on publishing, other
// polls see the new pictures, and the replaced views go at a worker's next
// round once the poll is over.
TEST(SceneRenderQueue, APollInProgressKeepsItsViewsAndHoldsNothingElse) {
  Bench b;
  Queue q(1, 3, 4);
  q.submit(1, b.job(1));
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 1u; }));
  q.submit(2, b.job(2));  // a round with no poll counted in frees what 1 replaced
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 2u; }));
  const uint64_t released = SceneRenderQueueLockProbe::views_released(q);
  SceneRenderQueueLockProbe::enter_poll(q);
  for (uint64_t s = 3; s <= 4; ++s) {
    q.submit(s, b.job(s));
    ASSERT_TRUE(eventually([&] { return latest(q, 100) == s; })) << s;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(SceneRenderQueueLockProbe::views_released(q), released);
  SceneRenderQueueLockProbe::leave_poll(q);
  // Each submission gives the worker a round (a look may meet this
  // thread's own polls and wait for the next).
  uint64_t s = 5;
  EXPECT_TRUE(eventually([&] {
    const uint64_t n = s++;
    q.submit(n, b.job(n));
    return SceneRenderQueueLockProbe::views_released(q) >= released + 2;
  }));
}

// Submissions and pictures let go reuse the nodes the workers hand back:
// after the first few, none is made however many go through.
TEST(SceneRenderQueue, SubmissionsAndPicturesLetGoReuseTheirNodes) {
  Bench b;
  Queue q(2, 3, 4);
  std::shared_ptr<const int> shown;
  for (uint64_t s = 1; s <= 100; ++s) {
    q.submit(s, b.job(s));
    std::optional<Queue::Result> r;
    ASSERT_TRUE(eventually([&] {
      r = q.latest_not_after(s);
      return r && r->sequence == s;
    })) << s;
    q.release_later(std::exchange(shown, r->frame));
  }
  EXPECT_LE(SceneRenderQueueLockProbe::nodes_made(q), 8u);
}

// A picture whose destruction is noted.
struct Noted {
  std::shared_ptr<std::atomic<std::thread::id>> where;
  Noted(std::shared_ptr<std::atomic<std::thread::id>> w) : where(std::move(w)) {}
  Noted(Noted&& o) noexcept : where(std::move(o.where)) {}
  ~Noted() {
    if (where) *where = std::this_thread::get_id();
  }
};

// The picture on show, let go when the next one is shown: the last holder
// hands it to a worker, which frees it.
TEST(SceneRenderQueue, APictureLetGoIsReleasedByAWorker) {
  for (const bool asleep : {false, true}) {
    SceneRenderQueue<Noted> q(2, 3, 4);
    const auto where = std::make_shared<std::atomic<std::thread::id>>();
    q.submit(1, [where] { return Noted(where); });
    std::shared_ptr<const Noted> shown;
    ASSERT_TRUE(eventually([&] {
      auto r = q.latest_not_after(1);
      if (r) shown = r->frame;
      return shown != nullptr;
    }));
    q.clear();  // the queue's own holds go
    ASSERT_TRUE(eventually([&] { return shown.use_count() == 1; }));
    if (asleep) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    q.release_later(std::move(shown));
    ASSERT_TRUE(eventually([&] { return *where != std::thread::id(); })) << asleep;
    EXPECT_NE(*where, std::this_thread::get_id()) << asleep;
  }
}

// Workers idle for long stop looking for work and sleep: a submission
// still reaches them.
TEST(SceneRenderQueue, WorkersThatFellAsleepAreWoken) {
  Bench b;
  Queue q(2, 3, 4);
  for (uint64_t s = 1; s <= 3; ++s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    q.submit(s, b.job(s));
    ASSERT_TRUE(eventually([&] { return latest(q, 100) == s; })) << s;
  }
}

// Waking a worker must not hand the emulation thread's core to it.
TEST(SceneRenderQueue, WorkersRunAsBatchThreads) {
  int allowed = -1;
  std::thread([&] {
    sched_param p{};
    allowed = pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
  }).join();
  if (allowed != 0) GTEST_SKIP() << "batch scheduling refused here";
  Queue q(2, 3, 4);
  for (uint64_t s = 1; s <= 2; ++s) q.submit(s, [] { return sched_getscheduler(0) == SCHED_BATCH ? 10 : -1; });
  ASSERT_TRUE(eventually([&] { return q.latest_not_after(1).has_value() && q.latest_not_after(2).has_value(); }));
  EXPECT_EQ(*q.latest_not_after(1)->frame, 10);
  EXPECT_EQ(*q.latest_not_after(2)->frame, 10);
}

// A render that stops itself, as one ranked on the row pool by its sequence
// with the queue's stop line does at its next call: it runs until the line
// passes its sequence (or the gate opens) and notes whether it stopped.
std::function<int()> stoppable_job(Queue& q, uint64_t seq, Gate& started, std::atomic<bool>& open,
                                   std::atomic<bool>& stopped) {
  return [&q, seq, &started, &open, &stopped] {
    started.open();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!open.load() && std::chrono::steady_clock::now() < until) {
      if (q.unneeded_below().load() > seq) {
        stopped = true;
        throw RowWorkers::Stopped{};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return int(seq) * 10;
  };
}

// The polling thread's word (promise) makes an older job unneeded once a
// newer picture within its limit has finished, or once a newer one is on
// show: the older render stops, and nothing of it is kept or reported.
// Without the word, or with the newer picture past the limit (the older one
// may still be shown meanwhile), it runs to its end and is kept.
TEST(SceneRenderQueue, ARenderThatCanNoLongerBeShownIsStopped) {
  struct Case {
    const char* name;
    bool promised;
    uint64_t limit, shown;
    bool stops;
  };
  for (const Case& c : {Case{"no word given", false, 0, 0, false},
                        Case{"the newer picture within the limit", true, 2, 0, true},
                        Case{"the newer picture past the limit", true, 1, 0, false},
                        Case{"a newer picture on show", true, 1, 2, true},
                        Case{"the older picture itself on show", true, 1, 1, false}}) {
    SCOPED_TRACE(c.name);
    Bench b;
    Gate started;
    std::atomic<bool> open{false}, stopped{false};
    Queue q(2, 3, 4);
    q.submit(1, stoppable_job(q, 1, started, open, stopped));
    started.wait();
    if (c.promised) q.promise(c.limit, c.shown);
    q.submit(2, b.job(2));
    ASSERT_TRUE(eventually([&] { return latest(q, 100) == 2u; }));
    if (c.stops) {
      ASSERT_TRUE(eventually([&] { return q.renders_stopped() == 1; }));
      EXPECT_TRUE(stopped.load());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_FALSE(stopped.load());
      open = true;
      ASSERT_TRUE(eventually([&] { return latest(q, 1) == 1u; }));
      EXPECT_EQ(q.renders_stopped(), 0u);
    }
    EXPECT_EQ(latest(q, 100), 2u);  // no failure recorded
    EXPECT_EQ(latest(q, 1), c.stops ? std::nullopt : std::optional<uint64_t>(1));
  }
}

// Pending jobs older than the line are dropped unrun; a clear forgets the
// word, as the new generation's sequences start again.
TEST(SceneRenderQueue, UnneededJobsAreDroppedUnrunAndAClearForgetsTheWord) {
  Bench b;
  Queue q(1, 3, 4);
  q.submit(1, b.job(1, true));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  q.submit(2, b.job(2));
  q.submit(3, b.job(3));
  q.submit(4, b.job(4));
  q.promise(10, 3);  // 3 on show: 1 and 2 unneeded (1, running and unranked, runs on)
  b.gate.open();
  ASSERT_TRUE(eventually([&] { return latest(q, 100) == 4u; }));
  EXPECT_EQ(b.ran_now(), (std::set<uint64_t>{1, 3, 4}));
  EXPECT_EQ(q.unneeded_dropped(), 1u);
  EXPECT_EQ(q.renders_stopped(), 0u);
  q.clear();
  for (uint64_t s = 1; s <= 2; ++s) {
    q.submit(s, b.job(s));
    ASSERT_TRUE(eventually([&] { return latest(q, s) == s; })) << s;
  }
  EXPECT_EQ(q.unneeded_dropped(), 1u);
}

// Callables of every kind a job holds: small ones kept inside the task,
// large ones and ones whose move may throw on the heap; each runs, moves
// and is destroyed exactly once.
struct MayThrowOnMove {
  std::shared_ptr<int> held;
  explicit MayThrowOnMove(std::shared_ptr<int> h) : held(std::move(h)) {}
  MayThrowOnMove(MayThrowOnMove&& o) noexcept(false) : held(std::move(o.held)) {}
  int operator()() const { return *held + 3; }
};

TEST(InlineTask, KeepsSmallCallablesInsideAndRunsMovesAndDestroysEveryKind) {
  const auto held = std::make_shared<int>(7);
  struct Case {
    const char* name;
    std::function<InlineTask<int>()> make;
    bool inside;
    int result;
  };
  const Case cases[] = {
      {"small lambda", [&] { return InlineTask<int>([h = held] { return *h; }); }, true, 7},
      {"lambda of the job's size",
       [&] {
         return InlineTask<int>([h = held, a = uint64_t{1}, b = uint64_t{2}, c = uint64_t{3}, d = uint64_t{4},
                                 e = static_cast<void*>(nullptr)] { return *h + int(a + b + c + d) + (e ? 1 : 0); });
       },
       true, 17},
      {"std::function", [&] { return InlineTask<int>(std::function<int()>([h = held] { return *h * 2; })); }, true, 14},
      {"large lambda",
       [&] {
         std::array<uint8_t, 200> pad{};
         pad[199] = 1;
         return InlineTask<int>([h = held, pad] { return *h + pad[199]; });
       },
       false, 8},
      {"move may throw", [&] { return InlineTask<int>(MayThrowOnMove(held)); }, false, 10},
  };
  for (const Case& c : cases) {
    InlineTask<int> task = c.make();
    EXPECT_EQ(held.use_count(), 2) << c.name;
    EXPECT_EQ(task.stored_inline(), c.inside) << c.name;
    EXPECT_EQ(task(), c.result) << c.name;
    InlineTask<int> moved(std::move(task));
    EXPECT_FALSE(task) << c.name;
    EXPECT_EQ(moved(), c.result) << c.name;
    InlineTask<int> assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved) << c.name;
    EXPECT_EQ(assigned(), c.result) << c.name;
    EXPECT_EQ(held.use_count(), 2) << c.name;
    assigned = nullptr;
    EXPECT_FALSE(assigned) << c.name;
    EXPECT_EQ(held.use_count(), 1) << c.name;
  }
}

}  // namespace
}  // namespace velt
