// The settings menu's model against fake host callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/runtime_ui.h"
#include "host/runtime_ui_state.h"

namespace {

// Zero-initialises the item first, so the choice fields stay null unless a test sets them. The
// string pointers are stored as given, so the strings must outlive the item.
OstrikRuntimeUiItem item(const char* key, const char* section, int32_t kind, int32_t min = 0, int32_t max = 1,
                         int32_t step = 1) {
  OstrikRuntimeUiItem it{};
  it.key = key;
  it.section = section;
  it.label = key;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

// A host whose values live in a map keyed by the item's key.
struct FakeHost {
  // A key missing here makes get return 0, which is how a test stands in for a value the host
  // cannot supply.
  std::map<std::string, int32_t> values;
  std::map<std::string, std::string> texts;
  // Logs set calls as "key=value" in call order, so a test can tell a write of an unchanged value
  // from no write.
  std::vector<std::string> sets, actions;
  // The argument of each open_changed call in order, 1 for opened and 0 for closed.
  std::vector<int> opens;
  int changed = 0;
  bool refuse_text = false;
  bool overfill_text = false;
  std::string disabled;

  // The callbacks are plain function pointers without an object, so config() hands this host over
  // as the user pointer and it is cast back here.
  static FakeHost& of(void* u) { return *static_cast<FakeHost*>(u); }
  static int get(void* u, const OstrikRuntimeUiItem* it, int32_t* v) {
    auto& h = of(u);
    auto f = h.values.find(it->key);
    if (f == h.values.end()) return 0;
    *v = f->second;
    return 1;
  }
  // Stores through operator[], so setting a key that get could not find also makes it available
  // from then on.
  static int set(void* u, const OstrikRuntimeUiItem* it, int32_t v) {
    of(u).values[it->key] = v;
    of(u).sets.push_back(std::string(it->key) + "=" + std::to_string(v));
    return 1;
  }
  static int action(void* u, const OstrikRuntimeUiItem* it) {
    of(u).actions.push_back(it->key);
    return 1;
  }
  // The left side is a std::string, so this compares the characters of the keys and not their
  // addresses.
  static int enabled(void* u, const OstrikRuntimeUiItem* it) { return of(u).disabled != it->key; }
  static void on_changed(void* u) { ++of(u).changed; }
  static void open_changed(void* u, int open) { of(u).opens.push_back(open); }
  static int get_text(void* u, const OstrikRuntimeUiItem* it, char* buf, size_t cap) {
    auto& h = of(u);
    if (h.overfill_text) {
      // Fills all cap bytes, so the menu has to put in the terminator itself before it treats the
      // buffer as a string.
      memset(buf, 'x', cap);  // no terminator anywhere
      return 1;
    }
    auto f = h.texts.find(it->key);
    if (f == h.texts.end()) return 0;
    // Cuts the text to cap - 1 characters and terminates it, the well-behaved counterpart of the
    // overfill path.
    snprintf(buf, cap, "%s", f->second.c_str());
    return 1;
  }
  static int set_text(void* u, const OstrikRuntimeUiItem* it, const char* text) {
    // Refuses before the map is touched, so a test can check that the old text survives.
    if (of(u).refuse_text) return 0;
    of(u).texts[it->key] = text;
    return 1;
  }

  // The config carries the address of this host and the caller's item array, neither copied here.
  // Declare the host and the items before the Menu, so that the Menu is destroyed first.
  OstrikRuntimeUiConfig config(const OstrikRuntimeUiItem* items, size_t n) {
    OstrikRuntimeUiConfig c{};
    c.title = "Test";
    c.items = items;
    c.item_count = n;
    c.user = this;
    c.get = get;
    c.set = set;
    c.action = action;
    c.enabled = enabled;
    c.changed = on_changed;
    c.open_changed = open_changed;
    c.get_text = get_text;
    c.set_text = set_text;
    return c;
  }
};

// Ties a handle to a scope, so a failed ASSERT that leaves the test early still destroys the menu.
// The handle is null if creation is refused, which destroy accepts.
struct Menu {
  OstrikRuntimeUi* ui;
  explicit Menu(const OstrikRuntimeUiConfig& c) : ui(ostrik_runtime_ui_create(&c)) {}
  ~Menu() { ostrik_runtime_ui_destroy(ui); }
  // Sends a key going down, fresh or held. Releases need a direct call to handle_input with 0 in
  // place of the 1.
  int press(uint32_t input, int repeat = 0) { return ostrik_runtime_ui_handle_input(ui, input, 1, repeat); }
  // Entries of the current page: item keys, folders as "[name]".
  std::vector<std::string> page() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < ostrik_runtime_ui_page_entry_count(ui); ++i) {
      char name[64];
      // A null result for an index within the page marks a folder, whose name is then in the
      // buffer. For an item the key is used instead.
      const OstrikRuntimeUiItem* it = ostrik_runtime_ui_page_entry(ui, i, name, sizeof name);
      out.push_back(it ? std::string(it->key) : "[" + std::string(name) + "]");
    }
    return out;
  }
  std::string title() const {
    char b[256];
    ostrik_runtime_ui_page_title(ui, b, sizeof b);
    return b;
  }
};

