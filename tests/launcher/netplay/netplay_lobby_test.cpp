// Netplay end to end: two launcher probes (host and guest, each in its own
// folder with its own X server) over the loopback lobby of
// tests/launcher/loopback_lobby, on 127.0.0.1 only. Mouse and keyboard come
// through xdotool; the fake host's call log says what the launcher asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "gba/sha1.h"
#include "launcher/netplay/frame_log.h"

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;

namespace {

const std::string kLobbyServer = std::string(KORVANE_SOURCE_DIR) + "/tests/launcher/loopback_lobby/loopback_lobby.py";

using frame_log::count_of;
using frame_log::wait_until;

// One control line to the lobby server, as a client of its own.
void control(int port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string text = line + "\n";
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(fd);
}

// A child ended by its id.
struct Child {
  pid_t pid = -1;
  TempDir scratch;
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
  }
  app_test::ProcessResult wait() {
    auto r = app_test::wait_process(pid, scratch);
    pid = -1;
    return r;
  }
  std::string out() const { return read_text(scratch / "child.out"); }
  std::string err() const { return read_text(scratch / "child.err"); }
};

// One player: an X server, a copy of the probe in a folder of its own (the
// moderation list lives beside the program) and its window.
class Player {
 public:
  explicit Player(const std::string& name) : name_(name) {
    x_.pid = app_test::spawn_process({"/usr/bin/env", "Xvfb", "-displayfd", "1", "-screen", "0", "2400x1800x24", "-nolisten", "tcp",
                                      "-noreset"},  // no reset (dropping connections) between clients
                                     x_.scratch);
    wait_until([&] { return x_.out().find('\n') != std::string::npos; }, 20);
    display_ = ":" + x_.out().substr(0, x_.out().find('\n'));
    const fs::path probe = LAUNCHER_PROBE_PATH;
    fs::copy_file(probe, dir_ / "launcher_probe");
    fs::copy(probe.parent_path() / "assets", dir_ / "assets", fs::copy_options::recursive);
  }
  const TempDir& dir() const { return dir_; }
  std::string log() const { return read_text(dir_ / "netplay.log"); }
  std::string out() const { return probe_.out(); }
  std::string err() const { return probe_.err(); }

