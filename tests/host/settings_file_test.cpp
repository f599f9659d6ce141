/*
 * Checks the settings reader and its whole-number parser. The section test writes a text to a
 * temporary file, lets the reader pass the matching lines to a collecting callback and compares
 * the pairs, order included. The number test runs through a table of accepted and refused texts.
 */
#include "host/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app_test_util.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies both views into strings, since they need not stay valid after the callback returns.
void collect(void* user, std::string_view key, std::string_view value) {
  static_cast<Entries*>(user)->emplace_back(std::string(key), std::string(value));
}

Entries read_section(const std::string& text, const char* section) {
  app_test::TempDir dir;
  app_test::write_file(dir / "s.ini", text);
  Entries entries;
  EXPECT_TRUE(korvane::read_settings_section((dir / "s.ini").c_str(), section, collect, &entries));
  return entries;
}

TEST(SettingsFile, LinesSectionsAndValues) {
  const std::string text =
      "# a comment\n"
      "; another\n"
      "top = outside\n"
      "[keymap]\n"
      "  Pause  =   Shift+P   # hotkey\r\n"
      "\tTurbo=Tab\n"
      "no equals sign here\n"
      "Empty =\n"
      "Hash = #only a comment\n"
      "Two = a=b\n"
      "[Other]\n"
      "Pause = F9\n"
      "[KEYMAP]\n"
      "DisplayPerf = F\n";
  // Section names match in any case, so [KEYMAP] continues [keymap] and DisplayPerf comes last.
  // "Two = a=b" splits at the first equals sign.
  const Entries expected = {{"Pause", "Shift+P"}, {"Turbo", "Tab"},  {"Empty", ""},
                            {"Hash", ""},         {"Two", "a=b"},    {"DisplayPerf", "F"}};
  EXPECT_EQ(read_section(text, "KeyMap"), expected);
  EXPECT_EQ(read_section(text, "other"), (Entries{{"Pause", "F9"}}));
  EXPECT_TRUE(read_section(text, "Launcher").empty());
}

TEST(SettingsFile, MissingFileReadsNothing) {
  Entries entries;
  // A missing file and a null path both give false without a call to collect.
  EXPECT_FALSE(korvane::read_settings_section("/nonexistent/korvane/config.ini", "KeyMap", collect, &entries));
  EXPECT_FALSE(korvane::read_settings_section(nullptr, "KeyMap", collect, &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(SettingsFile, CheckedWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{"0", true, 0},           {"7", true, 7},
                        {"-12", true, -12},       {"+5", true, 5},
                        {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
                        {"2147483648", false, 0}, {"99999999999", false, 0},
                        {"12abc", false, 0},      {"", false, 0},
                        {"abc", false, 0},        {"+-5", false, 0},
                        {"1.5", false, 0},        {"-", false, 0}};
  for (const Case& c : cases) {
    // No accepted case expects 42, so finding it afterwards shows that a refused text, such as
    // 2147483648, one past the largest int32_t, wrote nothing.
    int32_t value = 42;
    EXPECT_EQ(korvane::parse_settings_int(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
  }
}

}  // namespace
