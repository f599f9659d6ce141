/*
 * Accepts loopback connections one after another and answers request lines with a reply ended by a
 * line feed. run owns the listening socket and the accept loop, serve_client cuts the received
 * bytes into lines, and dispatch_line turns a line into reply text. The stop flag, the two socket
 * handles and the answering flag are atomics because other threads use them while run is blocked
 * in a system call. stop only shuts sockets down; closing them stays with run.
 */
#include "debug/tcp_debug_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string_view>

#include "debug/debug_dispatch.h"

namespace korvane::debug {

namespace {

constexpr std::string_view kLineTooLong = "{\"ok\":false,\"error\":\"line too long\"}\n";
constexpr std::string_view kHttpRefused = "{\"ok\":false,\"error\":\"http request refused\"}\n";

void close_socket(TcpDebugServer::Socket s) {
  if (s != TcpDebugServer::kInvalidSocket) ::close(s);
}

// A blocking send may return short; a vanished client must not raise SIGPIPE.
bool send_all(TcpDebugServer::Socket s, std::string_view data) {
  // If send takes 4,000 of 10,000 bytes, the view shrinks to the last 6,000 and the loop offers
  // those next.
  while (!data.empty()) {
    const ssize_t sent = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// A browser can be made to send a request to a loopback port whose body
// lines would otherwise run as commands; our tools never send such lines.
bool looks_like_http(std::string_view line) {
  // The methods count only at the start of a line, but "Host:" counts anywhere in it, so a request
  // that carries this text in an argument is refused too.
  for (std::string_view method : {"GET ", "POST ", "PUT ", "OPTIONS "}) {
    if (line.starts_with(method)) return true;
  }
  return line.find("Host:") != std::string_view::npos;
}

// One line's reply; a callback's exception answers this line and no more.
void dispatch_line(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply, bool& quit,
                   bool& frame_failed) {
  try {
    dispatch(ctx, line, reply, quit, frame_failed);
  } catch (const std::exception& e) {
    // The command may have set quit or written half a reply before it threw. Both are reset, so
    // the client gets one whole error line and the connection goes on.
    quit = false;
    reply.clear();
    emit_error(reply, std::string("internal error: ") + e.what());
  } catch (...) {
    quit = false;
    reply.clear();
    emit_error(reply, "internal error: unknown exception");
  }
}

}  // namespace

bool TcpDebugServer::run(int port, const Context& ctx) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fprintf(stderr, "tcp_debug_server: socket() failed\n");
    return false;
  }
  // Lets a restarted server bind the same port while connections of the previous run still linger
  // in the system.
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
    close_socket(s);
    return false;
  }
  if (::listen(s, 1) != 0) {
    std::fprintf(stderr, "tcp_debug_server: listen failed\n");
    close_socket(s);
    return false;
  }
  // With port 0 the system picks the number, so the real one is read back for the message; the
  // requested port is only the fallback.
  sockaddr_in bound{};
  socklen_t bound_len = sizeof(bound);
  const int bound_port =
      ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0 ? ntohs(bound.sin_port) : port;
  std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", bound_port);
  std::fflush(stdout);
  // Published only once listen has succeeded, so bound_port gives 0 until then. A stop that came
  // earlier found no socket to wake, but its flag ends the loop below before the first accept.
  listen_socket_.exchange(s);

  while (!stop_requested_.load()) {
    const Socket client = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Shutting down the listening socket makes accept4 fail; the flag tells that wake-up from
      // other failures, which are retried.
      if (stop_requested_.load()) break;
      continue;
    }
    client_socket_.exchange(client);
    // A stop between accept and publishing found no client to wake.
    const bool quit = !stop_requested_.load() && serve_client(client, ctx);
    // Withdrawn before the close, so a stop that loads the handle later cannot shut down a
    // descriptor number the system has given out again.
    client_socket_.exchange(kInvalidSocket);
    close_socket(client);
    if (quit) break;
  }

  listen_socket_.exchange(kInvalidSocket);
  close_socket(s);
  return true;
}

// Returns true only for an answered quit; a closed connection, a receive or send error and a
// refused input all give false, and run goes on to the next client.
bool TcpDebugServer::serve_client(Socket client, const Context& ctx) {
  // Replies are small, and without this the system could hold one back until earlier data is
  // acknowledged.
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::string pending;
  std::string reply;
  size_t scanned = 0;  // bytes of pending known to hold no line feed
  char buffer[4096];
  bool quit = false;
  bool frame_failed = false;
  for (;;) {
    const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    // With "ab\ncd" received, the line is "ab" and start becomes 3. After the erase pending holds
    // "cd" and scanned is 2, so the next search begins at the new bytes.
    for (size_t lf; (lf = pending.find('\n', scanned)) != std::string::npos; scanned = start) {
      size_t end = lf;
      // The end > start test keeps an empty line from looking back at the line before it; "\r\n"
      // alone becomes an empty line.
      if (end > start && pending[end - 1] == '\r') --end;
      // The view points into pending, which is why consumed bytes are erased only after the loop.
      const std::string_view line(pending.data() + start, end - start);
      start = lf + 1;
      if (looks_like_http(line)) {
        send_all(client, kHttpRefused);
        return false;
      }
      quit = false;
      answering_.store(true);
      dispatch_line(ctx, line, reply, quit, frame_failed);
      reply.push_back('\n');
      const bool sent = send_all(client, reply);
      answering_.store(false);
      if (!sent) return false;
      if (quit) return true;
      frame_failed = false;
    }
    pending.erase(0, start);
    scanned = pending.size();
    // Complete lines are gone by now, so the limit measures the unfinished line alone, not a batch
    // of short ones.
    if (pending.size() > kMaxLineBytes) {
      send_all(client, kLineTooLong);
      return false;
    }
  }
}

void TcpDebugServer::stop() {
  // The flag goes first, then the handles are read; run publishes a handle first, then reads the
  // flag. Whichever side is later sees the other, so no stop is lost.
  stop_requested_.exchange(true);
  // Shutting a socket down wakes the thread blocked on it; run closes it.
  if (const Socket c = client_socket_.load(); c != kInvalidSocket) ::shutdown(c, SHUT_RDWR);
  if (const Socket l = listen_socket_.load(); l != kInvalidSocket) ::shutdown(l, SHUT_RDWR);
}

int TcpDebugServer::bound_port() const {
  const Socket l = listen_socket_.load();
  if (l == kInvalidSocket) return 0;
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(l, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  return ntohs(bound.sin_port);
}

}  // namespace korvane::debug
