// The moderation list: file reading edge cases, changes and their saves,
// the blocked list's measuring and cutting, and refused server ids.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_test_files.h"
#include "launcher/netplay/launcher_moderation.h"

namespace {

using launcher_test::fresh_folder;
using launcher_test::get;
using launcher_test::put;

// One row as the tests compare it. Level 1 is an entry of [ignored], level 2 one of [blocked], and
// -1 stands for no row.
struct Entry {
  std::string id, label;
  int level;
};

Entry entry(int i) {
  char id[64] = {}, label[80] = {};
  int level = -1;
  if (!ostrik_moderation_get(i, id, sizeof id, label, sizeof label, &level)) return {"<none>", "", -1};
  return {id, label, level};
}

// Drops the explanatory header so tests can compare just the sections. The 20 is the length of the
// marker with its newline. Without the marker the whole file comes back, and the comparison fails
// with all of it on show.
std::string body_after_header(const std::string& file) {
  const size_t at = file.find("while it is closed.\n");
  return at == std::string::npos ? file : file.substr(at + 20);
}

TEST(Moderation, ReadsTheFileAsItsEdgeCasesSay) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Entry> expected;
  };
  // One character either side of the id limit: an overlong id in the file loses its line, rather
  // than being cut to an id that might belong to someone else.
  const std::string id40(40, 'x'), id39(39, 'y');
  const Case cases[] = {
      {"header with trailing blanks", "[ignored]   \r\nabc = Al\n", {{"abc", "Al", 1}}},
      {"header in another case drops its entries", "[Ignored]\nabc = Al\n[blocked]\ndef = Bo\n", {{"def", "Bo", 2}}},
      {"lines before any header", "abc = Al\n[blocked]\ndef=Bo\n", {{"def", "Bo", 2}}},
      {"id with = and nothing, id alone", "[ignored]\nabc =\n  def  \n", {{"abc", "", 1}, {"def", "", 1}}},
      {"comments and blanks", "# c\n; c\n\n[ignored]\n\t# no\nabc\t=\tAl Bee  \n", {{"abc", "Al Bee", 1}}},
      {"40-char id skipped, 39 kept", "[blocked]\n" + id40 + " = a\n" + id39 + " = b\n", {{id39, "b", 2}}},
      {"long label cut to 63", "[ignored]\nabc = " + std::string(70, 'L') + "\n", {{"abc", std::string(63, 'L'), 1}}},
      {"unknown section resets", "[ignored]\na=1\n[other]\nb=2\n", {{"a", "1", 1}}},
  };
  for (const Case& c : cases) {
    const auto dir = fresh_folder("mod-read");
    put(dir / "moderation.ini", c.file);
    ostrik_moderation_load(dir.c_str());
    // The exact count also shows that each load replaces the rows of the case before.
    ASSERT_EQ(ostrik_moderation_count(), static_cast<int>(c.expected.size())) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Entry e = entry(static_cast<int>(i));
      EXPECT_EQ(e.id, c.expected[i].id) << c.name;
      EXPECT_EQ(e.label, c.expected[i].label) << c.name;
      EXPECT_EQ(e.level, c.expected[i].level) << c.name;
    }
  }
}

TEST(Moderation, StopsReadingAtAFullTable) {
  const auto dir = fresh_folder("mod-full");
  std::string file = "[blocked]\n";
  // 600 lines against 512 rows: id0 to id511 are kept and the last 88 dropped.
  for (int i = 0; i < 600; ++i) file += "id" + std::to_string(i) + " = n\n";
  put(dir / "moderation.ini", file);
  ostrik_moderation_load(dir.c_str());
  EXPECT_EQ(ostrik_moderation_count(), 512);
  ostrik_moderation_set("newcomer", "N", 1);  // full: nothing, no save
  EXPECT_EQ(ostrik_moderation_count(), 512);
  // Byte for byte the old file: a save here would have written only the 512 rows held and lost the
  // other 88.
  EXPECT_EQ(get(dir / "moderation.ini"), file);
  ostrik_moderation_set("id3", "", 1);  // a listed id still changes
  EXPECT_EQ(ostrik_moderation_level("id3"), 1);
}

