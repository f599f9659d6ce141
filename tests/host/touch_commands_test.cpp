// The JSON reader and the touch debug commands, as tables: the parser's
// accepted and refused inputs with their errors, quoting, and each command
// against the process-wide hub.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "host/touch_json.h"

namespace korvane {
namespace {

// The parser gets a pointer and a length instead of a copy, so the text has to outlive the call; a
// temporary bound to the const reference does. The same value and error objects may be passed
// again, as the later checks do, so a successful parse has to replace what the one before it left
// in the fields being read.
bool parse(const std::string& text, json::Value& v, std::string& error) {
  json::detail::Parser p(text.data(), text.size());
  return p.parse(v, error);
}

// nested(2) is "[[]]". The n-th opening bracket sits at offset n - 1, which ties a refused depth
// to the offset in its error.
std::string nested(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(TouchJson, ParserCases) {
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  };
  // Offsets count bytes from zero. In {"a" 1} the blank at 4 is skipped and the error names the 1
  // at 5. A bad literal or number reports where the token starts, so 1.2.3 fails at 0 and not at
  // its second dot. Of the nested arrays, 65 levels pass and the 66th bracket, at offset 65, is
  // refused. A plus sign and leading zeros are accepted, which is looser than the JSON standard.
  const std::vector<Case> cases = {
      {"{\"a\":1,\"a\":2}", nullptr},
      {"[1,]", "expected value at offset 3"},
      {"{}x", "trailing characters after JSON value at offset 2"},
      {nested(65), nullptr},
      {nested(66), "nesting too deep at offset 65"},
      {"\"\\ud83d\\ude00\"", nullptr},
      {"\"\\u12zz\"", "bad unicode escape at offset 3"},
      {"\"\\u12", "short unicode escape at offset 3"},
      {"\"abc", "unterminated string at offset 4"},
      {"\"a\\", "unterminated string at offset 3"},
      {"\"\\q\"", "bad escape at offset 2"},
      {"{\"a\":1,}", "expected key at offset 7"},
      {"{\"a\" 1}", "expected : at offset 5"},
      {"{\"a\":1 \"b\":2}", "expected , or } at offset 7"},
      {"[1 2]", "expected , or ] at offset 3"},
      {"tru", "bad literal at offset 0"},
      {"", "unexpected end at offset 0"},
      {"1.2.3", "bad number at offset 0"},
      {"-", "bad number at offset 0"},
      {"1e", "bad number at offset 0"},
      {"+1", nullptr},
      {"007", nullptr},
      {" [true, false, null, -2.5e1] ", nullptr},
  };
  for (const Case& c : cases) {
    json::Value v;
    std::string error;
    const bool ok = parse(c.text, v, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.text << ": " << error;
    } else {
      // The whole text is compared, and the error string is new in each round, so a message from
      // an earlier case cannot satisfy this one.
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
  json::Value v;
  std::string error;
  // A repeated key overwrites the earlier member instead of adding a second, so the last value
  // wins and one member remains.
  ASSERT_TRUE(parse("{\"a\":1,\"a\":2}", v, error));
  EXPECT_EQ(v.members.size(), 1u);
  EXPECT_EQ(v.integer("a", 0), 2);
  // The two halves combine to one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is
  // four bytes in UTF-8.
  ASSERT_TRUE(parse("\"\\ud83d\\ude00\"", v, error));
  EXPECT_EQ(v.text, "\xF0\x9F\x98\x80");
  ASSERT_TRUE(parse("\"\\ud800x\"", v, error));  // a lone surrogate: its three bytes
  EXPECT_EQ(v.text, "\xED\xA0\x80x");
  ASSERT_TRUE(parse("[true, false, null, -2.5e1]", v, error));
  ASSERT_EQ(v.items.size(), 4u);
  EXPECT_TRUE(v.items[0].boolean);
  EXPECT_EQ(v.items[2].type, json::Value::Null);
  EXPECT_EQ(v.items[3].number, -25.0);
}

// integer() cuts a fraction toward zero, so -7.9 gives -7. It also reads strings, taking the base
// from the prefix: 0x10 is 16 and 010 is octal 8. Leading blanks and trailing text are tolerated,
// but a string without digits gives the fallback. Finite numbers out of range stop at the 64-bit
// limits, while 1e999 overflows to infinity and gives the fallback.
TEST(TouchJson, Accessors) {
  json::Value v;
  std::string error;
  ASSERT_TRUE(parse("{\"n\":-7.9,\"h\":\"0x10\",\"o\":\"010\",\"s\":\" -3z\",\"bad\":\"z\",\"big\":1e30,"
                    "\"neg\":-1e30,\"inf\":1e999,\"t\":\"text\"}",
                    v, error));
  EXPECT_EQ(v.integer("n", 0), -7);
  EXPECT_EQ(v.integer("h", 0), 16);
  EXPECT_EQ(v.integer("o", 0), 8);
  EXPECT_EQ(v.integer("s", 0), -3);
  EXPECT_EQ(v.integer("bad", 5), 5);
  EXPECT_EQ(v.integer("big", 0), INT64_MAX);
  EXPECT_EQ(v.integer("neg", 0), INT64_MIN);
  EXPECT_EQ(v.integer("inf", 9), 9);
  EXPECT_EQ(v.integer("missing", 4), 4);
  EXPECT_EQ(v.num("h", 1.5), 1.5);  // strings are no numbers
  EXPECT_EQ(v.str("t", "x"), "text");
  // str() does not turn a number into text; a member of another type counts as missing.
  EXPECT_EQ(v.str("n", "x"), "x");
  EXPECT_EQ(v.get("nothing"), nullptr);
  json::Value array;
  ASSERT_TRUE(parse("[1]", array, error));
  // Looking up a member in an array gives the fallback, so callers need not test for an object
  // first.
  EXPECT_EQ(array.integer("a", 3), 3);

  std::string q;
  // The length covers all ten bytes. The quote, the backslash and the control bytes are escaped,
  // while the slash, 0x7f and the two UTF-8 bytes pass through unchanged.
  json::append_quoted(q, std::string("\t\"\x01\\/\n\r\x7f\xc3\xa9", 10));
  EXPECT_EQ(q, "\"\\t\\\"\\u0001\\\\/\\n\\r\x7f\xc3\xa9\"");
  EXPECT_EQ(json::error_reply("a \"b\""), "{\"ok\":false,\"error\":\"a \\\"b\\\"\"}");
}

// The commands act on the one hub of the process, so events, claims or a queued script would leak
// from test to test without the reset on both sides.
class TouchCommands : public ::testing::Test {
 public:
  // Presentation and timing are set explicitly because the expected texts depend on them: with the
  // default presentation one view unit is four drawable pixels, so view x 120 is drawable 480.
  void SetUp() override {
    hub.reset_for_tests();
    hub.set_presentation(TouchPresentation{});
    hub.set_timing(350, 450);
  }
  void TearDown() override { hub.reset_for_tests(); }
  // For lines the touch code must claim. EXPECT is used because a fatal ASSERT cannot return from
  // a function with a result; an unclaimed line therefore shows up as the reply "untouched" too.
  std::string command(const std::string& line) {
    std::string reply = "untouched";
    EXPECT_TRUE(touch_tcp_command(line, reply)) << line;
    return reply;
  }
  // The kinds of the gestures a drain handed out, frame by frame.
  std::vector<GestureKind> drain_frames(uint64_t first, uint64_t count) {
    std::vector<GestureKind> kinds;
    // One drain per frame number, without gaps. Script steps count frames from the first drain, so
    // the same command can be run from any starting frame.
    for (uint64_t f = first; f < first + count; ++f) {
      for (const Gesture& g : hub.drain(f, 0).gestures) kinds.push_back(g.kind);
    }
    return kinds;
  }
  TouchHub& hub = TouchHub::instance();
};

// A false return means the line belongs to some other handler, so the reply must stay as it was.
// The prefix touch_ counts only as the value of cmd in a well-formed object: not in another
// member, not in an array, and not in an object that lacks its closing brace, which is declined
// without a parse error.
TEST_F(TouchCommands, DeclinedLinesLeaveTheReply) {
  for (const char* line : {"{\"cmd\":\"pause\"}", "ping", "{\"cmd\":\"touch_\"", "[\"touch_status\"]",
                           "{\"cmd\":\"regs\",\"x\":\"touch_\"}", "{\"cmd\":5,\"note\":\"touch_x\"}", "\"touch"}) {
    std::string reply = "untouched";
    EXPECT_FALSE(touch_tcp_command(line, reply)) << line;
    EXPECT_EQ(reply, "untouched") << line;
  }
}

TEST_F(TouchCommands, StatusAndLogs) {
  EXPECT_EQ(command("{\"cmd\":\"touch_status\"}"), hub.status_json());
  // Without arguments the command uses since 0 and limit 512.
  EXPECT_EQ(command("{\"cmd\":\"touch_events\"}"), hub.events_json(0, 512));
  // since arrives as a string here and still counts as 3, because integer() reads both forms.
  EXPECT_EQ(command("{\"cmd\":\"touch_gestures\",\"since\":\"3\"}"), hub.gestures_json(3, 512));
  EXPECT_EQ(command("{\"cmd\":\"key_synth\",\"since_frame\":2,\"limit\":1}"), hub.key_synth_json(2, 1));
  // The prefix alone claims the line, so an unknown name is answered with an error and not
  // declined.
  EXPECT_EQ(command("{\"cmd\":\"touch_nope\"}"), "{\"ok\":false,\"error\":\"unknown touch command\"}");
  EXPECT_EQ(command("{\"cmd\":\"touch_back\"}"), "{\"ok\":true}");
  // Back reaches the host actions because no claims are set; with bit 0x20 claimed it would not.
  const std::vector<Gesture> actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GestureKind::Back);
  EXPECT_EQ(actions[0].source, TouchSource::Tcp);
}

TEST_F(TouchCommands, ScriptedCommands) {
  struct Case {
    const char* line;
    size_t steps;
    std::vector<uint32_t> frames;  // of the queued steps, in order
  };
  // A tap is a down at 0 and an up after hold_frames, 4 by default and at least 1. A drag puts its
  // points 2 frames apart by default and lifts one frame after the last, even with hold_end_frames
  // 0, so three points make 0, 2, 4 and 5. Script steps are sorted, so 3 and 1 run as 1 and 3. A
  // hold of 1e999 is infinite and falls back to 4, while 1e30 stops at the 32-bit maximum.
  const std::vector<Case> cases = {
      {"{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}", 2, {0, 4}},
      {"{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80,\"hold_frames\":0}", 2, {0, 1}},
      {"{\"cmd\":\"touch_long_press\",\"x\":1,\"y\":2}", 2, {0, 40}},
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0],[10,0],[20,0]]}", 4, {0, 2, 4, 5}},
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0],[10,0]],\"frames_per_point\":1,\"hold_end_frames\":0}", 3,
       {0, 1, 2}},
      {"{\"cmd\":\"touch_two_finger_tap\",\"x\":10,\"y\":10}", 4, {0, 0, 4, 4}},
      {"{\"cmd\":\"touch_three_finger_tap\",\"x\":10,\"y\":10}", 6, {0, 0, 0, 4, 4, 4}},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"f\":3,\"phase\":\"down\"},{\"f\":1,\"phase\":\"cancel\"}]}", 2,
       {1, 3}},
      // Out-of-range numbers from the socket are clamped, never undefined.
      {"{\"cmd\":\"touch_tap\",\"hold_frames\":1e30}", 2, {0, 4294967295u}},
      {"{\"cmd\":\"touch_tap\",\"hold_frames\":-5}", 2, {0, 1}},
      {"{\"cmd\":\"touch_tap\",\"hold_frames\":1e999}", 2, {0, 4}},
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0],[1e300,-1e300]],\"frames_per_point\":4294967295}", 3,
       {0, 4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    char expected[64];
    // The number of queued steps is checked for every case, including those whose frames are too
    // far away to drain.
    std::snprintf(expected, sizeof expected, "{\"ok\":true,\"queued_steps\":%zu}", c.steps);
    EXPECT_EQ(command(c.line), expected) << c.line;
    // Frames of the queue: run the drains only for small scripts.
    if (c.frames.back() < 100) {
      std::vector<uint32_t> frames;
      // The first drain is script frame 0, so the loop has to start there. Each event adds its
      // frame once, which is why two fingers give 0, 0, 4, 4.
      for (uint64_t f = 0; f <= c.frames.back(); ++f) {
        const TouchHub::FrameBatch b = hub.drain(f, 0);
        for (size_t i = 0; i < b.events.size(); ++i) frames.push_back(static_cast<uint32_t>(f));
      }
      EXPECT_EQ(frames, c.frames) << c.line;
    }
    // A script with a huge frame is still queued here; the reset drops it and lets the next case
    // count from its own first drain.
    hub.reset_for_tests();
  }
}

