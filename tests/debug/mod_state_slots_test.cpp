/*
 * Drives the slot store on real files in a fresh temporary folder and checks both the returned
 * text and what is left on disk. A slot with key K lives in K.mod, the slot it replaced in K.bak,
 * and a write in progress in K.tmp. The tests share one pattern: put writes a slot, often twice so
 * that a backup exists, then the files are damaged or blocked by hand, and get tells which copy
 * was read or why none was. Damage to K.mod leads to the backup, while an intact K.mod of another
 * identity ends the read.
 */
#include "debug/mod_state_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::debug::canonical_mod_slot_key;
using korvane::debug::read_mod_state_slot;
using korvane::debug::write_mod_state_slot;

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty bytes here, not an error.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

fs::path golden(const char* name) { return fs::path(KORVANE_TEST_SOURCE_DIR) / "debug" / "golden" / name; }

// Each test gets its own folder, so keys may repeat between tests and a check for an empty folder
// sees only that test's files.
class ModSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "korvane-modslots-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in place, which is why the path sits in a
    // modifiable string.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }
  fs::path file(const char* name) const { return dir / name; }

  // Writes and checks it went through.
  void put(const std::string& key, const std::string& identity, const Bytes& payload) {
    std::string error;
    // A failed ASSERT leaves only put, not the test that called it, so the lines after the call
    // still run.
    ASSERT_TRUE(write_mod_state_slot(dir, key, identity, payload, &error)) << error;
  }
  // What a read gives: the payload or the error text.
  std::string get(const std::string& key, const std::string& identity, Bytes* out) {
    std::string error;
    return read_mod_state_slot(dir, key, identity, out, &error) ? "ok" : error;
  }

  fs::path dir;
};

TEST(ModSlotKey, CanonicalForms) {
  struct Case {
    std::string key;
    const char* expect;  // the canonical key, or the error text
  } cases[] = {
      {"Slot_A-1", "slot_a-1"},
      {"9lives", "9lives"},
      {std::string(48, 'k'), nullptr},
      {std::string(49, 'k'), "mod state: invalid slot key"},
      {"", "mod state: invalid slot key"},
      {"-slot", "mod state: slot key must start alphanumeric"},
      {"_slot", "mod state: slot key must start alphanumeric"},
      {"my slot", "mod state: slot key contains unsafe characters"},
      {"a.b", "mod state: slot key contains unsafe characters"},
      {"../up", "mod state: slot key contains unsafe characters"},
      {"a/b", "mod state: slot key contains unsafe characters"},
      {"caf\xC3\xA9", "mod state: slot key contains unsafe characters"},
  };
  for (const Case& c : cases) {
    // The marker text shows whether a refused key wrote to the output.
    std::string out = "unchanged";
    std::string error;
    const bool ok = canonical_mod_slot_key(c.key, &out, &error);
    // A null expectation means the key is already canonical: 48 times 'k' comes back as it went
    // in, while 49 is one over the limit.
    const std::string expect = c.expect != nullptr ? c.expect : c.key;
    if (ok) {
      EXPECT_EQ(out, expect) << c.key;
    } else {
      EXPECT_EQ(error, expect) << c.key;
      EXPECT_EQ(out, "unchanged") << c.key;
    }
    // rfind from position 0 is a prefix test, so success is expected exactly when the table does
    // not hold an error text.
    EXPECT_EQ(ok, expect.rfind("mod state: ", 0) != 0) << c.key;
  }
  std::string error;
  EXPECT_FALSE(canonical_mod_slot_key("slot", nullptr, &error));
  EXPECT_EQ(error, "mod state: invalid slot key");
}

TEST_F(ModSlots, EmptyIdentityAndPayloadMakeTheTwentyFourByteFile) {
  // The key is given as "Empty" but the file is empty.mod: names on disk use the lower-case
  // canonical key, and the read below finds it through "EMPTY".
  put("Empty", "", {});
  EXPECT_EQ(read_file(file("empty.mod")), read_file(golden("mod_slot_empty.mod")));
  EXPECT_EQ(fs::file_size(file("empty.mod")), 24u);
  put("small", "velt-dudediz/usa", {0, 1, 2, 0xFE, 0xFF});
  EXPECT_EQ(read_file(file("small.mod")), read_file(golden("mod_slot_small.mod")));
  // Filled beforehand, because reading an empty payload must clear what the caller's vector held.
  Bytes out = {9};
  EXPECT_EQ(get("EMPTY", "", &out), "ok");
  EXPECT_TRUE(out.empty());
}