using Strings = std::vector<std::string>;

// Display, Display/Advanced, "" and null: two sections; invalid paths nowhere.
const OstrikRuntimeUiItem kPathItems[] = {
    item("a", "Display", 0),      item("b", "Display/Advanced", 0), item("c", "", 0),
    item("d", "Display", 0),      item("e", nullptr, 0),            item("f", "Display/Advanced", 0),
    item("g", "/Display", 0),     item("h", "Display//X", 0),       item("i", "Display/", 0),
    item("j", "Display/Deep/Er", 0),
};

// Sections and folders are derived from the items' paths in order of first use. Item b creates the
// Advanced row between a and d, f adds no second one, and j yields Deep although no item lives
// directly in it.
TEST(RuntimeUiModel, SectionsPagesAndFolders) {
  FakeHost h;
  Menu m(h.config(kPathItems, std::size(kPathItems)));
  ASSERT_NE(m.ui, nullptr);
  // The empty section of c and the null one of e share the section titled "Settings", and the
  // malformed paths of g, h and i add none.
  ASSERT_EQ(m.ui->section_count, 2u);
  EXPECT_STREQ(m.ui->sections[0], "Display");
  EXPECT_STREQ(m.ui->sections[1], "Settings");

  struct Case {
    size_t section;
    int folder;  // -1: top page, else the entry to enter
    Strings page;
    std::string title;
  } cases[] = {
      {0, -1, {"a", "[Advanced]", "d", "[Deep]"}, "Display"},
      {0, 1, {"b", "f"}, "Display > Advanced"},
      {0, 3, {"[Er]"}, "Display > Deep"},
      {1, -1, {"c", "e"}, "Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Entering a section also returns to its top page. The folder numbers depend on that: the
    // third case enters row 3 of Display while the second has left the menu inside Advanced.
    ostrik_runtime_ui_enter_section(m.ui, c.section);
    if (c.folder >= 0) ASSERT_EQ(ostrik_runtime_ui_enter_folder(m.ui, static_cast<size_t>(c.folder)), 1);
    EXPECT_EQ(m.page(), c.page);
    EXPECT_EQ(m.title(), c.title);
  }
  // Only exact section texts count; a null section is not "Settings" there.
  EXPECT_EQ(ostrik_runtime_ui_section_item_count(m.ui, 0), 2u);
  EXPECT_EQ(ostrik_runtime_ui_section_item_count(m.ui, 1), 0u);
  // The index counts exact matches only: a is 0 and d is 1, while b and f in Display/Advanced are
  // passed over.
  EXPECT_STREQ(ostrik_runtime_ui_section_item(m.ui, 0, 1)->key, "d");
  EXPECT_EQ(ostrik_runtime_ui_section_item(m.ui, 0, 2), nullptr);
  // Entering an item, or past the page, is refused.
  ostrik_runtime_ui_enter_section(m.ui, 0);
  // Row 0 is item a, not a folder, and row 9 lies past the four rows of this page.
  EXPECT_EQ(ostrik_runtime_ui_enter_folder(m.ui, 0), 0);
  EXPECT_EQ(ostrik_runtime_ui_enter_folder(m.ui, 9), 0);
  // Filled beforehand so the last check can tell a name that was cleared from one that was never
  // written.
  char name[8] = "zz";
  EXPECT_EQ(ostrik_runtime_ui_page_entry(m.ui, 9, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "");
}

// Walks the three rows of S and then the two sections past both ends, and last a page without
// rows.
TEST(RuntimeUiModel, UpDownWrapAndEmptyPageKeepsZero) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("a", "S", 0), item("b", "S", 0), item("c", "S", 0), item("x", "T/F", 0)};
  Menu m(h.config(items, std::size(items)));
  // MENU opens on the section list with the first section highlighted, so the CONFIRM that follows
  // lands on row 0 of S.
  m.press(OSTRIK_RUNTIME_UI_INPUT_MENU);
  m.press(OSTRIK_RUNTIME_UI_INPUT_CONFIRM);  // enter S
  struct Step {
    uint32_t input;
    size_t index;
  } steps[] = {{OSTRIK_RUNTIME_UI_INPUT_UP, 2},
               {OSTRIK_RUNTIME_UI_INPUT_DOWN, 0},
               {OSTRIK_RUNTIME_UI_INPUT_DOWN, 1},
               {OSTRIK_RUNTIME_UI_INPUT_DOWN, 2},
               {OSTRIK_RUNTIME_UI_INPUT_DOWN, 0}};
  for (const Step& s : steps) {
    // Sent as held keys, since moving the selection repeats. From row 0 of three, UP goes to 2 and
    // the next DOWN goes back to 0.
    m.press(s.input, 1);
    EXPECT_EQ(m.ui->entry_index, s.index);
  }
  // The section list wraps too.
  m.press(OSTRIK_RUNTIME_UI_INPUT_BACK);
  m.press(OSTRIK_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(m.ui->section_index, 1u);
  m.press(OSTRIK_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(m.ui->section_index, 0u);
  // T's top page holds only a folder; inside a folder-less path the page is empty.
  ostrik_runtime_ui_enter_section(m.ui, 1);
  // Builds the state by hand, because folder rows come from item paths and so lead to something.
  // Path, depth and row must agree: "Z" is one level deep.
  m.ui->folder[0] = 'Z';  // a folder no item lives in
  m.ui->folder[1] = '\0';
  m.ui->depth = 1;
  m.ui->entry_index = 0;
  for (uint32_t in : {OSTRIK_RUNTIME_UI_INPUT_UP, OSTRIK_RUNTIME_UI_INPUT_DOWN}) {
    m.press(in);
    // With no rows there is nothing to wrap to, so both directions must leave the index at 0
    // instead of running below it or past the end.
    EXPECT_EQ(m.ui->entry_index, 0u);
  }
}

// One table covers how each kind turns a key press into a new value, and when that value reaches
// the host.
TEST(RuntimeUiModel, ValueRules) {
  const int32_t values[] = {10, 20, 30};
  const char* const labels[] = {"ten", "twenty", "thirty"};
  // The range is 0 to 0 because the listed values take its place. The item "plain" below has no
  // list, so its choices are the numbers 3 to 5.
  OstrikRuntimeUiItem choice = item("choice", "S", OSTRIK_RUNTIME_UI_KIND_CHOICE, 0, 0);
  choice.choices = labels;
  // Counts both arrays, so labels and values need the same length.
  choice.choice_count = 3;
  choice.choice_values = values;
  const OstrikRuntimeUiItem items[] = {
      item("toggle", "S", OSTRIK_RUNTIME_UI_KIND_TOGGLE),
      item("int", "S", OSTRIK_RUNTIME_UI_KIND_INT, 0, 100, 5),
      choice,
      item("plain", "S", OSTRIK_RUNTIME_UI_KIND_CHOICE, 3, 5),
      item("odd", "S", 9, 0, 10, 0),  // unknown kinds step as integers
  };
  // Row is an index into items and also the row on the page, which holds because all five items
  // sit directly in section S.
  struct Case {
    const char* name;
    size_t row;
    int32_t start;
    uint32_t input;
    int repeat;
    // Traced: 98 + 5 is 103 and clamps to 100, which is a change; 100 + 5 clamps to 100 again, so
    // nothing is set. A toggle treats 5 as on and goes to 0. The unlisted choice 25 moves as if
    // from the first entry: right gives 20, left wraps to 30. Step 0 acts as 1, so 4 becomes 3.
    int32_t expect;
    size_t sets;
  } cases[] = {
      {"toggle 5 right", 0, 5, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 0, 0, 1},
      {"toggle 5 left", 0, 5, OSTRIK_RUNTIME_UI_INPUT_LEFT, 0, 0, 1},
      {"toggle 0 confirm", 0, 0, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 0, 1, 1},
      {"toggle repeat", 0, 0, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 1, 0, 0},
      {"int repeat steps", 1, 50, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 1, 55, 1},
      {"int 98 to 100", 1, 98, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 0, 100, 1},
      {"int 100 stays, no set", 1, 100, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 0, 100, 0},
      {"int 2 left clamps", 1, 2, OSTRIK_RUNTIME_UI_INPUT_LEFT, 0, 0, 1},
      {"choice 25 right", 2, 25, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 0, 20, 1},
      {"choice 25 left", 2, 25, OSTRIK_RUNTIME_UI_INPUT_LEFT, 0, 30, 1},
      {"choice 30 confirm wraps", 2, 30, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 0, 10, 1},
      {"plain 5 right wraps", 3, 5, OSTRIK_RUNTIME_UI_INPUT_RIGHT, 0, 3, 1},
      {"plain 3 left wraps", 3, 3, OSTRIK_RUNTIME_UI_INPUT_LEFT, 0, 5, 1},
      {"odd kind", 4, 4, OSTRIK_RUNTIME_UI_INPUT_LEFT, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and menu for each case, so the counts and the status start from nothing.
    FakeHost h;
    Menu m(h.config(items, std::size(items)));
    // A closed menu ignores these keys, so it has to be open before the press.
    ostrik_runtime_ui_open(m.ui);
    ostrik_runtime_ui_enter_section(m.ui, 0);
    // Set after entering the section, since entering puts the selection on the first row.
    m.ui->entry_index = c.row;
    h.values[items[c.row].key] = c.start;
    m.press(c.input, c.repeat);
    EXPECT_EQ(h.values[items[c.row].key], c.expect);
    EXPECT_EQ(h.sets.size(), c.sets);
    // The changed callback comes once for each set, and not at all when the value stays the same.
    EXPECT_EQ(h.changed, static_cast<int>(c.sets));
    EXPECT_STREQ(m.ui->status, c.sets ? "Saved" : "");
    // Without a write the status is not started, so no "Saved" appears for a press that did
    // nothing.
    EXPECT_EQ(m.ui->status_ticks, c.sets ? 90 : 0);
  }
}

TEST(RuntimeUiModel, UnavailableOrDisabledChangesNothing) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("gone", "S", OSTRIK_RUNTIME_UI_KIND_INT, 0, 9),
                                       item("off", "S", OSTRIK_RUNTIME_UI_KIND_INT, 0, 9)};
  // Only "off" gets a value. "gone" fails because get returns 0, "off" because it is disabled
  // although its value can be read.
  h.values["off"] = 1;
  h.disabled = "off";
  Menu m(h.config(items, 2));
  ostrik_runtime_ui_open(m.ui);
  ostrik_runtime_ui_enter_section(m.ui, 0);
  m.press(OSTRIK_RUNTIME_UI_INPUT_RIGHT);
  m.press(OSTRIK_RUNTIME_UI_INPUT_DOWN);
  m.press(OSTRIK_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_TRUE(h.sets.empty());
  EXPECT_EQ(ostrik_runtime_ui_item_enabled(m.ui, &items[1]), 0);
  int32_t v = -1;
  EXPECT_EQ(ostrik_runtime_ui_current_value(m.ui, &items[0], &v), 0);
  // A null output pointer is refused with 0, even though this item has a value.
  EXPECT_EQ(ostrik_runtime_ui_current_value(m.ui, &items[1], nullptr), 0);
}

// The countdown of the status text doubles as the deadline for the second press, so the tests move
// the ticks by hand.
TEST(RuntimeUiModel, ConfirmedQuitNeedsTwoPressesWithinTheStatus) {
  FakeHost h;
  OstrikRuntimeUiStandardConfig sc{};
  // No items of the host's own: the standard create accepts that because it adds its own entries,
  // while the plain create refuses an empty list.
  sc.base = h.config(nullptr, 0);
  sc.standard_items = 0x40000;
  // Held as a bare pointer because Menu calls the plain create, so this test has to destroy it
  // itself.
  OstrikRuntimeUi* ui = ostrik_runtime_ui_create_standard(&sc);
  ASSERT_NE(ui, nullptr);
  ostrik_runtime_ui_open(ui);
  ostrik_runtime_ui_enter_section(ui, 0);
  auto confirm = [&] { ostrik_runtime_ui_handle_input(ui, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0); };
  confirm();
  EXPECT_STREQ(ui->status, "Press again to quit");
  EXPECT_EQ(ui->status_ticks, 180);
  EXPECT_TRUE(h.actions.empty());
  // Leaves 180 - 179 = 1 tick, the last moment at which a second press still counts.
  for (int i = 0; i < 179; ++i) --ui->status_ticks;  // as 179 drawn frames do
  confirm();
  EXPECT_EQ(h.actions, Strings{"system.quit"});
  EXPECT_STREQ(ui->status, "Done");
  // After the text expired the next press starts over.
  confirm();
  EXPECT_STREQ(ui->status, "Press again to quit");
  // Expires the text by hand. The press after it arms the question again, so the action count
  // stays at 1.
  ui->status_ticks = 0;
  confirm();
  EXPECT_EQ(h.actions.size(), 1u);
  EXPECT_STREQ(ui->status, "Press again to quit");
  // Closing drops the pending press together with its text.
  ostrik_runtime_ui_close(ui);
  // Otherwise a press made before closing could combine with one made after reopening.
  EXPECT_EQ(ui->pending, nullptr);
  EXPECT_EQ(ui->status_ticks, 0);
  ostrik_runtime_ui_destroy(ui);
}

// Calls the confirmation directly, as a host would for its own actions. It answers 1 on the second
// call for the same item while the text still shows, and the menu need not be open.
TEST(RuntimeUiModel, HostConfirmation) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("a", "S", 3), item("b", "S", 3)};
  Menu m(h.config(items, 2));
  // A null text falls back to the built-in question.
  EXPECT_EQ(ostrik_runtime_ui_confirm(m.ui, &items[0], nullptr), 0);
  EXPECT_STREQ(m.ui->status, "Press again to confirm");
  EXPECT_EQ(ostrik_runtime_ui_confirm(m.ui, &items[1], "other"), 0);  // another key starts over
  EXPECT_EQ(ostrik_runtime_ui_confirm(m.ui, &items[1], "other"), 1);
  EXPECT_EQ(ostrik_runtime_ui_confirm(m.ui, &items[0], ""), 0);
  EXPECT_EQ(m.ui->status_ticks, 0);  // an empty text shows nothing, so no second press confirms
  EXPECT_EQ(ostrik_runtime_ui_confirm(m.ui, &items[0], ""), 0);
}

