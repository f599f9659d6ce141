/*
 * Checks the key trace's parser, recorder and replay lookup, and the parser for assist scripts.
 * The recorder writes a frame,keys line per change, the parser turns such text into an event list,
 * and replay searches a list with a cursor the caller keeps between frames. Both parsers hand back
 * the refused piece of text through a string.
 */
#include "app/input_trace.h"

#include <gtest/gtest.h>

#include "app_test_util.h"

namespace {

using korvane::AssistAction;
using korvane::AssistScriptEvent;
using korvane::InputTraceEvent;
using korvane::parse_assist_script;
using korvane::parse_input_trace;

// The input also mixes a CRLF ending, lower-case and short hex, and a last line without a newline.
// Keys are active low: 0x3FF is no key held, 0 is all ten.
TEST(InputTrace, ReadsEventsSkippingCommentsAndEmptyLines) {
  std::vector<InputTraceEvent> events;
  std::string bad;
  ASSERT_TRUE(parse_input_trace("# korvane-keyinput-v1\n# frame,keyinput_active_low\n\n0,0x03FF\r\n12,0x3fe\n"
                                "12,0x03F7\n# note\n40,0x0000",
                                &events, &bad));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].frame, 0u);
  EXPECT_EQ(events[0].keys, 0x3FF);
  EXPECT_EQ(events[1].keys, 0x3FE);
  EXPECT_EQ(events[2].frame, 12u);  // equal frames are allowed
  EXPECT_EQ(events[3].frame, 40u);
  EXPECT_EQ(events[3].keys, 0);

  // The list still holds the four events from above: a successful parse replaces them instead of
  // adding to them.
  ASSERT_TRUE(parse_input_trace("# only a header\n", &events, &bad));
  EXPECT_TRUE(events.empty());
}

TEST(InputTrace, RefusesBadLinesNamingThem) {
  const char* bad_lines[] = {
      "5,0x400",       // more than ten key bits
      "5,3FF",         // no 0x
      "x,0x3FF",       // no frame
      "5;0x3FF",       // wrong separator
      "5,0x",          // no key digits
      "5,0x3FF extra", // trailing text
      "-1,0x3FF",      // not a frame number
      "99999999999999999999,0x3FF",  // past 64 bits
  };
  for (const char* line : bad_lines) {
    std::vector<InputTraceEvent> events = {{7, 1}};
    std::string bad;
    EXPECT_FALSE(parse_input_trace(std::string("# h\n1,0x3FF\n") + line + "\n", &events, &bad)) << line;
    EXPECT_EQ(bad, line);
    EXPECT_EQ(events.size(), 1u) << "a failed read leaves the list alone";
  }
  std::string bad;
  std::vector<InputTraceEvent> events;
  EXPECT_FALSE(parse_input_trace("10,0x3FF\n9,0x3FE\n", &events, &bad));
  EXPECT_EQ(bad, "9,0x3FE");
}

TEST(InputTrace, RecorderWritesHeaderAndChangesOnly) {
  app_test::TempDir dir;
  const std::string path = dir / "keys.txt";
  {
    korvane::InputTraceRecorder recorder;
    ASSERT_TRUE(recorder.open(path));
    recorder.record(0, 0x3FF);  // the first step is always written
    recorder.record(1, 0x3FF);
    recorder.record(2, 0x3FE);
    // Flushed at once: readable before the recorder closes.
    EXPECT_EQ(app_test::read_text(path), "# korvane-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n2,0x03FE\n");
    // 0xFFFE cut to ten bits is 0x3FE, the same keys as at step 2, so no line is written and the
    // file ends with three events, for frames 0, 2 and 4.
    recorder.record(3, 0xFFFE);  // only ten bits are keys
    recorder.record(4, 0x0);
  }
  std::vector<InputTraceEvent> events;
  std::string bad;
  ASSERT_TRUE(parse_input_trace(app_test::read_text(path), &events, &bad));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].frame, 4u);
  EXPECT_EQ(events[2].keys, 0);

  korvane::InputTraceRecorder cannot;
  EXPECT_FALSE(cannot.open(dir / "missing/keys.txt"));
}

TEST(InputTrace, ReplayHoldsTheLatestEventAtOrBeforeTheFrame) {
  const std::vector<InputTraceEvent> events = {{5, 0x3FE}, {5, 0x3FD}, {9, 0x3F7}};
  // One cursor serves all the calls below, which ask for frames in rising order.
  size_t cursor = 0;
  uint16_t keys = 0x123;
  EXPECT_FALSE(korvane::replay_keys_at(events, 4, &cursor, &keys));
  EXPECT_EQ(keys, 0x123) << "nothing before the first event";
  // Of the two events at frame 5 the later one wins, giving 0x3FD. Frame 6 lies between events and
  // keeps it, and frame 1000 keeps the last keys, 0x3F7.
  const struct {
    uint64_t frame;
    uint16_t keys;
  } steps[] = {{5, 0x3FD}, {6, 0x3FD}, {9, 0x3F7}, {1000, 0x3F7}};
  for (const auto& s : steps) {
    ASSERT_TRUE(korvane::replay_keys_at(events, s.frame, &cursor, &keys)) << s.frame;
    EXPECT_EQ(keys, s.keys) << s.frame;
  }
}

TEST(AssistScript, ParsesEveryAction) {
  std::vector<AssistScriptEvent> events;
  std::string bad;
  ASSERT_TRUE(parse_assist_script("1:fast_on;5:save3;5:load10;9:fast_off;12:rewind", &events, &bad));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].action, AssistAction::FastOn);
  EXPECT_EQ(events[1].action, AssistAction::Save);
  EXPECT_EQ(events[1].slot, 3u);
  // The text is the action word without its frame: 5:save3 gives save3.
  EXPECT_EQ(events[1].text, "save3");
  EXPECT_EQ(events[2].action, AssistAction::Load);
  EXPECT_EQ(events[2].slot, 10u);
  EXPECT_EQ(events[3].action, AssistAction::FastOff);
  EXPECT_EQ(events[4].action, AssistAction::Rewind);
  EXPECT_EQ(events[4].step, 12u);
}

TEST(AssistScript, RefusesBadEntries) {
  // Slot 10 is accepted in the test above, so save0 and load11 probe just outside the range. Only
  // the offending entry is reported: in the last case 5:fast_off, not the whole script.
  const struct {
    const char* script;
    const char* entry;
  } cases[] = {
      {"fast_on", "fast_on"},           // no ":"
      {"0:fast_on", "0:fast_on"},       // frame 0
      {"5 :fast_on", "5 :fast_on"},     // the number must end at ":"
      {":fast_on", ":fast_on"},
      {"5:save", "5:save"},             // no slot
      {"5:save0", "5:save0"},
      {"5:load11", "5:load11"},
      {"5:save3x", "5:save3x"},
      {"5:jump", "5:jump"},
      {"9:fast_on;5:fast_off", "5:fast_off"},  // frames must not go back
  };
  for (const auto& c : cases) {
    std::vector<AssistScriptEvent> events;
    std::string bad;
    EXPECT_FALSE(parse_assist_script(c.script, &events, &bad)) << c.script;
    EXPECT_EQ(bad, c.entry) << c.script;
  }
}

}  // namespace
