#include "game/surfaces/plane_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "game/render/row_workers.h"
#include "game/surfaces/object_surface.h"
#include "object_rom.h"
#include "random_commands.h"
#include "sanitizer_build.h"

namespace velt {
namespace {

std::vector<uint8_t> patterned_bitmap() {
  std::vector<uint8_t> b(kObjectBitmapSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 29 + (i >> 9));
  return b;
}

// Draws a random frame so that both planes hold more than the start does.
void scribble(ObjectSurface& s) {
  for (const auto& c : test::random_commands(5, 200, {.wild = false, .max_extent = 60})) {
    try {
      s.draw_ordinary(c.view());
    } catch (const std::exception&) {
    }
  }
}

// A surface on kept planes starts exactly as one on new planes: whatever
// the planes' last surface drew, and whatever the new one starts from.
TEST(SurfacePlanes, KeptPlanesStartAsNewOnes) {
  const std::vector<uint8_t> zero(kObjectBitmapSize, 0), sevens(kObjectBitmapSize, 7), pattern = patterned_bitmap();
  for (const std::vector<uint8_t>* initial : {&zero, &sevens, &pattern}) {
    for (uint32_t w : {1080u, 1620u, 3240u}) {
      const uint32_t h = w * 2 / 3;
      drop_surface_planes();
      const ObjectSurface fresh(test::object_rom(), *initial, w, h);
      const uint8_t* used[2];
      {
        ObjectSurface old(test::object_rom(), pattern, w, h);
        scribble(old);
        ASSERT_NE(std::count(old.surface.written.begin(), old.surface.written.end(), 1), 0);
        used[0] = old.surface.pixels.data();
        used[1] = old.surface.written.data();
      }
      const ObjectSurface again(test::object_rom(), *initial, w, h);
      const uint8_t* got[2] = {again.surface.pixels.data(), again.surface.written.data()};
      EXPECT_TRUE(std::is_permutation(got, got + 2, used)) << w << ": planes not reused";
      EXPECT_TRUE(again.surface.pixels == fresh.surface.pixels) << w;
      EXPECT_TRUE(again.surface.written == fresh.surface.written) << w;
    }
  }
}

TEST(SurfacePlanes, KeepsOnlyLargePlanesOfAboutTheSizeAskedAndAFewOfThem) {
  drop_surface_planes();
  { RectSurface small(240, 160); }
  EXPECT_EQ(drop_surface_planes(), 0u);

  const uint8_t* big;
  {
    RectSurface s(3240, 2160);
    big = s.pixels.data();
  }
  {
    RectSurface half(1620, 1080);  // a quarter of the size: new planes
    EXPECT_NE(half.pixels.data(), big);
    EXPECT_NE(half.written.data(), big);
  }
  {
    RectSurface again(3240, 2160);
    const bool reused = again.pixels.data() == big || again.written.data() == big;
    EXPECT_TRUE(reused);
  }
  {
    std::vector<RectSurface> many;
    for (int k = 0; k < 10; ++k) many.emplace_back(1080, 720);
  }
  EXPECT_EQ(drop_surface_planes(), 12u);
  EXPECT_EQ(drop_surface_planes(), 0u);
}

// Surfaces made, drawn and dropped on several threads at once never share a
// plane: each thread's marks survive untouched until it drops the surface.
TEST(SurfacePlanes, ConcurrentSurfacesNeverSharePlanes) {
  drop_surface_planes();
  constexpr int kThreads = 4, kRounds = 30;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      for (int round = 0; round < kRounds; ++round) {
        RectSurface s(1080, 720);
        if (std::any_of(s.pixels.begin(), s.pixels.end(), [](uint8_t v) { return v != 0; }) ||
            std::any_of(s.written.begin(), s.written.end(), [](uint8_t v) { return v != 0; })) {
          ++bad;
        }
        const uint8_t mark = uint8_t(1 + t);
        std::memset(s.pixels.data(), mark, s.pixels.size());
        std::memset(s.written.data(), mark, s.written.size());
        std::this_thread::yield();
        if (std::any_of(s.pixels.begin(), s.pixels.end(), [&](uint8_t v) { return v != mark; }) ||
            std::any_of(s.written.begin(), s.written.end(), [&](uint8_t v) { return v != mark; })) {
          ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}


// The minor faults of the calling thread so far.
long thread_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Large planes on pages the allocator maps anew (as after a resize): the
// cleared ones are all zero, both kinds have their size, a surface on them
// equals one on kept planes, several threads may take them at once, and
// where the system maps pages ahead the caller does not fault in all of a
// large plane's pages.
TEST(SurfacePlanes, NewPlanesOnNewPagesAreClearedAndMappedAhead) {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // large blocks mapped anew from here on
  drop_surface_planes();
  const long page = sysconf(_SC_PAGESIZE);
  for (size_t bytes : {size_t{3240} * 2160, size_t{3240} * 2160 * 3, size_t{1} << 20, (size_t{1} << 20) + 1}) {
    for (bool cleared : {true, false}) {
      const long before = thread_faults();
      std::vector<uint8_t> plane = cleared ? take_surface_plane(bytes) : take_surface_plane_uncleared(bytes);
      const long faults = thread_faults() - before;
      ASSERT_EQ(plane.size(), bytes);
      if (cleared) EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0; })) << bytes;
      std::memset(plane.data(), 0x5A, plane.size());
      const long pages = long(bytes) / page;
      void* probe = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(probe, MAP_FAILED);
      const bool ahead = madvise(probe, size_t(page), MADV_POPULATE_WRITE) == 0;
      munmap(probe, size_t(page));
      give_surface_plane(std::move(plane));
      drop_surface_planes();
      // ThreadSanitizer's shadow of every page the caller writes faults in too.
      if (ahead && shared_row_workers().threads() >= 2 && !test_build::kThreadSanitizer && bytes >= (size_t{4} << 20)) {
        // Checked on large planes only, and over a few takes: a pool thread
        // woken for the bands may get no processor before the caller has
        // done them all on a loaded machine (a 1 MiB plane's pages take the
        // caller about 0.1 ms), while a large plane's take maps large pages
        // or spreads over the pool long enough for a thread to join.
        long fewest = faults;
        for (int again = 0; again < 8 && fewest >= pages * 3 / 4; ++again) {
          const long start = thread_faults();
          std::vector<uint8_t> next = cleared ? take_surface_plane(bytes) : take_surface_plane_uncleared(bytes);
          fewest = std::min(fewest, thread_faults() - start);
          give_surface_plane(std::move(next));
          drop_surface_planes();
        }
        EXPECT_LT(fewest, pages * 3 / 4) << bytes;
      }
    }
  }
  const std::vector<uint8_t> pattern = patterned_bitmap();
  std::vector<uint8_t> first_pixels, first_written;
  {
    ObjectSurface fresh(test::object_rom(), pattern, 3240, 2160);
    scribble(fresh);
    first_pixels = fresh.surface.pixels;
    first_written = fresh.surface.written;
  }
  {
    ObjectSurface kept(test::object_rom(), pattern, 3240, 2160);
    scribble(kept);
    EXPECT_TRUE(kept.surface.pixels == first_pixels);
    EXPECT_TRUE(kept.surface.written == first_written);
  }
  drop_surface_planes();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&bad] {
      for (int round = 0; round < 4; ++round) {
        const std::vector<uint8_t> plane = take_surface_plane(size_t{3240} * 2160 * 3);
        if (!std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0; })) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  drop_surface_planes();
}

}  // namespace
}  // namespace velt