TEST(RuntimeUiModel, FolderDepthAndPathLimits) {
  // Nine nested folders: the ninth level is refused.
  const OstrikRuntimeUiItem deep[] = {item("deep", "S/1/2/3/4/5/6/7/8/9", 0)};
  FakeHost h;
  Menu m(h.config(deep, 1));
  ostrik_runtime_ui_enter_section(m.ui, 0);
  // Each page on the way holds a single folder, so row 0 leads one level deeper each time.
  for (int level = 1; level <= 8; ++level) ASSERT_EQ(ostrik_runtime_ui_enter_folder(m.ui, 0), 1) << level;
  // The ninth folder is still listed at depth 8, it just cannot be entered.
  EXPECT_EQ(m.page(), Strings{"[9]"});
  EXPECT_EQ(ostrik_runtime_ui_enter_folder(m.ui, 0), 0);
  m.ui->entry_index = 0;
  // Adjusting the selected folder row is another way in and must meet the same limit.
  ostrik_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_EQ(m.ui->depth, 8u);

  // 191 characters of folder path fit, 192 do not.
  for (size_t len : {191u, 192u}) {
    // The part after "S/" is 100 + 1 + (len - 101) = len characters: 90 times b for 191 and 91
    // times b for 192. The section name does not count towards the limit.
    std::string path = "S/" + std::string(100, 'a') + "/" + std::string(len - 101, 'b');
    const OstrikRuntimeUiItem it[] = {item("x", nullptr, 0)};
    OstrikRuntimeUiItem copy = it[0];
    // The item borrows the characters of path, which is declared before the menu and so outlives
    // it.
    copy.section = path.c_str();
    FakeHost h2;
    Menu m2(h2.config(&copy, 1));
    ostrik_runtime_ui_enter_section(m2.ui, 0);
    ASSERT_EQ(ostrik_runtime_ui_enter_folder(m2.ui, 0), 1);
    EXPECT_EQ(ostrik_runtime_ui_enter_folder(m2.ui, 0), len == 191 ? 1 : 0) << len;
    // A refused folder leaves the path as it was, at the 100 characters of the first level, and
    // not cut off halfway.
    EXPECT_EQ(strlen(m2.ui->folder), len == 191 ? 191u : 100u);
  }
}

