// The netplay launch hand-off: the record named by OSTRIK_NETPLAY_LAUNCH, the
// host's callbacks (fakes here; this game has none) and the status reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/run/launcher_run.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// What the fake callbacks answer, and what they saw. The default answers describe a hand-off that
// succeeds (accept 0, take 1, settled 1, mods 1), so a test changes just the step it wants to
// fail.
struct FakeNet {
  int accept_result = 0;
  const char* accept_text = "";
  int take_result = 1;
  int settled = 1;
  const char* last_error = nullptr;
  bool have_last_error = true;
  int mods_result = 1;
  int taken = 0;
  std::string record_seen;
  std::string mods_rom;
  bool opened = false;
};

FakeNet* g_net = nullptr;

// Zero accepts the record. The text is written whatever the result, so a refusal with an empty
// text can be tested: the run then has to supply a reason of its own.
int fake_accept(void*, const char* record, char* error, int error_size) {
  g_net->record_seen = record;
  std::snprintf(error, static_cast<size_t>(error_size), "%s", g_net->accept_text);
  return g_net->accept_result;
}
// The match is filled even when the result says failure. Seat 1, session 4242 and 0xAB are the
// values SettledMatchPlaysWithoutAWindow looks for in the host's block.
int fake_take(void*, OstrikLauncherCNetplayMatch* match) {
  match->settled = g_net->settled;
  match->seat_slot = 1;
  match->session_number = 4242;
  match->host_data[0] = 0xAB;
  return g_net->take_result;
}
const char* fake_last_error(void*) { return g_net->last_error; }
void fake_taken(void*) { ++g_net->taken; }
int fake_mods(void*, const char* rom) {
  // Building a std::string from null is undefined, so this relies on the run passing "" when it
  // was given no ROM.
  g_net->mods_rom = rom;
  return g_net->mods_result;
}

// A window table whose open notes the call and fails. A run that gets as far as the window
// therefore ends with 2, and the slots after open can stay null because a failed open ends the
// run.
const LauncherWindowOps kNoOpen = {
    nullptr,
    [](LauncherPlatform*, const char*, int, int) {
      g_net->opened = true;
      return 0;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Sets up a record file, a full set of callbacks and the failing window. info_.netplay stays null
// until with_fake_table, so a test that skips that call runs as a game without netplay.
class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("handoff");
    record_ = (dir_ / "match.rec").string();
    status_ = record_ + ".status";
    put(record_, "opaque record");
    info_.machine_name = "GAME BOY ADVANCE";
    info_.system_id = "gba";
    net_.user_data = this;
    net_.accept_launch_record = fake_accept;
    net_.take_launch_record = fake_take;
    net_.launch_taken = fake_taken;
    net_.last_error = fake_last_error;
    mods_.apply_lobby_mods = fake_mods;
    g_net = &fake_;
    launcher_set_window_ops(&kNoOpen);
    // The X marks an untouched buffer: a run that must not write the output leaves it in out_[0].
    // The last byte is NUL so that string checks stop inside the buffer.
    std::memset(out_, 'X', sizeof out_);
    out_[sizeof out_ - 1] = '\0';
  }
  void TearDown() override {
    ::unsetenv("OSTRIK_NETPLAY_LAUNCH");
    // Null puts the built-in table back.
    launcher_set_window_ops(nullptr);
    g_net = nullptr;
    fs::remove_all(dir_);
  }
  // Sets the variable anew on each call, since a run removes it from the environment. Just the run
  // itself is captured, so err_ holds its messages and nothing from the test.
  int run(const std::string& value, const char* rom = "/games/velt.gba") {
    ::setenv("OSTRIK_NETPLAY_LAUNCH", value.c_str(), 1);
    testing::internal::CaptureStderr();
    const int r = ostrik_launcher_run_window("t", &settings_, &info_, nullptr, rom, out_, sizeof out_);
    err_ = testing::internal::GetCapturedStderr();
    return r;
  }
  void with_fake_table() { info_.netplay = &net_; }
  // A refusal gives the same reason on standard error and in the status file, opens no window and
  // does not report the launch as taken. The reason is compared unescaped, so this fits texts that
  // JSON leaves as they are.
  void expect_refused(const std::string& why) {
    EXPECT_EQ(err_, "netplay handoff: " + why + "\n");
    EXPECT_EQ(get(status_), "{\"ok\":false,\"why\":\"" + why + "\"}\n");
    EXPECT_FALSE(fake_.opened);
    EXPECT_EQ(fake_.taken, 0);
  }

  FakeNet fake_;
  fs::path dir_;
  std::string record_, status_, err_;
  OstrikLauncherCHostInfo info_{};
  OstrikLauncherCSettings settings_{};
  OstrikLauncherCNetplayCallbacks net_{};
  OstrikLauncherCModProvider mods_{};
  char out_[1024];
};