TEST_F(TouchCommands, ATapYieldsATapAfterItsDrains) {
  command("{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}");
  // Frames 50 to 53 hold only the down. The up is due four frames after the first drain, at 54,
  // and only then is the tap recognized.
  EXPECT_TRUE(drain_frames(50, 4).empty());
  EXPECT_EQ(drain_frames(54, 1), std::vector<GestureKind>{GestureKind::Tap});
  const std::string events = hub.events_json(0, 0);
  EXPECT_NE(events.find("\"frame\":50,\"pointer\":0,\"phase\":\"down\",\"source\":\"tcp\",\"dx\":480.0,\"dy\":320.0,"
                        "\"vx\":120.00,\"vy\":80.00,\"in_view\":true"),
            std::string::npos)
      << events;
}

// A refused command must change nothing. The bad step in the two-step script comes second, so
// steps have to be checked before any of them replaces the queue.
TEST_F(TouchCommands, ErrorsLeaveTheEarlierScript) {
  command("{\"cmd\":\"touch_tap\",\"x\":1,\"y\":1}");
  struct Case {
    const char* line;
    const char* error;
  };
  // Coordinates must be real numbers: the string "2" is refused here, although integer() would
  // read it.
  const Case cases[] = {
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0]]}", "touch_drag needs points:[[x,y],...] (>=2)"},
      {"{\"cmd\":\"touch_drag\"}", "touch_drag needs points:[[x,y],...] (>=2)"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0],[1]]}", "touch_drag point must be [x,y]"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[0,0],[1,\"2\"]]}", "touch_drag point must be [x,y]"},
      {"{\"cmd\":\"touch_script\",\"steps\":{}}", "touch_script needs steps:[{f,phase,pointer,x,y}]"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"phase\":\"press\"}]}",
       "touch_script step needs phase down|move|up|cancel"},
      {"{\"cmd\":\"touch_script\",\"steps\":[3]}", "touch_script step needs phase down|move|up|cancel"},
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.line), json::error_reply(c.error)) << c.line;
  EXPECT_NE(hub.status_json().find("\"script_pending\":2,"), std::string::npos);
  // An empty list is valid and replaces the queue, which makes it the way to drop a pending
  // script.
  EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"steps\":[]}"), "{\"ok\":true,\"queued_steps\":0}");
  EXPECT_NE(hub.status_json().find("\"script_pending\":0,"), std::string::npos);
}