// Follows BACK one level at a time: folder, section page, section list, closed.
TEST(RuntimeUiModel, BackChain) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("a", "Display", 0), item("b", "Display", 0),
                                       item("c", "Display/Advanced", 0), item("d", "Audio", 0)};
  Menu m(h.config(items, std::size(items)));
  m.press(OSTRIK_RUNTIME_UI_INPUT_MENU);
  EXPECT_EQ(h.opens, std::vector<int>{1});
  m.press(OSTRIK_RUNTIME_UI_INPUT_CONFIRM);
  // Display shows a, b and [Advanced], so two steps down reach the folder at row 2.
  m.press(OSTRIK_RUNTIME_UI_INPUT_DOWN);
  m.press(OSTRIK_RUNTIME_UI_INPUT_DOWN);
  m.press(OSTRIK_RUNTIME_UI_INPUT_CONFIRM);  // into Advanced
  EXPECT_EQ(m.title(), "Display > Advanced");
  m.press(OSTRIK_RUNTIME_UI_INPUT_BACK);
  EXPECT_EQ(m.title(), "Display");
  EXPECT_EQ(m.ui->entry_index, 2u);  // the folder's row again
  EXPECT_EQ(m.ui->in_section, 1);
  m.press(OSTRIK_RUNTIME_UI_INPUT_BACK);
  EXPECT_EQ(m.ui->in_section, 0);
  EXPECT_EQ(m.ui->entry_index, 0u);
  // Highlights Audio, section 1, which the reopened menu must still remember at the end.
  m.press(OSTRIK_RUNTIME_UI_INPUT_DOWN);
  // It is still consumed, hence the 1. If it acted, one long press would run through all levels
  // and close the menu.
  EXPECT_EQ(m.press(OSTRIK_RUNTIME_UI_INPUT_BACK, 1), 1);  // a held BACK does nothing
  EXPECT_TRUE(ostrik_runtime_ui_is_open(m.ui));
  m.press(OSTRIK_RUNTIME_UI_INPUT_BACK);
  EXPECT_FALSE(ostrik_runtime_ui_is_open(m.ui));
  EXPECT_EQ(h.opens, (std::vector<int>{1, 0}));
  // Reopening starts on the section list with the same section highlighted.
  m.press(OSTRIK_RUNTIME_UI_INPUT_MENU);
  EXPECT_EQ(m.ui->section_index, 1u);
  EXPECT_EQ(m.ui->in_section, 0);
}

