// Loopback round trips against the real program in "--tcp" mode on the
// savestate cartridge: "ping" and "registers" parked and while the guest
// runs, and "run_frames" throughput beside a headless run's frame rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "gba/sha1.h"

namespace {

namespace fs = std::filesystem;
// Runs during static initialisation, before a benchmark starts a child. The last argument 0 keeps
// a value already set in the environment.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

std::string sha1_of(const std::string& path) {
  const std::string text = app_test::read_text(path);
  std::string hex = gba::sha1(reinterpret_cast<const uint8_t*>(text.data()), text.size()).hex();
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// Owns one child process, its connection and two folders: dir is the child's working directory,
// scratch takes its output. Start at most one child per object, since start_tcp overwrites pid and
// client without releasing earlier ones.
struct Program {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  std::vector<std::string> base;
  pid_t pid = -1;
  int client = -1;

  Program() {
    fs::copy_file(std::string(KORVANE_CARTRIDGE_DIR) + "/savestate.gba", dir / "game.gba");
    fs::copy_file(std::string(KORVANE_CARTRIDGE_DIR) + "/standin_bios.bin", dir / "bios.bin");
    // The file names are relative because the child is started inside dir. Each kind of run copies
    // this list and appends its own mode options.
    base = {KORVANE_PROGRAM_PATH, "--bios", "bios.bin", "--bios-sha1", sha1_of(dir / "bios.bin"),
            "--rom", "game.gba", "--rom-sha1", sha1_of(dir / "game.gba")};
  }
  // This body runs before the two folders are destroyed, so the child is killed and waited for
  // while they still exist. It also covers runs that were never told to quit or that failed to
  // connect.
  ~Program() {
    if (client >= 0) ::close(client);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      app_test::wait_process(pid, scratch);
    }
  }
  // The port is left at 0, so bind makes the kernel choose a free one and getsockname reads it
  // back. The socket is closed before returning so that the child can bind the number itself.
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }
  // "--tcp", or with `observe` a windowed run on SDL's dummy drivers with
  // the observing server beside it.
  bool start_tcp(bool observe = false) {
    std::vector<std::string> argv = base;
    std::vector<std::string> env;
    if (observe) {
      argv.insert(argv.end(), {"--window", "--tcp-observe", std::to_string(free_port())});
      env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software"};
    } else {
      argv.insert(argv.end(), {"--tcp", std::to_string(free_port())});
    }
    pid = app_test::spawn_process(argv, scratch, env, dir.path());
    const std::string marker = "listening on 127.0.0.1:";
    // At 2 ms a turn, the child has at least 8 seconds to announce its port before the start
    // counts as failed.
    for (int i = 0; i < 4000; ++i) {
      const std::string out = app_test::read_text(scratch / "child.out");
      // The output may be read while the child is still writing it. Waiting for the newline after
      // the marker keeps a half-written port from being used: "4" out of "41234" would otherwise
      // parse as port 4.
      if (const size_t at = out.find(marker); at != std::string::npos && out.find('\n', at) != std::string::npos) {
        const int port = std::stoi(out.substr(at + marker.size()));
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        // Turns off the delay TCP may put on small segments, which would otherwise be measured as
        // part of the round trip.
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket is already stored in client, so a refused connection is still closed by the
        // destructor.
        return ::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Sends one request and blocks until the received text ends in a newline. This relies on one
  // reply line per request and on no second request being in flight. If the child closes the
  // connection, whatever arrived is returned, possibly nothing; MSG_NOSIGNAL keeps a send to a
  // closed connection from ending the benchmark with SIGPIPE.
  std::string ask(const std::string& line) {
    const std::string request = line + "\n";
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    while (got.empty() || got.back() != '\n') {
      const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

void round_trips(benchmark::State& state, const char* line, bool running) {
  Program p;
  if (!p.start_tcp()) {
    state.SkipWithError("no --tcp run");
    return;
  }
  p.ask("{\"cmd\":\"run_frames\",\"n\":10}");
  if (running) p.ask("{\"cmd\":\"resume\"}");
  for (auto _ : state) benchmark::DoNotOptimize(p.ask(line));
  // An inverted rate gives seconds divided by millions of iterations, which is microseconds per
  // iteration: 20000 trips in 1 s give 0.02 per second, inverted 50.
  state.counters["us_per_round_trip"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  p.ask("{\"cmd\":\"quit\"}");
}

void BM_PingParked(benchmark::State& s) { round_trips(s, "{\"cmd\":\"ping\"}", false); }
void BM_RegistersParked(benchmark::State& s) { round_trips(s, "{\"cmd\":\"registers\"}", false); }
void BM_PingRunning(benchmark::State& s) { round_trips(s, "{\"cmd\":\"ping\"}", true); }
void BM_RegistersRunning(benchmark::State& s) { round_trips(s, "{\"cmd\":\"registers\"}", true); }
void BM_ReadEwramParked(benchmark::State& s) {
  // 262144 bytes are the whole of EWRAM, so the reply takes several recv calls and the figure is
  // mostly bulk transfer.
  round_trips(s, "{\"cmd\":\"read_ewram\",\"addr\":\"0x02000000\",\"len\":262144}", false);
}
void BM_ScreenshotParked(benchmark::State& s) { round_trips(s, "{\"cmd\":\"screenshot\"}", false); }

// Against an observing windowed run: each request waits for the next
// observer step of the host service step, so up to a frame.
void observed_round_trips(benchmark::State& state, const char* line) {
  Program p;
  if (!p.start_tcp(true)) {
    state.SkipWithError("no observing run");
    return;
  }
  // No quit follows this loop; the destructor ends the windowed run.
  for (auto _ : state) benchmark::DoNotOptimize(p.ask(line));
  state.counters["us_per_round_trip"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_RegistersObserved(benchmark::State& s) { observed_round_trips(s, "{\"cmd\":\"registers\"}"); }
void BM_ReadIwramObserved(benchmark::State& s) {
  observed_round_trips(s, "{\"cmd\":\"read_iwram\",\"addr\":\"0x03000000\",\"len\":32768}");
}

// Real time throughout, because this thread sleeps in recv while the child does the work.
BENCHMARK(BM_PingParked)->UseRealTime();
BENCHMARK(BM_ReadEwramParked)->UseRealTime();
BENCHMARK(BM_ScreenshotParked)->UseRealTime();
// The count is fixed because a trip may wait for a frame: at 60 frames a second, 120 trips take up
// to about two seconds.
BENCHMARK(BM_RegistersObserved)->UseRealTime()->Iterations(120);
BENCHMARK(BM_ReadIwramObserved)->UseRealTime()->Iterations(120);
BENCHMARK(BM_RegistersParked)->UseRealTime();
BENCHMARK(BM_PingRunning)->UseRealTime();
BENCHMARK(BM_RegistersRunning)->UseRealTime();

constexpr int kFrames = 3000;

// One "run_frames" of kFrames over --tcp, in seconds.
double tcp_run_frames_seconds() {
  Program p;
  if (!p.start_tcp()) return -1;
  // One frame is run and answered first, so that launching, connecting and the first frame stay
  // out of the timed stretch.
  p.ask("{\"cmd\":\"run_frames\",\"n\":1}");
  const auto t0 = std::chrono::steady_clock::now();
  p.ask("{\"cmd\":\"run_frames\",\"n\":" + std::to_string(kFrames) + "}");
  const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p.ask("{\"cmd\":\"quit\"}");
  return d;
}

// A headless run of the same frames; the start-up and ending are taken out
// by timing a run of 1 frame beside it.
double headless_frames_seconds() {
  // Both runs share one Program for its files only. start_tcp is not called, so pid stays -1 and
  // the destructor has nothing to kill.
  Program p;
  const auto timed = [&p](int frames) {
    std::vector<std::string> argv = p.base;
    argv.insert(argv.end(), {"--no-window", "--quiet", "--frames", std::to_string(frames)});
    const auto t0 = std::chrono::steady_clock::now();
    app_test::run_process(argv, p.scratch, {}, p.dir.path());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The extra frame cancels out: 3001 frames less 1 leave kFrames. If the long run takes 2.3 s and
  // the short one 0.3 s, the result is 2.0 s.
  return timed(kFrames + 1) - timed(1);
}

void BM_RunFramesOverTcp(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const double d = tcp_run_frames_seconds();
    // A negative time means that the child did not start or could not be reached.
    if (d < 0) return state.SkipWithError("no --tcp run");
    seconds += d;
    state.SetIterationTime(d);
  }
  state.counters["frames_per_s"] = static_cast<double>(state.iterations()) * kFrames / seconds;
}
// Manual time, so that an iteration counts the helper's own measurement and not the copying,
// launching and stopping around it.
BENCHMARK(BM_RunFramesOverTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunFramesHeadless(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const double d = headless_frames_seconds();
    seconds += d;
    state.SetIterationTime(d);
  }
  state.counters["frames_per_s"] = static_cast<double>(state.iterations()) * kFrames / seconds;
}
BENCHMARK(BM_RunFramesHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The two side by side, alternating, so a change of load hits both alike:
// "tcp_over_headless" is the --tcp frame rate as a share of the headless one.
void BM_RunFramesTcpVsHeadless(benchmark::State& state) {
  double tcp = 0;
  double headless = 0;
  for (auto _ : state) {
    const double t = tcp_run_frames_seconds();
    if (t < 0) return state.SkipWithError("no --tcp run");
    const double h = headless_frames_seconds();
    tcp += t;
    headless += h;
    state.SetIterationTime(t + h);
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["tcp_fps"] = frames / tcp;
  state.counters["headless_fps"] = frames / headless;
  // Both sides ran the same number of frames, so the ratio of rates is the inverse ratio of times:
  // 2.0 s headless against 2.5 s over --tcp gives 0.8.
  state.counters["tcp_over_headless"] = headless / tcp;
}
BENCHMARK(BM_RunFramesTcpVsHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