// These commands submit at once, without a queue or a drain. Coordinates are view units unless
// space says drawable: view -1 becomes drawable -4 and lies outside the view, while drawable 400
// becomes view 100.
TEST_F(TouchCommands, ImmediateEvents) {
  EXPECT_EQ(command("{\"cmd\":\"touch_down\",\"x\":-1,\"y\":5}"), "{\"ok\":true}");
  EXPECT_EQ(command("{\"cmd\":\"touch_move\",\"x\":400,\"y\":100,\"space\":\"drawable\",\"pointer\":0}"),
            "{\"ok\":true}");
  EXPECT_EQ(command("{\"cmd\":\"touch_up\",\"x\":1e300,\"y\":5}"), "{\"ok\":true}");
  const std::string events = hub.events_json(0, 0);
  EXPECT_NE(events.find("\"phase\":\"down\",\"source\":\"tcp\",\"dx\":-4.0,\"dy\":20.0,\"vx\":-1.00,\"vy\":5.00,"
                        "\"in_view\":false"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("\"phase\":\"move\",\"source\":\"tcp\",\"dx\":400.0,\"dy\":100.0,\"vx\":100.00,"
                        "\"vy\":25.00,\"in_view\":true"),
            std::string::npos)
      << events;
  // A clamped coordinate keeps every text finite JSON.
  EXPECT_NE(events.find("\"vx\":1000000.00,"), std::string::npos) << events;
  EXPECT_EQ(events.find("inf"), std::string::npos);
  const std::string gestures = hub.gestures_json(0, 0);
  EXPECT_EQ(gestures.find("inf"), std::string::npos) << gestures;
  EXPECT_EQ(gestures.find("nan"), std::string::npos) << gestures;
  json::Value v;
  std::string error;
  // Both texts go back through the parser, which would catch broken structure that the searches
  // above miss.
  EXPECT_TRUE(parse(events, v, error)) << error;
  EXPECT_TRUE(parse(gestures, v, error)) << error;
}

}  // namespace
}  // namespace korvane
