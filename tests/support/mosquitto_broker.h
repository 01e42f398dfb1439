#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace lumerith::testing {

// A port on 127.0.0.1 that nothing listens on at this moment.
inline int free_local_port() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// True once something accepts connections on 127.0.0.1:port, within `patience`.
inline bool wait_for_listener(int port, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    // Refused at once: give the broker's start a moment before asking again.
    poll(nullptr, 0, 10);
  }
  return false;
}

// Runs a command to its end; its exit status, or -1.
inline int run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The broker itself on 127.0.0.1 with a free port and a configuration the
// test gives (the listener line is added); it keeps its persistence and log
// in its own folder, and is stopped (SIGTERM, then waited for) at the end.
class MosquittoBroker {
 public:
  static std::string user_name() {
    const passwd* user = getpwuid(getuid());
    return user ? user->pw_name : "root";
  }

  MosquittoBroker(std::filesystem::path folder, std::string config)
      : folder_(std::move(folder)), config_(std::move(config)), port_(free_local_port()) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "mosquitto.conf")
        << "listener " << port_
        << " 127.0.0.1\n"
        // As root the broker would become the user "mosquitto", who may not write here.
        << "user " << user_name() << "\n"
        << "persistence true\npersistence_location " << folder_.string() << "/\n"
        << "log_dest file " << (folder_ / "mosquitto.log").string() << "\n"
        << config_;
    start();
  }
  ~MosquittoBroker() { stop(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  bool start() {
    if (pid_ > 0) return true;
    const std::string conf = (folder_ / "mosquitto.conf").string();
    char* args[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), nullptr};
    if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, args, environ) != 0) pid_ = -1;
    return pid_ > 0 && wait_for_listener(port_, std::chrono::seconds(10));
  }
  // Stopped as a service is: it writes its persistence out first.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string url(const char* scheme = "mqtt", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
  }

 private:
  std::filesystem::path folder_;
  std::string config_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace lumerith::testing