  void start(const std::string& url, const std::string& account, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{dir_ / "launcher_probe", "--config", dir_ / "config.ini", "--fake-netplay=" + url,
                                  "--netplay-log", dir_ / "netplay.log", "--player", name_, "--account", account};
    argv.insert(argv.end(), extra.begin(), extra.end());
    probe_.pid = app_test::spawn_process(argv, probe_.scratch,
                                         {"DISPLAY=" + display_, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
                                          "SDL_AUDIODRIVER=dummy", "QRV_SCRIPT=view:netplay_mode;wait:100000000", "KORVANE_NO_LAUNCHER",
                                          "QRV_FORCE_SCALE", "QRV_SMOKE_FRAMES", "QRV_TEST_HIDDEN"},
                                         dir_.path());
    // The mode page pumps the host every frame: the window is drawing (an
    // earlier window of the same name may have come and gone).
    ASSERT_TRUE(logged("pump()", 30)) << err();
    ASSERT_TRUE(wait_until(
        [&] {
          window_ = xdo({"search", "--onlyvisible", "--name", "Launcher probe"});
          return !window_.empty();
        },
        30))
        << err();
    window_ = window_.substr(0, window_.find('\n'));
    frames(3);
  }
  std::string xdo(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/env", "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    TempDir scratch;
    return app_test::run_process(argv, scratch, {"DISPLAY=" + display_}).out;
  }
  // Until the window has drawn `n` more frames: what xdotool sent has been
  // seen, however slow the machine. A press that ends the run (a match
  // starting) leaves no frames to wait for.
  void frames(size_t n) const {
    const size_t from = frame_log::frames(log());
    ASSERT_TRUE(wait_until([&] { return frame_log::frames(log()) >= from + n || !running(); }, 60))
        << name_ << "'s window stopped drawing; its log ends:\n"
        << log().substr(log().size() > 600 ? log().size() - 600 : 0);
  }
  // The probe has not ended (an ended child stays a zombie until waited for).
  bool running() const {
    const std::string stat = read_text("/proc/" + std::to_string(probe_.pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  // Until no popup is open.
  void no_dialog() const {
    ASSERT_TRUE(wait_until([&] { return frame_log::popups(log()).empty(); }, 60)) << frame_log::popups(log());
    frames(3);
  }
  // Until the dialog of this title is the top popup.
  void dialog(const std::string& title) const {
    ASSERT_TRUE(wait_until([&] { return frame_log::top(frame_log::popups(log())) == title; }, 60))
        << title << " did not open: " << frame_log::popups(log());
    frames(3);
  }
  // A click at a point of the window, after the pointer has rested there.
  void click(int x, int y) {
    xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    frames(3);
    xdo({"click", "1"});
    frames(3);
  }
  // A drag by the pointer: pressed on (x0, y0), moved in steps over a few
  // frames (past the drag threshold), released on (x1, y1).
  void drag(int x0, int y0, int x1, int y1) {
    xdo({"mousemove", "--window", window_, std::to_string(x0), std::to_string(y0)});
    frames(3);
    xdo({"mousedown", "1"});
    frames(3);
    for (int i = 1; i <= 6; ++i) {
      xdo({"mousemove", "--window", window_, std::to_string(x0 + (x1 - x0) * i / 6),
           std::to_string(y0 + (y1 - y0) * i / 6)});
      frames(2);
    }
    frames(3);
    xdo({"mouseup", "1"});
    frames(3);
  }
  void type(const std::string& text) {
    xdo({"type", "--delay", "60", text});
    frames(3);
  }
  void key(const std::string& name) {
    xdo({"key", name});
    frames(3);
  }
  bool logged(const std::string& what, double seconds = 20) const {
    return wait_until([&] { return log().find(what) != std::string::npos; }, seconds);
  }
  app_test::ProcessResult finish() { return probe_.wait(); }
  void stop() { probe_.stop(); }

 private:
  std::string name_, display_, window_;
  TempDir dir_;
  Child x_;
  Child probe_;
};

class NetplayLobby : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.pid = app_test::spawn_process({"/usr/bin/env", "python3", "-u", kLobbyServer}, server_.scratch);
    ASSERT_TRUE(wait_until([&] { return server_.out().find("port=") != std::string::npos; }, 20)) << server_.err();
    const std::string out = server_.out();
    port_ = std::stoi(out.substr(out.find("port=") + 5));
    url_ = "tcp://127.0.0.1:" + std::to_string(port_);
  }
  // A verified ROM and BIOS in a player's folder.
  static std::vector<std::string> game(const Player& p) {
    app_test::write_file(p.dir() / "bios.bin", std::string(16384, '\x5A'));
    const std::string rom = read_text(fs::path(KORVANE_DEMO_ROM));
    app_test::write_file(p.dir() / "game.gba", rom);
    return {"--rom", p.dir() / "game.gba", "--rom-sha1", gba::sha1(rom.data(), rom.size()).hex(), "--bios",
            p.dir() / "bios.bin"};
  }
  Child server_;
  int port_ = 0;
  std::string url_;
};

// Both windows close with the game to run and the settled match stored:
// seat 0 for the host (or the first in the queue), 1 for the other.
void both_start_the_settled_match(Player& host, Player& guest) {
  const auto h = host.finish();
  const auto g = guest.finish();
  EXPECT_NE(h.out.find("result=0 rom="), std::string::npos) << h.out << h.err;
  EXPECT_NE(g.out.find("result=0 rom="), std::string::npos) << g.out << g.err;
  EXPECT_NE(h.out.find("netplay_match settled=1 seat=0"), std::string::npos) << h.out;
  EXPECT_NE(g.out.find("netplay_match settled=1 seat=1"), std::string::npos) << g.out;
}

// Points of the 1100 x 880 window the test presses.
constexpr int kOnlineCard[2] = {678, 280};
constexpr int kHostLobby[2] = {119, 819};
constexpr int kLobbyPassword[2] = {514, 560};
constexpr int kCreateLobby[2] = {510, 610};
constexpr int kJoinRow0[2] = {702, 198};
constexpr int kJoinPassword[2] = {508, 432};
constexpr int kJoinButton[2] = {545, 482};
constexpr int kJoinButtonUnderError[2] = {545, 508};
constexpr int kChatEdit[2] = {840, 737};
constexpr int kLeaveLobby[2] = {99, 819};
constexpr int kRoomPlay[2] = {970, 819};
constexpr int kKeepMySeat[2] = {576, 487};
constexpr int kGripP1[2] = {40, 200};
constexpr int kGripP2[2] = {40, 246};
constexpr int kAutomatch[2] = {981, 819};
constexpr int kRankedQueue[2] = {495, 425};
constexpr int kAccept[2] = {347, 508};
constexpr int kDecline[2] = {503, 508};

TEST_F(NetplayLobby, TwoPlayersMeetChatSwapAndStartAMatch) {
  Player host("Ann"), guest("Bo");
  host.start(url_, "acc-ann", game(host));
  host.click(kOnlineCard[0], kOnlineCard[1]);
  ASSERT_TRUE(host.logged("link_up")) << host.err();
  const std::string first = host.log();
  ASSERT_NE(first.find("netplay_opened(1)"), std::string::npos);
  EXPECT_LT(first.find("netplay_opened(1)"), first.find("enter_netplay(1)"));

  host.click(kHostLobby[0], kHostLobby[1]);
  host.dialog("Host Lobby");
  host.click(kLobbyPassword[0], kLobbyPassword[1]);
  host.type("secret");
  host.click(kCreateLobby[0], kCreateLobby[1]);
  ASSERT_TRUE(host.logged("create_lobby(Ann's Lobby,127.0.0.1:")) << host.log();
  EXPECT_EQ(host.log().find("secret"), std::string::npos) << "a password reached the log";

  guest.start(url_, "acc-bo", game(guest));
  guest.click(kOnlineCard[0], kOnlineCard[1]);
  ASSERT_TRUE(guest.logged("lobby_at(0)")) << guest.log();
  guest.click(kJoinRow0[0], kJoinRow0[1]);
  guest.dialog("Join Lobby");
  guest.click(kJoinPassword[0], kJoinPassword[1]);
  guest.type("wrong");
  guest.click(kJoinButton[0], kJoinButton[1]);
  ASSERT_TRUE(guest.logged("join_lobby(room-1,0.0.0.0:") && guest.logged("join_lobby_result(= -2)")) << guest.log();
  guest.click(kJoinPassword[0], kJoinPassword[1]);
  for (int i = 0; i < 6; ++i) guest.key("BackSpace");
  guest.type("secret");
  guest.click(kJoinButtonUnderError[0], kJoinButtonUnderError[1]);
  ASSERT_TRUE(guest.logged("join_lobby_result(= 0)")) << guest.log();
  ASSERT_TRUE(host.logged("seat_at(1)")) << host.log();
  guest.no_dialog();

  // Chat both ways: "%s%n" goes as text.
  guest.click(kChatEdit[0], kChatEdit[1]);
  guest.type("hello %s%n");
  guest.key("Return");
  ASSERT_TRUE(guest.logged("lobby_chat_send(hello %s%n)")) << guest.log();
  host.click(kChatEdit[0], kChatEdit[1]);
  host.type("hi Bo");
  host.key("Return");
  ASSERT_TRUE(host.logged("lobby_chat_send(hi Bo)"));
  ASSERT_TRUE(host.logged("lobby_chat_at(1)") && guest.logged("lobby_chat_at(1)"));

  // The guest drags its own row onto the host's seat, asking for a swap;
  // the host keeps it, and the next ask inside 30 s is declined by itself.
  guest.drag(kGripP2[0], kGripP2[1], kGripP1[0], kGripP1[1]);
  ASSERT_TRUE(guest.logged("ask_swap(0)")) << guest.log();
  ASSERT_TRUE(guest.logged("swap_result(= 1)")) << guest.log();
  ASSERT_TRUE(host.logged("swap_request(= 1)")) << host.log();
  host.dialog("Swap seats?");
  host.click(kKeepMySeat[0], kKeepMySeat[1]);
  ASSERT_TRUE(host.logged("answer_swap(0)")) << host.log();
  ASSERT_TRUE(guest.logged("swap_result(= -1)")) << guest.log();
  control(port_, "ASKSWAP room-1 1 0");
  ASSERT_TRUE(wait_until([&] { return count_of(host.log(), "answer_swap(0)") >= 2; }, 20)) << host.log();

  // Leave and come back, then the host starts the match.
  guest.click(kLeaveLobby[0], kLeaveLobby[1]);
  ASSERT_TRUE(guest.logged("leave_lobby()"));
  ASSERT_TRUE(wait_until([&] { return count_of(guest.log(), "lobby_at(0)") > 10; }, 20));
  const size_t seated = count_of(host.log(), "seat_at(1)");
  guest.click(kJoinRow0[0], kJoinRow0[1]);
  guest.dialog("Join Lobby");
  guest.click(kJoinPassword[0], kJoinPassword[1]);
  guest.type("secret");
  guest.click(kJoinButton[0], kJoinButton[1]);
  ASSERT_TRUE(wait_until([&] { return count_of(guest.log(), "join_lobby_result(= 0)") >= 2; }, 20)) << guest.log();
  // The host's room shows the guest again before PLAY is pressed.
  ASSERT_TRUE(wait_until([&] { return count_of(host.log(), "seat_at(1)") >= seated + 5; }, 30)) << host.log();
  guest.no_dialog();
  host.click(kRoomPlay[0], kRoomPlay[1]);
  ASSERT_TRUE(host.logged("start_match(delay=4)")) << host.log();
  EXPECT_NE(host.log().find("set_input_delay(4)"), std::string::npos);
  both_start_the_settled_match(host, guest);
}

// The automatch button, then "Ranked 1v1" in the queue choice once it has
// been drawn a few frames; again when a busy machine lost a click. True once
// the launcher asked to join.
bool pick_ranked_queue(Player& p) {
  const size_t joins = count_of(p.log(), "automatch_join(");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t drawn = count_of(p.log(), "automatch_queue_at(1)");
    p.click(kAutomatch[0], kAutomatch[1]);
    if (!wait_until([&] { return count_of(p.log(), "automatch_queue_at(1)") > drawn + 5; }, 10)) continue;
    p.click(kRankedQueue[0], kRankedQueue[1]);
    if (wait_until([&] { return count_of(p.log(), "automatch_join(") > joins; }, 5)) return true;
  }
  return false;
}

