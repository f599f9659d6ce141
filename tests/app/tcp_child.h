// The program started as a child with its debug server on a free port of
// 127.0.0.1 ("--tcp" or "--tcp-observe"), a client connected once the
// server says it listens, and the child's end. A port taken by someone else
// between the choice and the bind is retried with another.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_test_util.h"
#include "tcp_client.h"

namespace app_test {

class TcpChild {
 public:
  explicit TcpChild(const TempDir& scratch) : scratch_(scratch) {}
  ~TcpChild() { kill(); }
  TcpChild(const TcpChild&) = delete;
  TcpChild& operator=(const TcpChild&) = delete;

  // `argv` is the command line; `option` and the port are appended, then
  // `after`. False when the server never listened (`error()` says why).
  bool start(const std::vector<std::string>& argv, const std::string& option, const std::vector<std::string>& env,
             const std::string& cwd, const std::vector<std::string>& after = {}) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::vector<std::string> args = argv;
      args.insert(args.end(), {option, std::to_string(port_)});
      args.insert(args.end(), after.begin(), after.end());
      pid_ = spawn_process(args, scratch_, env, cwd);
      if (pid_ <= 0) break;
      const std::string line = "tcp_debug_server listening on 127.0.0.1:" + std::to_string(port_) + "\n";
      for (int i = 0; i < 6000; ++i) {
        if (read_text(scratch_ / "child.out").find(line) != std::string::npos) {
          if (client_.connect(port_)) return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      kill();
      if (read_text(scratch_ / "child.err").find("tcp_debug_server: bind") == std::string::npos) break;
    }
    error_ = "the debug server never listened: " + read_text(scratch_ / "child.err");
    return false;
  }

  std::string ask(const std::string& request) { return client_.ask(request); }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // Waits for the child's own end (after "quit").
  ProcessResult finish() {
    client_.close();
    ProcessResult r = wait_process(pid_, scratch_);
    pid_ = -1;
    return r;
  }

  void kill() {
    client_.close();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_process(pid_, scratch_);
    }
    pid_ = -1;
  }

 private:
  const TempDir& scratch_;
  TcpClient client_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace app_test