TEST(Moderation, ChangesSaveTheWholeFile) {
  const auto dir = fresh_folder("mod-set");
  // Nothing to read yet, but the load still sets the folder that later changes save to.
  ostrik_moderation_load(dir.c_str());
  EXPECT_EQ(ostrik_moderation_count(), 0);
  ostrik_moderation_set("a1", "Ann", 1);
  ostrik_moderation_set("b2", "Bob", 2);
  ostrik_moderation_set("c3", "Cid", 1);
  std::string file = get(dir / "moderation.ini");
  ASSERT_EQ(file.rfind("# Players you have chosen", 0), 0u);
  // Sections are written ignored first, each in row order, so c3 comes before b2 though it was
  // added later.
  EXPECT_EQ(body_after_header(file), "\n[ignored]\na1 = Ann\nc3 = Cid\n\n[blocked]\nb2 = Bob\n");

  // Blocking an ignored account changes it in place; an empty label keeps the old.
  ostrik_moderation_set("a1", "", 2);
  EXPECT_EQ(entry(0).label, "Ann");
  EXPECT_EQ(entry(0).level, 2);
  // Blocked includes ignored: level 2 answers yes to both questions, level 1 just to the first.
  EXPECT_EQ(ostrik_moderation_is_ignored("a1"), 1);
  EXPECT_EQ(ostrik_moderation_is_blocked("a1"), 1);
  EXPECT_EQ(ostrik_moderation_is_blocked("c3"), 0);
  ostrik_moderation_set("a1", "Annie", 1);
  EXPECT_EQ(entry(0).label, "Annie");

  // Removing the first of three moves the third into its row.
  ostrik_moderation_set("a1", nullptr, 0);
  EXPECT_EQ(entry(0).id, "c3");
  EXPECT_EQ(body_after_header(get(dir / "moderation.ini")), "\n[ignored]\nc3 = Cid\n\n[blocked]\nb2 = Bob\n");
  ostrik_moderation_set("zz", nullptr, 0);  // absent: nothing
  ostrik_moderation_set("", "x", 1);
  ostrik_moderation_set(nullptr, "x", 1);
  // c3 and b2 remain; the absent, empty and null ids added no row.
  EXPECT_EQ(ostrik_moderation_count(), 2);
  EXPECT_EQ(ostrik_moderation_level(nullptr), 0);
  EXPECT_EQ(ostrik_moderation_level(""), 0);

  // A 40-character id from a server is kept cut to 39.
  ostrik_moderation_set(std::string(40, 'q').c_str(), "Q", 1);
  EXPECT_EQ(ostrik_moderation_level(std::string(39, 'q').c_str()), 1);

  // What was saved reads back as it stands.
  ostrik_moderation_load(dir.c_str());
  EXPECT_EQ(ostrik_moderation_count(), 3);
  EXPECT_EQ(ostrik_moderation_level("b2"), 2);
  // With three rows the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(ostrik_moderation_get(3, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(ostrik_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST(Moderation, RefusesServerTextsThatWouldNotReadBack) {
  const auto dir = fresh_folder("mod-safe");
  ostrik_moderation_load(dir.c_str());
  // Saved as they are, these would change meaning on reading: '=' ends the id, "[x" and "#x" look
  // like a header and a comment, outer blanks are trimmed and a newline splits the line. ';'
  // separates ids in the blocked list.
  for (const char* id : {"a;b", "a=b", "[x", "#x", " x", "x ", "x\ty", "x\ny", "\tx"}) {
    ostrik_moderation_set(id, "L", 2);
    EXPECT_EQ(ostrik_moderation_level(id), 0) << id;
  }
  EXPECT_EQ(ostrik_moderation_count(), 0);
  ostrik_moderation_set("ok", "two\nlines\r", 1);
  // Line breaks turn into spaces, keeping the entry on one line. The trailing space lasts only
  // until the reload, which trims it.
  EXPECT_EQ(entry(0).label, "two lines ");
  ostrik_moderation_load(dir.c_str());
  EXPECT_EQ(ostrik_moderation_count(), 1);
  EXPECT_EQ(entry(0).label, "two lines");
}

TEST(Moderation, BlockedListMeasuresAndCuts) {
  const auto dir = fresh_folder("mod-list");
  ostrik_moderation_load(dir.c_str());
  ostrik_moderation_set("aaa", "A", 2);
  ostrik_moderation_set("ign", "I", 1);
  ostrik_moderation_set("bbbb", "B", 2);
  // 3 + 1 + 4 = 8: two blocked ids and one separator, without the terminator; the ignored row is
  // left out. A null buffer of size 0 just measures.
  EXPECT_EQ(ostrik_moderation_blocked_list(nullptr, 0), 8);
  char out[16];
  EXPECT_EQ(ostrik_moderation_blocked_list(out, sizeof out), 8);
  EXPECT_STREQ(out, "aaa;bbbb");
  char tight[9 - 1];  // one byte short of "aaa;bbbb"
  // Eight bytes hold seven characters and the terminator, and the cut falls between ids, giving
  // "aaa" and not "aaa;bbb". The full length is still returned, so a result not below the buffer
  // size tells the caller of a cut.
  EXPECT_EQ(ostrik_moderation_blocked_list(tight, sizeof tight), 8);
  EXPECT_STREQ(tight, "aaa");
}

TEST(Moderation, SavingNeedsALoadAndAWritableFolder) {
  // Fresh state is a separate process's; here, an unwritable folder.
  const auto dir = fresh_folder("mod-ro");
  // Root ignores permission bits, so run as root the 0555 folder would still take the save.
  launcher_test::as_unprivileged(dir, [&] {
    ostrik_moderation_load(dir.c_str());
    ::chmod(dir.c_str(), 0555);
    ostrik_moderation_set("kept", "K", 2);
    EXPECT_EQ(ostrik_moderation_save(), -1);
    // The failed save does not undo the change: the block holds in memory.
    EXPECT_EQ(ostrik_moderation_level("kept"), 2);
    ::chmod(dir.c_str(), 0755);
  });
}

}  // namespace
