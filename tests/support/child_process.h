#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lumerith::testing {

// A child program with pipes on its standard input and output, for driving
// the bridge line by line in tests and benchmarks.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ChildProcess() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Every line read so far, for failure messages.
  const std::string& transcript() const { return transcript_; }
  pid_t pid() const { return pid_; }

  // False when the line could not be written whole.
  bool write_line(const std::string& line) { return write_bytes(line + "\n"); }
  // The bytes as they are, for a line written in pieces.
  bool write_bytes(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Nobody reads the child's output any more: its next write fails (EPIPE).
  void close_stdout() {
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  // The next output line, or nothing when none arrives in time or the output ended.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        transcript_ += line + "\n";
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!read_chunk(buffer_)) return std::nullopt;
    }
  }

  // Appends the output that has come, waiting up to `timeout` for some; not
  // cut into lines, for a reader of a flood. False when nothing came in time
  // or the output ended.
  bool read_some(std::string& into, std::chrono::milliseconds timeout) {
    if (!buffer_.empty()) {
      into += buffer_;
      buffer_.clear();
      return true;
    }
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    return read_chunk(into);
  }

  // Reads lines until one contains `needle`; returns it.
  std::optional<std::string> read_until(
      const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  // The exit status (128 + the signal for a killed child), or nothing if the
  // child has not ended in time. Its output is read meanwhile, unless it must
  // stay unread (a test of a child whose reader stopped reading).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                               bool read_output = true) {
    if (exited_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool output_open = read_output && stdout_ >= 0;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // The output is read meanwhile, so that a child blocked on a full pipe
      // can get to its end. Without a process descriptor, look every 10 ms.
      pollfd p[2] = {{output_open ? stdout_ : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
      const auto span = pidfd >= 0 ? left : std::min(left, std::chrono::milliseconds(10));
      if (poll(p, 2, static_cast<int>(span.count())) > 0 && p[0].revents != 0) {
        output_open = read_chunk(buffer_);
      }
    }
    if (pidfd >= 0) close(pidfd);
    return exited_ ? std::optional<int>(status_) : std::nullopt;
  }

 private:
  // One read of the output onto `into`; false at its end.
  bool read_chunk(std::string& into) {
    char chunk[65536];
    const ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string buffer_;
  std::string transcript_;
};

}  // namespace lumerith::testing