// A button of "Match found", pressed until the answer is logged.
bool answer_offer(Player& p, const int button[2], const std::string& answer) {
  const size_t before = count_of(p.log(), answer);
  for (int attempt = 0; attempt < 3; ++attempt) {
    p.click(button[0], button[1]);
    if (wait_until([&] { return count_of(p.log(), answer) > before; }, 5)) return true;
  }
  return false;
}

TEST_F(NetplayLobby, AutomatchOffersDeclinesCoolsDownAndSettles) {
  Player host("Ann"), guest("Bo");
  host.start(url_, "acc-ann", game(host));
  host.click(kOnlineCard[0], kOnlineCard[1]);
  ASSERT_TRUE(host.logged("automatch_available()")) << host.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Two queues: the button opens the queue choice.
  ASSERT_TRUE(pick_ranked_queue(host)) << host.log();
  ASSERT_TRUE(host.logged("automatch_join(ranked)") && host.logged("automatch_join_result(= 0)")) << host.log();
  ASSERT_TRUE(host.logged("automatch_queue_seconds()")) << host.log();

  guest.start(url_, "acc-bo", game(guest));
  guest.click(kOnlineCard[0], kOnlineCard[1]);
  ASSERT_TRUE(guest.logged("automatch_available()")) << guest.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(pick_ranked_queue(guest)) << guest.log();
  ASSERT_TRUE(guest.logged("automatch_join_result(= 0)")) << guest.log();
  // Paired: both see the offer.
  ASSERT_TRUE(host.logged("match_offer()") && guest.logged("match_offer()")) << host.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The guest declines: a cooldown for it, the front of the queue for the
  // host; queueing again during the cooldown is refused.
  ASSERT_TRUE(answer_offer(guest, kDecline, "answer_match_offer(0)")) << guest.log();
  ASSERT_TRUE(wait_until([&] { return server_.out().find("declined Bo") != std::string::npos; }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(pick_ranked_queue(guest)) << guest.log();
  ASSERT_TRUE(guest.logged("automatch_join_result(= 1)")) << guest.log();
  EXPECT_NE(guest.log().find("automatch_error()"), std::string::npos);

  // After the cooldown the pair is offered again (the host never queued
  // again: it kept its place); both accept.
  // The cooldown lasts 8 s: queue once a second until it is over.
  ASSERT_TRUE(wait_until(
      [&] {
        if (count_of(guest.log(), "automatch_join_result(= 0)") >= 2) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pick_ranked_queue(guest);
        return count_of(guest.log(), "automatch_join_result(= 0)") >= 2;
      },
      60))
      << guest.log();
  ASSERT_TRUE(wait_until([&] { return count_of(server_.out(), "offer ranked") >= 2; }, 20)) << server_.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(answer_offer(host, kAccept, "answer_match_offer(1)")) << host.log();
  ASSERT_TRUE(answer_offer(guest, kAccept, "answer_match_offer(1)")) << guest.log();
  both_start_the_settled_match(host, guest);
}

}  // namespace