// The return value tells the host whether the menu took the key, so a closed menu must let the
// others through.
TEST(RuntimeUiModel, ClosedMenuConsumesOnlyMenu) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("a", "S", 0)};
  Menu m(h.config(items, 1));
  for (uint32_t in = 1; in <= 7; ++in) {
    EXPECT_EQ(m.press(in), 0) << in;
  }
  EXPECT_EQ(m.press(OSTRIK_RUNTIME_UI_INPUT_MENU, 1), 0);  // a held key does not open it
  // Letting go of MENU is not taken either while the menu is closed.
  EXPECT_EQ(ostrik_runtime_ui_handle_input(m.ui, OSTRIK_RUNTIME_UI_INPUT_MENU, 0, 0), 0);
  EXPECT_EQ(m.press(OSTRIK_RUNTIME_UI_INPUT_MENU), 1);
  EXPECT_TRUE(ostrik_runtime_ui_is_open(m.ui));
  // Open: everything is consumed, releases included.
  for (uint32_t in = 1; in <= 7; ++in) EXPECT_EQ(ostrik_runtime_ui_handle_input(m.ui, in, 0, 0), 1);
  // Taken but without effect, so the key that opened the menu does not close it again while it is
  // held down.
  EXPECT_EQ(m.press(OSTRIK_RUNTIME_UI_INPUT_MENU, 1), 1);
  EXPECT_TRUE(ostrik_runtime_ui_is_open(m.ui));
  EXPECT_EQ(m.press(OSTRIK_RUNTIME_UI_INPUT_MENU), 1);
  EXPECT_FALSE(ostrik_runtime_ui_is_open(m.ui));
}

