// A program run with the debug server (--tcp on a free loopback port) and
// one client asking it line by line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"

namespace translator_test {

class DebugRun {
 public:
  DebugRun() = default;
  DebugRun(const DebugRun&) = delete;
  DebugRun& operator=(const DebugRun&) = delete;
  ~DebugRun() {
    if (client_ >= 0) ::close(client_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      app_test::wait_process(pid_, scratch_);
    }
  }

  // Starts argv plus "--tcp PORT" and connects; another process may take
  // the probed port before the program binds it, so a bind failure retries.
  bool start(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& cwd,
             std::string* error) {
    argv.push_back("--tcp");
    argv.push_back("");
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = free_port();
      argv.back() = std::to_string(port);
      pid_ = app_test::spawn_process(argv, scratch_, env, cwd);
      if (pid_ <= 0) break;
      const std::string ready = "native: tcp_debug_server listening on 127.0.0.1:" + argv.back() + "\n";
      for (int i = 0; i < 4000; ++i) {
        if (app_test::read_text(scratch_ / "child.out").find(ready) != std::string::npos) return connect(port);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        app_test::wait_process(pid_, scratch_);
        pid_ = -1;
      }
      if (app_test::read_text(scratch_ / "child.err").find("tcp_debug_server: bind") == std::string::npos) break;
    }
    *error = "no listening line: " + app_test::read_text(scratch_ / "child.err");
    return false;
  }

  // One request line, one reply line (empty when none came in 60 s).
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::send(client_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
    std::string got;
    while (got.find('\n') == std::string::npos) {
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!got.empty() && got.back() == '\n') got.pop_back();
    return got;
  }

  // After "quit": the exit status and the outputs.
  app_test::ProcessResult finish() {
    app_test::ProcessResult r = app_test::wait_process(pid_, scratch_);
    pid_ = -1;
    return r;
  }

 private:
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }
  bool connect(int port) {
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(client_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }

  app_test::TempDir scratch_;
  pid_t pid_ = -1;
  int client_ = -1;
};

}  // namespace translator_test