TEST_F(Handoff, EmptyVariableOpensTheLauncher) {
  // An empty value counts as no hand-off. The 2 comes from the window that fails to open.
  EXPECT_EQ(run(""), 2);
  EXPECT_TRUE(fake_.opened);
  EXPECT_FALSE(fs::exists(status_));
}

TEST_F(Handoff, ThisGameRefusesAndTheSwitchIsGone) {
  EXPECT_EQ(run(record_), 1);
  expect_refused("this build of the game cannot start a match it did not negotiate itself; update the game");
  EXPECT_EQ(std::getenv("OSTRIK_NETPLAY_LAUNCH"), nullptr);
  EXPECT_EQ(out_[0], 'X');
}

TEST_F(Handoff, RecordSizes) {
  with_fake_table();
  put(record_, "");
  EXPECT_EQ(run(record_), 1);
  expect_refused("the launch record " + record_ + " is empty or too large");
  // The limit is 4 MiB and belongs to the allowed range: 4194305 bytes are refused, 4194304 are
  // accepted.
  put(record_, std::string(4194305, 'r'));
  EXPECT_EQ(run(record_), 1);
  expect_refused("the launch record " + record_ + " is empty or too large");
  put(record_, std::string(4194304, 'r'));
  EXPECT_EQ(run(record_), 0);
  EXPECT_EQ(fake_.record_seen.size(), 4194304u);
  // The accepted run just before counted one launch, and expect_refused wants zero.
  fake_.taken = 0;
  fs::remove(record_);
  EXPECT_EQ(run(record_), 1);
  expect_refused("cannot read the launch record " + record_);
  EXPECT_EQ(run(dir_.string()), 1) << "a folder is no record";
  EXPECT_EQ(err_, "netplay handoff: cannot read the launch record " + dir_.string() + "\n");
}

TEST_F(Handoff, OverlongRecordPathIsNeverCut) {
  with_fake_table();
  std::string path = (dir_ / "").string();
  // Pads the folder's path to 1100 characters with one long file name, which the usual file
  // systems cannot hold. The loop below then shows that no status file appeared under a shortened
  // name.
  path += std::string(1100 - path.size(), 'a');
  ASSERT_EQ(path.size(), 1100u);
  EXPECT_EQ(run(path), 1);
  EXPECT_EQ(err_, "netplay handoff: cannot read the launch record " + path + "\n");
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "match.rec");
  EXPECT_EQ(std::getenv("OSTRIK_NETPLAY_LAUNCH"), nullptr);
}

