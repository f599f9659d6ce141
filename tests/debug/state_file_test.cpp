// Save-state files: the written file and its siblings, the files a load
// refuses before reading them, and a destination that cannot be moved aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "debug/mod_state.h"
#include "debug/save_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and a fresh machine, since the test framework builds a
// new fixture object per test. The context holds plain pointers to the bus and ppu members, so it
// is usable only while the fixture lives.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-state-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer; dir is taken from it afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = pattern;
    bus.save.configure_sram(32768);
    bus.ewram[5] = 0x42;
    ctx.bus = &bus;
    ctx.ppu = &ppu;
  }
  void TearDown() override {
    // With an error code passed in, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return (fs::path(dir) / name).string(); }
  // Serializes the machine as it stands now. Tests compare it with a written file, or take it
  // before and after a call to show that the machine did not change.
  std::vector<uint8_t> image() {
    std::vector<uint8_t> out;
    EXPECT_TRUE(korvane::debug::save_state_bytes(&out, ctx, nullptr));
    return out;
  }

  std::string dir;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  korvane::debug::SnapshotContext ctx;
};

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(StateFileTest, SavesOverAnOldStateWithoutLeavingSiblings) {
  const std::string path = at("game.state3");
  std::string error;
  ASSERT_TRUE(korvane::debug::save_state(path.c_str(), ctx, &error)) << error;
  // The second save must differ from the first, otherwise a stale file would pass the comparison
  // below.
  bus.ewram[5] = 0x43;
  ASSERT_TRUE(korvane::debug::save_state(path.c_str(), ctx, &error)) << error;
  EXPECT_TRUE(read_all(path) == image());
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_FALSE(fs::exists(path + ".bak"));
  // Clearing the byte proves that the 0x43 seen at the end came from the file.
  bus.ewram[5] = 0;
  ASSERT_TRUE(korvane::debug::load_state(path.c_str(), ctx, &error)) << error;
  EXPECT_EQ(0x43, bus.ewram[5]);
}

TEST_F(StateFileTest, ReportsEveryFileItCannotUse) {
  const std::string missing_dir = at("nowhere/state1");
  const std::string empty = at("empty.state");
  std::ofstream(empty).close();
  const std::string folder = at("folder.state");
  fs::create_directory(folder);
  const std::string fifo = at("fifo.state");
  // A plain blocking open of a fifo for reading waits until a writer appears, and there is none
  // here. A load that tried it would hang instead of failing.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // A sparse file one byte over the largest image: refused by its size.
  const std::string huge = at("huge.state");
  {
    std::ofstream out(huge, std::ios::binary);
    out << "GBAS";
  }
  fs::resize_file(huge, korvane::debug::max_state_image_bytes(ctx) + 1);
  struct Case {
    const char* name;
    bool save;
    std::string path;
    std::string text;
  };
  // The save case expects the .tmp name in its message because the data goes to that sibling
  // first. The folder, fifo and device cases expect the same text as a missing file.
  const Case cases[] = {
      {"missing folder", true, missing_dir, "snapshot: cannot open for write: " + missing_dir + ".tmp"},
      {"missing file", false, at("missing.state"), "snapshot: cannot open for read: " + at("missing.state")},
      {"empty file", false, empty, "snapshot: empty/unreadable: " + empty},
      {"folder", false, folder, "snapshot: cannot open for read: " + folder},
      {"fifo", false, fifo, "snapshot: cannot open for read: " + fifo},
      {"device", false, "/dev/zero", "snapshot: cannot open for read: /dev/zero"},
      {"too large", false, huge, "snapshot: state file too large: " + huge},
  };
  // Taken once, before the loop, so a change made by one refused case would show up in that case's
  // own comparison.
  const std::vector<uint8_t> before = image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const bool ok = c.save ? korvane::debug::save_state(c.path.c_str(), ctx, &error)
                           : korvane::debug::load_state(c.path.c_str(), ctx, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.text, error);
    EXPECT_TRUE(before == image());
  }
  EXPECT_FALSE(fs::exists(missing_dir + ".tmp"));
  // The limit grows with the registered mod providers.
  korvane::debug::ModStateRegistry registry;
  korvane::debug::ModStateProvider p;
  p.id = "one";
  p.save = [](void*, std::vector<uint8_t>*, std::string*) { return true; };
  p.validate = [](void*, korvane::debug::SnapshotReader*, std::string*) { return true; };
  p.load = [](void*, korvane::debug::SnapshotReader*) {};
  ASSERT_TRUE(registry.register_provider(p, nullptr));
  korvane::debug::SnapshotContext with_mods = ctx;
  with_mods.mods = &registry;
  // With one provider registered the expected limit is 16,777,216 + 4,194,304 + 74 = 20,971,594
  // bytes.
  EXPECT_EQ((16ull << 20) + (4ull << 20) + 74, korvane::debug::max_state_image_bytes(with_mods));
}

TEST_F(StateFileTest, ADestinationThatCannotBeMovedAsideKeepsTheNewDataInTheTmpFile) {
  const std::string path = at("slot.state");
  // Both the destination and its .bak name are folders with something in them. A file cannot be
  // renamed over a folder, nor a folder over one that is not empty, so both ways are blocked.
  fs::create_directories(fs::path(path) / "inside");
  fs::create_directories(fs::path(path + ".bak") / "inside");
  std::string error;
  EXPECT_FALSE(korvane::debug::save_state(path.c_str(), ctx, &error));
  // rfind with position 0 tests for a prefix. The reason inside the parentheses is left unchecked.
  EXPECT_EQ(0u, error.rfind("snapshot: cannot replace " + path + " (", 0)) << error;
  const std::string tail = "); new data kept in " + path + ".tmp";
  // Must stop the test here: with a shorter error the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(error.size(), tail.size());
  EXPECT_EQ(tail, error.substr(error.size() - tail.size())) << error;
  EXPECT_TRUE(read_all(path + ".tmp") == image());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(StateFileTest, ALoneFolderAtTheDestinationIsMovedAside) {
  const std::string path = at("slot.state");
  // Unlike the test above, no .bak exists, so even a folder with contents can be renamed out of
  // the way.
  fs::create_directories(fs::path(path) / "inside");
  std::string error;
  ASSERT_TRUE(korvane::debug::save_state(path.c_str(), ctx, &error)) << error;
  EXPECT_TRUE(read_all(path) == image());
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