// Covers an edit from start to commit, with a host that refuses and one that returns unterminated
// text.
TEST(RuntimeUiModel, TextEditing) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("name", "S", OSTRIK_RUNTIME_UI_KIND_TEXT)};
  h.texts["name"] = "Ann";
  Menu m(h.config(items, 1));
  ostrik_runtime_ui_open(m.ui);
  ostrik_runtime_ui_enter_section(m.ui, 0);
  m.press(OSTRIK_RUNTIME_UI_INPUT_RIGHT);  // only activation edits
  EXPECT_FALSE(ostrik_runtime_ui_wants_text_input(m.ui));
  m.press(OSTRIK_RUNTIME_UI_INPUT_CONFIRM);
  EXPECT_TRUE(ostrik_runtime_ui_wants_text_input(m.ui));
  EXPECT_STREQ(m.ui->edit_buffer, "Ann");

  // A refused commit leaves the text and the status as they were.
  ostrik_runtime_ui_set_status(m.ui, "before");
  h.refuse_text = true;
  EXPECT_EQ(ostrik_runtime_ui_commit_text(m.ui, &items[0], "Bob"), 0);
  EXPECT_EQ(h.texts["name"], "Ann");
  EXPECT_STREQ(m.ui->status, "before");
  // Still the full 180 that set_status started with, so the refused commit did not restart or
  // replace the text.
  EXPECT_EQ(m.ui->status_ticks, 180);
  EXPECT_EQ(h.changed, 0);
  h.refuse_text = false;
  EXPECT_EQ(ostrik_runtime_ui_commit_text(m.ui, &items[0], "Bob"), 1);
  EXPECT_EQ(h.texts["name"], "Bob");
  EXPECT_STREQ(m.ui->status, "Saved");
  EXPECT_EQ(h.changed, 1);

  // A callback that fills every byte without a terminator: 127 characters, terminated.
  h.overfill_text = true;
  // Ends the edit by hand, so the next CONFIRM starts a new one and loads the buffer from the host
  // again.
  m.ui->editing = 0;
  m.press(OSTRIK_RUNTIME_UI_INPUT_CONFIRM);
  EXPECT_EQ(strlen(m.ui->edit_buffer), 127u);
  std::vector<char> buf(128 + 16, 'G');  // guard bytes past the buffer stay untouched
  ostrik_runtime_ui_current_text(m.ui, &items[0], buf.data(), 128);
  EXPECT_EQ(strlen(buf.data()), 127u);
  for (size_t i = 128; i < buf.size(); ++i) EXPECT_EQ(buf[i], 'G');
  h.overfill_text = false;
  // With no text to be had the result is an empty string, not the x characters left from the call
  // before.
  h.texts.clear();
  ostrik_runtime_ui_current_text(m.ui, &items[0], buf.data(), 128);
  EXPECT_STREQ(buf.data(), "");
  ostrik_runtime_ui_close(m.ui);
  EXPECT_FALSE(m.ui->editing);
}

