// The debug server over real loopback sockets, on a port the system picks.
#include "debug/tcp_debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "json_check.h"

namespace korvane::debug {
namespace {

using namespace std::chrono_literals;

// Gives back -1 when the connect fails, so callers that check for a descriptor of 0 or more learn
// of it there and not in a later send.
int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A stream socket may take fewer bytes than offered, so the loop goes on from the offset until the
// whole text is out. MSG_NOSIGNAL turns a send to a closed peer into an error return, where
// SIGPIPE would end the test process. The ASSERT needs a function returning void, and its failure
// leaves this helper, not the test that called it.
void send_text(int s, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::send(s, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// Reads until `lines` line feeds arrived, the peer closed, or the timeout.
std::string read_lines(int s, int lines, std::chrono::milliseconds timeout = 5000ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (static_cast<int>(std::count(got.begin(), got.end(), '\n')) < lines) {
    // The deadline is fixed once and the rest recomputed on each pass, so a reply trickling in
    // piece by piece cannot stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t n = ::recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    // The whole chunk is kept, even what follows the last line asked for, so comparing the result
    // for equality also catches surplus output that came with it.
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True when the peer closed (recv gives 0 or an error) within the timeout.
bool peer_closed(int s, std::chrono::milliseconds timeout = 5000ms) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  // Bytes still unread make recv return 1, which reads as "not closed". Take the expected replies
  // first.
  return ::recv(s, &c, 1, 0) <= 0;
}

class ServerTest : public ::testing::Test {
 protected:
  // run() blocks while it serves, so it gets a thread of its own. Port 0 lets the system pick, and
  // bound_port() turning nonzero is the sign that clients can connect; the wait gives up after 500
  // sleeps of 2 ms, about a second. Callbacks go into ctx_ before this call, because the thread
  // passes it to run().
  void start() {
    thread_ = std::thread([this] { result_ = server_.run(0, ctx_); });
    for (int i = 0; i < 500 && server_.bound_port() == 0; ++i) std::this_thread::sleep_for(2ms);
    port_ = server_.bound_port();
    ASSERT_NE(port_, 0);
  }
  // Waits for run() to return but does not ask it to, so a quit request or stop() has to come
  // first or the join blocks.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Destroying a joinable std::thread terminates the program, so the join happens here also when
  // an ASSERT left the test early. stop() precedes it because the server may still be serving.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string round_trip(const std::string& request) {
    const int c = connect_to(port_);
    EXPECT_GE(c, 0);
    send_text(c, request);
    const std::string reply = read_lines(c, 1);
    ::close(c);
    return reply;
  }

  TcpDebugServer::Context ctx_;
  TcpDebugServer server_;
  std::thread thread_;
  // Written on the server thread; finish() reads it only after the join.
  bool result_ = false;
  int port_ = 0;
};

// The line feed is part of the text because read_lines keeps it. Both the object form and the bare
// string "ping" are answered with it.
constexpr const char* kPong = "{\"ok\":true,\"who\":\"korvane_native\"}\n";

TEST_F(ServerTest, AnswersLinesInOrderWhateverTheirFraming) {
  start();
  const int c = connect_to(port_);
  ASSERT_GE(c, 0);
  // Two requests in one packet, one CR LF line end, an empty line.
  send_text(c, "{\"cmd\":\"ping\"}\n{\"cmd\":\"nope\"}\r\n\n");
  // The empty line is not skipped: it counts as a request, so three line feeds bring three
  // replies.
  EXPECT_EQ(read_lines(c, 3), std::string(kPong) + "{\"ok\":false,\"error\":\"unknown command\"}\n" +
                                  "{\"ok\":false,\"error\":\"unknown command\"}\n");
  // One request split over several sends.
  send_text(c, "{\"cmd\":");
  // The pauses let each fragment arrive on its own; sent back to back, TCP could join them into
  // one read. The last cut falls between CR and LF.
  std::this_thread::sleep_for(20ms);
  send_text(c, "\"pi");
  std::this_thread::sleep_for(20ms);
  send_text(c, "ng\"}\r");
  std::this_thread::sleep_for(20ms);
  send_text(c, "\n");
  EXPECT_EQ(read_lines(c, 1), kPong);
  ::close(c);
}

TEST_F(ServerTest, PrintsTheListeningLineWithTheBoundPort) {
  // Capturing starts before the server does, since the line is printed from within run().
  testing::internal::CaptureStdout();
  start();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "native: tcp_debug_server listening on 127.0.0.1:" + std::to_string(port_) + "\n");
}

TEST_F(ServerTest, QuitRepliesThenEndsTheServer) {
  start();
  const int c = connect_to(port_);
  send_text(c, "{\"cmd\":\"quit\"}\n{\"cmd\":\"ping\"}\n");
  // Two lines are asked for though one is expected, so the read goes on until the server closes
  // and shows that the ping behind the quit gets no answer.
  EXPECT_EQ(read_lines(c, 2), "{\"ok\":true,\"bye\":true}\n");
  EXPECT_TRUE(peer_closed(c));
  ::close(c);
  // No stop() here: the quit request alone makes run() return true.
  EXPECT_TRUE(finish());
  EXPECT_EQ(server_.bound_port(), 0);
}

TEST_F(ServerTest, LineLimitIsExactly262144BufferedBytes) {
  start();
  const int c = connect_to(port_);
  send_text(c, std::string(TcpDebugServer::kMaxLineBytes, 'a'));
  // Silence is the expected result, so the full 300 ms pass. A buffer filled to the limit is still
  // accepted; the one byte sent next tips it over.
  EXPECT_EQ(read_lines(c, 1, 300ms), "");
  send_text(c, "a");
  EXPECT_EQ(read_lines(c, 1), "{\"ok\":false,\"error\":\"line too long\"}\n");
  EXPECT_TRUE(peer_closed(c));
  ::close(c);
  EXPECT_EQ(round_trip("\"ping\"\n"), kPong);
}

TEST_F(ServerTest, LongLineWithItsLineFeedIsDispatched) {
  start();
  // The line is 262144 - 1 spaces plus the 6 characters of the quoted word, 262149 bytes before
  // its line feed. It is longer than the limit, yet answered, because the limit is for bytes held
  // without a line feed.
  EXPECT_EQ(round_trip(std::string(TcpDebugServer::kMaxLineBytes - 1, ' ') + "\"ping\"\n"), kPong);
}

TEST_F(ServerTest, SecondClientWaitsUntilTheFirstLeaves) {
  start();
  const int first = connect_to(port_);
  send_text(first, "\"ping\"\n");
  EXPECT_EQ(read_lines(first, 1), kPong);
  const int second = connect_to(port_);
  // Connecting succeeds although nobody serves this client yet: the kernel completes the handshake
  // for a listening socket and holds the request until the server accepts.
  ASSERT_GE(second, 0);
  send_text(second, "\"ping\"\n");
  EXPECT_EQ(read_lines(second, 1, 200ms), "");
  ::close(first);
  EXPECT_EQ(read_lines(second, 1), kPong);
  ::close(second);
}

TEST_F(ServerTest, StopWakesAClientInReceive) {
  start();
  const int c = connect_to(port_);
  send_text(c, "\"ping\"\n");
  // The answered ping proves that the client was accepted, so stop() meets a server occupied with
  // a connection and not one waiting for its first.
  EXPECT_EQ(read_lines(c, 1), kPong);
  server_.stop();
  EXPECT_TRUE(finish());
  EXPECT_TRUE(peer_closed(c));
  ::close(c);
}

TEST_F(ServerTest, StopWithoutClientAndStopBeforeRun) {
  start();
  server_.stop();
  EXPECT_TRUE(finish());

  TcpDebugServer early;
  // A stop() ahead of run() is remembered: run() still binds and prints its line, then returns
  // true. That is why it can be called here without a thread.
  early.stop();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(early.run(0, ctx_));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("listening on 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(early.bound_port(), 0);
}

TEST_F(ServerTest, VanishedClientInTheMiddleOfALargeReplyLeavesTheServerServing) {
  // 64 MiB is meant to exceed what the socket buffers hold, so the server is still sending when
  // the client closes after its first receive.
  const std::string big(64u << 20, 'x');
  ctx_.extension = [&big](const std::string& line, std::string& reply) {
    // Returning false leaves the line to the server's own commands, which lets the closing ping
    // through.
    if (line.find("\"big\"") == std::string::npos) return false;
    reply = "{\"ok\":true,\"data\":\"" + big + "\"}";
    return true;
  };
  start();
  const int c = connect_to(port_);
  send_text(c, "{\"cmd\":\"big\"}\n");
  char head[1024];
  EXPECT_GT(::recv(c, head, sizeof(head), 0), 0);
  ::close(c);
  EXPECT_EQ(round_trip("\"ping\"\n"), kPong);
}

TEST_F(ServerTest, HttpRequestsAreRefusedAndTheirBodiesNeverRun) {
  int dispatched = 0;
  ctx_.extension = [&dispatched](const std::string&, std::string&) {
    ++dispatched;
    return false;
  };
  start();
  const char* requests[] = {
      "GET / HTTP/1.1\r\n",
      "POST /x HTTP/1.1\r\n",
      "PUT /x HTTP/1.1\r\n",
      "OPTIONS * HTTP/1.1\r\n",
      "{\"cmd\":\"ping\"} Host: example\n",
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16\r\n\r\n\"ping\"\n\"quit\"\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    const int c = connect_to(port_);
    send_text(c, request);
    // Asking for two lines makes the read last until the connection closes, so a second reply
    // would show. The last request carries a ping and a quit as its body, and neither may take
    // effect.
    EXPECT_EQ(read_lines(c, 2), "{\"ok\":false,\"error\":\"http request refused\"}\n");
    ::close(c);
  }
  // Checked before the ping below, which is a request meant to be served and could raise the
  // count.
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(round_trip("\"ping\"\n"), kPong);
}

TEST_F(ServerTest, ThrowingCallbackAnswersAnInternalErrorAndServesOn) {
  // The message holds quotes and a line feed on purpose: unescaped, they would break the JSON and
  // split the reply into two lines.
  ctx_.run_status = []() -> std::string { throw std::runtime_error("status \"broke\"\n"); };
  start();
  const int c = connect_to(port_);
  send_text(c, "{\"cmd\":\"run_status\"}\n\"ping\"\n");
  const std::string got = read_lines(c, 2);
  const std::string first = got.substr(0, got.find('\n'));
  EXPECT_EQ(first, "{\"ok\":false,\"error\":\"internal error: status \\\"broke\\\"\\u000a\"}");
  EXPECT_TRUE(json_check::valid(first));
  EXPECT_EQ(got.substr(got.find('\n') + 1), kPong);
  ::close(c);
}

TEST_F(ServerTest, ListeningSocketIsClosedOnExec) {
  start();
  int listening = 0;
  // The test has no access to the server's descriptor, so it tries the first 1024. getsockname
  // fails on what is not a socket, and SO_ACCEPTCONN tells the listening socket from connections
  // on the same local port.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    int accepting = 0;
    socklen_t alen = sizeof(accepting);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) continue;
    if (ntohs(a.sin_port) != port_) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &alen) != 0 || accepting == 0) continue;
    ++listening;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without this count the test would pass even if the scan matched nothing.
  EXPECT_EQ(listening, 1);
}

TEST(ServerStart, PortInUseFailsWithTheBindLine) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still zero, so the system picks a free one, and getsockname reads it back
  // for the server to collide with.
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  TcpDebugServer server;
  testing::internal::CaptureStderr();
  // Runs on the test's own thread, since a failed bind makes run() return at once.
  EXPECT_FALSE(server.run(port, {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed\n");
  ::close(holder);
}

}  // namespace
}  // namespace korvane::debug