// Goes through the refusals in the order a run meets them: accept, take, settled, mods. Each part
// first lets the step before it succeed, so the reason seen belongs to the step under test.
TEST_F(Handoff, HostRefusals) {
  with_fake_table();
  fake_.accept_result = 1;
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game refused the launch record");
  fake_.accept_text = "seat taken";
  EXPECT_EQ(run(record_), 1);
  expect_refused("seat taken");
  fake_.accept_text = "q\"b\\\t\xFF";
  EXPECT_EQ(run(record_), 1);
  EXPECT_EQ(get(status_), "{\"ok\":false,\"why\":\"q\\\"b\\\\ \\u00FF\"}\n");

  fake_.accept_result = 0;
  fake_.take_result = 0;
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game could not settle the match");
  fake_.last_error = "peer gone";
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game could not settle the match: peer gone");
  fake_.last_error = "";
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game could not settle the match");
  // A host may leave out last_error; the general reason then stands alone. A take that reports
  // success is still refused when the record is not settled.
  net_.last_error = nullptr;
  fake_.take_result = 1;
  fake_.settled = 0;
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game could not settle the match");

  fake_.settled = 1;
  info_.mod_provider = &mods_;
  fake_.mods_result = 0;
  EXPECT_EQ(run(record_), 1);
  expect_refused("the game's mods could not be cleared for the match");
  EXPECT_EQ(fake_.mods_rom, "/games/velt.gba");
  // The match had been taken when the mods step refused, so this checks that none of it stays in
  // the host's block.
  for (uint8_t b : settings_.netplay_match) ASSERT_EQ(b, 0);
}

TEST_F(Handoff, SettledMatchPlaysWithoutAWindow) {
  with_fake_table();
  EXPECT_EQ(run(record_), 0);
  EXPECT_FALSE(fake_.opened);
  EXPECT_EQ(fake_.taken, 1);
  EXPECT_EQ(fake_.record_seen, "opaque record");
  EXPECT_STREQ(out_, "/games/velt.gba");
  OstrikLauncherCNetplayMatch match;
  // netplay_match is an array of bytes, so the record is copied out instead of being read through
  // a cast pointer.
  std::memcpy(&match, settings_.netplay_match, sizeof match);
  EXPECT_EQ(match.settled, 1);
  EXPECT_EQ(match.seat_slot, 1);
  EXPECT_EQ(match.session_number, 4242u);
  EXPECT_EQ(match.host_data[0], 0xAB);
  EXPECT_EQ(err_, "netplay handoff: " + record_ + " -> session 4242, slot 1\n");
  EXPECT_EQ(get(status_), "{\"ok\":true}\n");

  // A null ROM hands over an empty text; a provider that agrees is asked.
  info_.mod_provider = &mods_;
  EXPECT_EQ(run(record_, nullptr), 0);
  EXPECT_STREQ(out_, "");
  EXPECT_EQ(fake_.mods_rom, "");
}

TEST(HandoffStatus, ReasonStaysValidJson) {
  const struct {
    const char* why;
    const char* json;
  } cases[] = {
      {"say \"no\"", "say \\\"no\\\""},
      {"a\\b", "a\\\\b"},
      {"tab\there\nnl", "tab here nl"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE"},
      {"bad \xFF byte", "bad \\u00FF byte"},
      {"cut \xC3", "cut \\u00C3"},
      {"overlong \xC0\xAF", "overlong \\u00C0\\u00AF"},
      {"surrogate \xED\xA0\x80", "surrogate \\u00ED\\u00A0\\u0080"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[128];
    EXPECT_EQ(handoff_json_escape(c.why, out, sizeof out), std::strlen(c.json)) << c.why;
    EXPECT_STREQ(out, c.json);
  }
  const fs::path dir = launcher_test::fresh_folder("handoff-status");
  const std::string rec = (dir / "r").string();
  handoff_status(rec.c_str(), 0, "q\"b\\t\t\x80");
  EXPECT_EQ(get(rec + ".status"), "{\"ok\":false,\"why\":\"q\\\"b\\\\t \\u0080\"}\n");
  handoff_status(rec.c_str(), 0, nullptr);
  EXPECT_EQ(get(rec + ".status"), "{\"ok\":false,\"why\":\"\"}\n");
  handoff_status("", 1, nullptr);  // nothing to answer beside
  handoff_status((dir / "missing" / "r").c_str(), 1, nullptr);  // skipped silently
  fs::remove_all(dir);
}

}  // namespace