TEST(RuntimeUiModel, StatusToastBackdropAndTitleCuts) {
  FakeHost h;
  const OstrikRuntimeUiItem items[] = {item("a", "Section", 0)};
  Menu m(h.config(items, 1));
  // Longer than each of the fixed buffers below, which keep 47, 95 and 319 characters and a
  // terminator.
  std::string long_text(400, 'z');
  ostrik_runtime_ui_set_status(m.ui, long_text.c_str());
  EXPECT_EQ(strlen(m.ui->status), 47u);
  ostrik_runtime_ui_set_status(m.ui, nullptr);
  EXPECT_EQ(m.ui->status_ticks, 0);
  EXPECT_FALSE(ostrik_runtime_ui_toast_visible(m.ui));
  ostrik_runtime_ui_set_toast(m.ui, long_text.c_str(), long_text.c_str());
  EXPECT_EQ(strlen(m.ui->toast_title), 95u);
  EXPECT_EQ(strlen(m.ui->toast_body), 319u);
  // The body alone is enough to show a toast.
  ostrik_runtime_ui_set_toast(m.ui, nullptr, "x");
  EXPECT_TRUE(ostrik_runtime_ui_toast_visible(m.ui));
  EXPECT_FLOAT_EQ(m.ui->backdrop_dim, 150.0f / 255.0f);
  // Both values are limited to 0 to 1: the dim of -1 becomes 0 and the opacity of 3 becomes 1.
  ostrik_runtime_ui_set_backdrop(m.ui, -1.0f, 3.0f);
  EXPECT_EQ(m.ui->backdrop_dim, 0.0f);
  EXPECT_EQ(m.ui->backdrop_opacity, 1.0f);
  // The short capacities hold back three bytes besides the terminator: 8 leaves 4 characters, 5
  // leaves 1 and 4 leaves none.
  struct Cut {
    size_t capacity;
    const char* text;
  } cuts[] = {{4, ""}, {5, "S"}, {8, "Sect"}, {64, "Section"}};
  for (const Cut& c : cuts) {
    char b[64];
    ostrik_runtime_ui_page_title(m.ui, b, c.capacity);
    EXPECT_STREQ(b, c.text) << c.capacity;
  }
}