TEST_F(ModSlots, WritingTwiceKeepsTheFirstAsBackup) {
  put("twice", "id", {1});
  EXPECT_FALSE(fs::exists(file("twice.bak")));
  put("twice", "id", {2, 2});
  Bytes out;
  EXPECT_EQ(get("twice", "id", &out), "ok");
  EXPECT_EQ(out, (Bytes{2, 2}));
  EXPECT_FALSE(fs::exists(file("twice.tmp")));
  // Without the main file the read has to come from the backup, which shows that the second write
  // kept {1}.
  fs::remove(file("twice.mod"));
  EXPECT_EQ(get("twice", "id", &out), "ok");
  EXPECT_EQ(out, Bytes{1});
}

// In each case {7, 7, 7} is the backup and {8, 8, 8, 8} the damaged main file, so the payload read
// back tells which of the two was used.
TEST_F(ModSlots, DamagedSlotFilesFallBackToTheBackup) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& mod);
  } cases[] = {
      {"one payload byte flipped",
       [](const fs::path& p) {
         Bytes b = read_file(p);
         // The length stays right here, so only a check over the contents can notice the change.
         b.back() ^= 0x01;
         write_file(p, b);
       }},
      {"truncated",
       [](const fs::path& p) {
         Bytes b = read_file(p);
         b.resize(b.size() - 1);
         write_file(p, b);
       }},
      {"shorter than the header", [](const fs::path& p) { write_file(p, Bytes(23, 0)); }},
      {"one byte longer",
       [](const fs::path& p) {
         Bytes b = read_file(p);
         b.push_back(0);
         write_file(p, b);
       }},
      {"other magic",
       [](const fs::path& p) {
         Bytes b = read_file(p);
         b[7] = '2';
         write_file(p, b);
       }},
      {"identity length 257 in the header",
       [](const fs::path& p) {
         Bytes b = read_file(p);
         // Bytes 12 and 13 become 0x01 0x01, low byte first: 0x0101 = 257, one more than the
         // longest identity allowed.
         b[12] = 0x01;
         b[13] = 0x01;
         write_file(p, b);
       }},
      {"a folder", [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"missing", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const Case& c : cases) {
    put("fall", "me", {7, 7, 7});
    put("fall", "me", {8, 8, 8, 8});
    c.damage(file("fall.mod"));
    Bytes out;
    EXPECT_EQ(get("fall", "me", &out), "ok") << c.what;
    EXPECT_EQ(out, (Bytes{7, 7, 7})) << c.what;
    std::error_code ec;
    // remove_all and not remove, as one case leaves a folder under this name.
    fs::remove_all(file("fall.mod"), ec);
    fs::remove(file("fall.bak"), ec);
  }
}

TEST_F(ModSlots, IdentityDecidesWhoseSlotItIs) {
  Bytes out = {0x55};
  // Another identity in K.mod is final, even with a good backup.
  put("who", "mine", {1});
  put("who", "theirs", {2});
  // The second put moved the slot of "mine" to who.bak, so a readable match exists and is still
  // not used.
  EXPECT_EQ(get("who", "mine", &out), "mod state: sidecar identity mismatch");
  // With K.mod gone, the backup of another identity is refused as such.
  fs::remove(file("who.mod"));
  EXPECT_EQ(get("who", "theirs", &out), "mod state: backup identity mismatch");
  // Nothing valid at all.
  write_file(file("who.mod"), Bytes(30, 0));
  // The 30 zero bytes are long enough for the 24-byte header but are no slot; the 5 bytes are
  // shorter than the header.
  write_file(file("who.bak"), Bytes(5, 1));
  EXPECT_EQ(get("who", "mine", &out), "mod state: no valid sidecar slot");
  fs::remove(file("who.mod"));
  fs::remove(file("who.bak"));
  EXPECT_EQ(get("who", "mine", &out), "mod state: no valid sidecar slot");
  // None of the refused reads above touched the output.
  EXPECT_EQ(out, Bytes{0x55});
  // An identity that is a prefix of the stored one is another identity.
  put("prefix", "mine", {3});
  EXPECT_EQ(get("prefix", "min", &out), "mod state: sidecar identity mismatch");
}

TEST_F(ModSlots, RefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* what;
    fs::path directory;
    std::string key, identity;
    size_t payload;
    const char* error;
  } cases[] = {
      {"drive-relative", "C:foo", "k", "", 0, "mod state: drive-relative sidecar directory rejected"},
      {"bare drive", "z:", "k", "", 0, "mod state: drive-relative sidecar directory rejected"},
      {"bad key", "", "no way", "", 0, "mod state: slot key contains unsafe characters"},
      {"identity 257", "", "k", std::string(257, 'i'), 0, "mod state: sidecar identity or payload too large"},
      {"payload over 16 MiB", "", "k", "", 0x1000001, "mod state: sidecar identity or payload too large"},
  };
  for (const Case& c : cases) {
    // An empty directory in the table stands for the test's own folder, whose path is not known
    // when the table is written.
    const fs::path d = c.directory.empty() ? dir : c.directory;
    std::string error;
    EXPECT_FALSE(write_mod_state_slot(d, c.key, c.identity, Bytes(c.payload, 1), &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(dir));
  // On a POSIX system "C:foo" is an ordinary relative name, so a write that was let through would
  // leave a folder in the working directory.
  EXPECT_FALSE(fs::exists("C:foo"));
  std::string error;
  Bytes out;
  EXPECT_FALSE(read_mod_state_slot("C:foo", "k", "", &out, &error));
  EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
  EXPECT_FALSE(read_mod_state_slot(dir, "k", "", nullptr, &error));
  EXPECT_EQ(error, "mod state: null payload output");
  // The largest identity and payload are allowed.
  put("big", std::string(256, 'i'), Bytes(0x1000000, 3));
  EXPECT_EQ(get("big", std::string(256, 'i'), &out), "ok");
  EXPECT_EQ(out.size(), 0x1000000u);
}

TEST_F(ModSlots, NewParentFoldersAreCreated) {
  const fs::path nested = dir / "a" / "b";
  std::string error;
  ASSERT_TRUE(write_mod_state_slot(nested, "deep", "id", {4}, &error)) << error;
  Bytes out;
  EXPECT_TRUE(read_mod_state_slot(nested, "deep", "id", &out, &error));
  EXPECT_EQ(out, Bytes{4});
}

TEST_F(ModSlots, FailedWritesLeaveTheOldSlotReadable) {
  std::string error;
  // A folder cannot be made below a regular file.
  write_file(file("plain"), {1});
  EXPECT_FALSE(write_mod_state_slot(file("plain") / "sub", "k", "id", {1}, &error));
  EXPECT_EQ(error, "mod state: cannot create sidecar directory");

  // A folder named K.tmp stands where the new file would be written.
  put("old", "id", {5});
  fs::create_directory(file("old.tmp"));
  EXPECT_FALSE(write_mod_state_slot(dir, "old", "id", {6}, &error));
  EXPECT_EQ(error, "mod state: temporary sidecar write failed");
  // The clean-up after the failed write must not remove something at K.tmp that the write did not
  // create.
  EXPECT_TRUE(fs::is_directory(file("old.tmp")));
  Bytes out;
  EXPECT_EQ(get("old", "id", &out), "ok");
  EXPECT_EQ(out, Bytes{5});
  fs::remove(file("old.tmp"));

  // A folder with something in it where the backup would go.
  fs::create_directory(file("old.bak"));
  write_file(file("old.bak") / "keep", {1});
  EXPECT_FALSE(write_mod_state_slot(dir, "old", "id", {7}, &error));
  EXPECT_EQ(error, "mod state: cannot make sidecar backup");
  // This failure comes after the new file was written, so the temporary one has to be gone again
  // and old.mod still in place.
  EXPECT_FALSE(fs::exists(file("old.tmp")));
  EXPECT_EQ(get("old", "id", &out), "ok");
  EXPECT_EQ(out, Bytes{5});
}

TEST_F(ModSlots, SparseSlotOverTheLimitIsNotRead) {
  put("sparse", "id", {1});
  put("sparse", "id", {2});
  // 64 GiB that take no room: reading it would take minutes and the memory.
  const int fd = ::open(file("sparse.mod").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Growing an emptied file leaves a hole that reads as zeros. The contents would be refused too,
  // so the time limit below is what shows that the size was checked first.
  ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
  ::close(fd);
  Bytes out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("sparse", "id", &out), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(out, Bytes{1});
  // Just over the limit is refused by size as well.
  ASSERT_EQ(::truncate(file("sparse.mod").c_str(), 24 + 0x1000000 + 256 + 1), 0);
  EXPECT_EQ(get("sparse", "id", &out), "ok");
  EXPECT_EQ(out, Bytes{1});
}

// Opening a FIFO for reading normally waits for a writer, and none comes here. The read runs in
// its own thread so that a hang becomes a failed check after about 5 seconds (500 waits of 10 ms).
TEST_F(ModSlots, FifoNamedLikeTheSlotDoesNotBlock) {
  put("fifo", "id", {1});
  put("fifo", "id", {2});
  fs::remove(file("fifo.mod"));
  ASSERT_EQ(::mkfifo(file("fifo.mod").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::string result;
  Bytes out;
  std::thread reader([&] {
    result = get("fifo", "id", &out);
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool blocked = !done;
  if (blocked) {
    // Let the reader go so the test can end.
    const int fd = ::open(file("fifo.mod").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // Only after the join may result and out be read, since the reader thread writes them.
  reader.join();
  EXPECT_FALSE(blocked);
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(out, Bytes{1});
}

// Random truncations, extensions and byte changes of a valid slot file, with
// and without a backup: each is refused with a text or falls back.
TEST_F(ModSlots, DamagedFilesFromAFixedSeed) {
  put("fuzz", "the-identity", Bytes{10, 20, 30});
  // Kept in memory because odd rounds delete fuzz.bak and even rounds put it back.
  const Bytes backup = read_file(file("fuzz.mod"));
  put("fuzz", "the-identity", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Bytes good = read_file(file("fuzz.mod"));
  std::mt19937 rng(25);
  for (int round = 0; round < 600; ++round) {
    Bytes b = good;
    switch (rng() % 3) {
      case 0:
        // The good file has 24 + 12 + 9 = 45 bytes, so the new length is 0 to 44 and at least one
        // byte is lost.
        b.resize(rng() % b.size());
        break;
      case 1:
        b.resize(b.size() + 1 + rng() % 8, static_cast<uint8_t>(rng()));
        break;
      default:
        // Each XOR value is 1 to 255 and so changes its byte, but two hits on the same byte can
        // cancel out.
        for (uint32_t n = 1 + rng() % 4; n > 0; --n) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
    }
    // Changes that cancelled out leave a valid file, for which the expectations below do not hold.
    if (b == good) continue;
    write_file(file("fuzz.mod"), b);
    const bool with_backup = (round & 1) == 0;
    if (with_backup) {
      write_file(file("fuzz.bak"), backup);
    } else {
      fs::remove(file("fuzz.bak"));
    }
    Bytes out = {0xEE};
    const std::string r = get("fuzz", "the-identity", &out);
    if (with_backup) {
      EXPECT_EQ(r, "ok") << "round " << round;
      EXPECT_EQ(out, (Bytes{10, 20, 30})) << "round " << round;
    } else {
      // A changed byte inside the stored identity also has to end here and not as an identity
      // mismatch: damage is told apart from a slot of another identity.
      EXPECT_EQ(r, "mod state: no valid sidecar slot") << "round " << round;
      EXPECT_EQ(out, Bytes{0xEE}) << "round " << round;
    }
  }
}

}  // namespace