TEST(RuntimeUiModel, CreateRefusesAndNullHandleIsHarmless) {
  FakeHost h;
  EXPECT_EQ(ostrik_runtime_ui_create(nullptr), nullptr);
  // A count without an array is refused, and so is an array with count 0 below.
  OstrikRuntimeUiConfig empty = h.config(nullptr, 3);
  EXPECT_EQ(ostrik_runtime_ui_create(&empty), nullptr);
  const OstrikRuntimeUiItem items[] = {item("a", "S", 0)};
  OstrikRuntimeUiConfig zero = h.config(items, 0);
  EXPECT_EQ(ostrik_runtime_ui_create(&zero), nullptr);

  OstrikRuntimeUi* n = nullptr;
  // Both start with a known content, because the rules differ: a text output is cleared for a null
  // handle, a number output is left alone.
  char b[8] = "zz";
  int32_t v = 7;
  // These calls return nothing, so getting past them without a crash is the check.
  ostrik_runtime_ui_destroy(n);
  ostrik_runtime_ui_open(n);
  ostrik_runtime_ui_close(n);
  ostrik_runtime_ui_adjust_current(n, 1, 1, 0);
  ostrik_runtime_ui_set_backdrop(n, 0, 0);
  ostrik_runtime_ui_set_status(n, "x");
  ostrik_runtime_ui_set_toast(n, "x", "y");
  ostrik_runtime_ui_enter_section(n, 0);
  ostrik_runtime_ui_leave_section(n);
  ostrik_runtime_ui_render_imgui(n);
  // The pixel pointer is null as well, so the call has to return before it draws.
  ostrik_runtime_ui_render_argb8888(n, nullptr, 1, 1, 4);
  EXPECT_EQ(ostrik_runtime_ui_is_open(n), 0);
  EXPECT_EQ(ostrik_runtime_ui_handle_input(n, 0, 1, 0), 0);
  EXPECT_EQ(ostrik_runtime_ui_confirm(n, &items[0], "x"), 0);
  EXPECT_EQ(ostrik_runtime_ui_current_value(n, &items[0], &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(ostrik_runtime_ui_item_enabled(n, &items[0]), 0);
  ostrik_runtime_ui_current_text(n, &items[0], b, sizeof b);
  EXPECT_STREQ(b, "");
  EXPECT_EQ(ostrik_runtime_ui_commit_text(n, &items[0], "x"), 0);
  EXPECT_EQ(ostrik_runtime_ui_wants_text_input(n), 0);
  EXPECT_EQ(ostrik_runtime_ui_toast_visible(n), 0);
  EXPECT_EQ(ostrik_runtime_ui_section_item_count(n, 0), 0u);
  EXPECT_EQ(ostrik_runtime_ui_section_item(n, 0, 0), nullptr);
  EXPECT_EQ(ostrik_runtime_ui_page_entry_count(n), 0u);
  EXPECT_EQ(ostrik_runtime_ui_page_entry(n, 0, b, sizeof b), nullptr);
  EXPECT_EQ(ostrik_runtime_ui_enter_folder(n, 0), 0);
  EXPECT_EQ(ostrik_runtime_ui_leave_folder(n), 0);
  ostrik_runtime_ui_page_title(n, b, sizeof b);
  EXPECT_STREQ(b, "");
  EXPECT_EQ(ostrik_runtime_ui_create_standard(nullptr), nullptr);
}

}  // namespace
