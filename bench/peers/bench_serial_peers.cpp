// Side by side on one paced pseudo-terminal: a bare poll() + read() loop (the
// floor), cat, picocom, tio and lumerith-bridge each read the same stream at
// 921600 baud 8N1 (92,160 B/s, the board writing every millisecond), one
// after the other, in three shapes: 2-byte lines, 11-byte lines, and a board
// that writes each 2-byte line on its own. Prints each consumer's CPU (all
// its threads, in % of one core) with its ratio to the floor of the same run,
// the bytes it passed on, and for the bridge Σ byte_len and the byte-to-event
// latency.
//
//   bench_serial_peers [seconds=5] [label=path-of-a-bridge]...
// Extra label=path arguments add other bridge builds to the same run (say,
// the one before a change). BENCH_CPUS="12-14" pins the board to the first
// core and each consumer to the others (through taskset).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty_pair.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kRate = 92160;  // bytes per second: 921600 baud, 10 bits a byte

struct Shape {
  std::string name;
  std::string line;
  bool write_per_line;
};

const std::vector<Shape> kShapes = {
    {"2-byte lines", "7\n", false},
    {"11-byte lines", "V: 3.30 V\r\n", false},
    {"line per write", "7\n", true},
};

// The floor: what reading the port costs with nothing done with the bytes.
// Ends when its standard input closes and prints the bytes it read.
int floor_loop(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 1;
  unsigned long long total = 0;
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents & POLLIN) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) total += static_cast<unsigned long long>(n);
    }
    if (p[1].revents) break;
  }
  std::printf("%llu\n", total);
  return 0;
}

// CPU seconds of every thread of `pid` so far (from the scheduler, in ns).
double cpu_seconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* tasks = ::opendir(dir.c_str());
  while (dirent* e = tasks ? ::readdir(tasks) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(dir + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  if (tasks) ::closedir(tasks);
  return total;
}

std::vector<int> cpu_list(const char* spec) {
  std::vector<int> cpus;
  for (const char* p = spec; p && *p;) {
    char* end = nullptr;
    const long a = std::strtol(p, &end, 10);
    long b = a;
    if (*end == '-') b = std::strtol(end + 1, &end, 10);
    for (long c = a; c <= b; ++c) cpus.push_back(static_cast<int>(c));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return cpus;
}

std::string join(const std::vector<int>& cpus, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < cpus.size(); ++i)
    s += (s.empty() ? "" : ",") + std::to_string(cpus[i]);
  return s;
}

// A consumer started with pipes on standard input and output; its output is
// drained (and counted, or handed to `on_output`) by a thread of ours.
class Consumer {
 public:
  Consumer(const std::vector<std::string>& argv, int stdin_fd) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd >= 0 ? stdin_fd : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: a terminal it opens never becomes ours to lose.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Consumer() {
    stop();
    if (stdin_ >= 0) ::close(stdin_);
  }
  pid_t pid() const { return pid_; }
  bool write(std::string_view text) const {
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads its output on a thread until it ends; each read goes to `on_output`.
  template <class F>
  void drain(F on_output) {
    reader_ = std::thread([this, on_output]() mutable {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0) break;
        on_output(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    });
  }
  // Closes its input, gives it a moment to finish, then ends it.
  void stop() {
    if (pid_ <= 0) return;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      if (i == 10) ::kill(pid_, SIGTERM);
      std::this_thread::sleep_for(20ms);
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    ::close(stdout_);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
};

struct Tick {
  std::uint64_t end;  // bytes written once this tick's writes were done
  Clock::time_point at;
};

struct Result {
  double cpu_percent = 0;
  std::uint64_t sent = 0;
  std::uint64_t passed_on = 0;  // bytes out (peers), Σ byte_len (bridge), bytes read (floor)
  bool behind = false;          // the board could not write all it had due
  double p50_ms = -1, p99_ms = -1, max_ms = -1;
};

void pin_self(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

struct Run {
  std::string label;
  std::vector<std::string> argv;  // the port's path is appended, or given to the bridge
  bool is_bridge = false;
  bool is_floor = false;
  bool wants_terminal = false;  // reads keys from a terminal of its own
};

Result run_one(const Run& run, const Shape& shape, double seconds, int board_cpu,
               const std::string& consumer_cpus, const std::string& self) {
  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  lumerith::testing::PtyPair keyboard(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok() || !keyboard.ok()) {
    std::perror("openpty");
    std::exit(1);
  }
  std::vector<std::string> argv;
  if (!consumer_cpus.empty()) argv = {"taskset", "-c", consumer_cpus};
  if (run.is_floor) argv.insert(argv.end(), {self, "--floor"});
  argv.insert(argv.end(), run.argv.begin(), run.argv.end());
  if (!run.is_bridge) argv.push_back(pty.slave_name());

  std::vector<Tick> ticks(static_cast<std::size_t>(seconds * 1000) + 4096);
  std::atomic<std::size_t> tick_count{0};
  std::atomic<std::uint64_t> received{0};
  std::vector<double> latency_ms;
  latency_ms.reserve(static_cast<std::size_t>(seconds * kRate / 2) + 1024);
  std::atomic<bool> connected{!run.is_bridge};
  std::string partial;  // the bridge's output line not finished yet

  Consumer consumer(argv, run.wants_terminal ? keyboard.slave() : -1);
  if (consumer.pid() <= 0) {
    std::fprintf(stderr, "cannot start %s\n", run.label.c_str());
    std::exit(1);
  }
  if (run.is_bridge) {
    consumer.drain([&](std::string_view data) {
      const auto now = Clock::now();
      partial.append(data);
      std::size_t start = 0;
      for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string_view line(partial.data() + start, nl - start);
        if (line.find("\"event\":\"uart_connected\"") != std::string_view::npos) connected = true;
        if (line.find("\"event\":\"uart_rx\"") == std::string_view::npos) continue;
        const auto at = line.find("\"byte_len\":");
        if (at == std::string_view::npos) continue;
        const auto total = received += std::strtoull(line.data() + at + 11, nullptr, 10);
        // The tick that wrote this chunk's last byte.
        const std::size_t n = tick_count.load();
        const auto tick =
            std::lower_bound(ticks.begin(), ticks.begin() + static_cast<long>(n), total,
                             [](const Tick& t, std::uint64_t b) { return t.end < b; });
        if (tick != ticks.begin() + static_cast<long>(n)) {
          latency_ms.push_back(std::chrono::duration<double, std::milli>(now - tick->at).count());
        }
      }
      partial.erase(0, start);
    });
    consumer.write(
        R"({"action":"uart_connect","uart_config":{"port_name":")" + pty.slave_name() +
        R"(","baud_rate":921600,"data_bits":8,"parity":"none","stop_bits":"1","flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})"
        "\n");
  } else if (run.is_floor) {
    consumer.drain([&](std::string_view data) {
      received = std::strtoull(std::string(data).c_str(), nullptr, 10);
    });
  } else {
    consumer.drain([&](std::string_view data) { received += data.size(); });
  }
  const auto ready_by = Clock::now() + 5s;
  while (!connected && Clock::now() < ready_by) std::this_thread::sleep_for(10ms);
  // Let the consumer open the port and settle before the board starts.
  std::this_thread::sleep_for(500ms);
  if (!connected) {
    std::fprintf(stderr, "%s did not connect\n", run.label.c_str());
    std::exit(1);
  }
  const std::uint64_t banner = run.is_bridge || run.is_floor ? 0 : received.load();

  Result result;
  std::thread board([&] {
    pin_self(board_cpu);
    std::string stream;
    while (stream.size() < 8192) stream += shape.line;
    const std::size_t line = shape.line.size();
    const auto total = static_cast<std::uint64_t>(seconds * kRate) / line * line;
    std::uint64_t sent = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const auto start = Clock::now();
    while (sent < total) {
      next.tv_nsec += 1'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      std::uint64_t due = std::min(total, static_cast<std::uint64_t>(elapsed * kRate));
      if (shape.write_per_line) due = due / line * line;
      if (due > sent + stream.size() / 2) result.behind = true;
      while (sent < due) {
        const std::size_t offset = sent % line;
        std::size_t n = std::min<std::uint64_t>(due - sent, stream.size() - offset);
        if (shape.write_per_line) n = line;
        if (!pty.board_writes(std::string_view(stream.data() + offset, n))) return;
        sent += n;
      }
      const std::size_t i = tick_count.load();
      if (i < ticks.size()) {
        ticks[i] = {sent, Clock::now()};
        tick_count = i + 1;
      }
    }
    result.sent = sent;
  });
  const auto t0 = Clock::now();
  const double cpu0 = cpu_seconds(consumer.pid());
  board.join();
  const auto t1 = Clock::now();
  // What is still in flight is read before the figures are taken.
  const auto drained_by = t1 + 2s;
  while (Clock::now() < drained_by &&
         (pty.unread_by_port() > 0 || (run.is_bridge && received.load() < result.sent))) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  const double cpu1 = cpu_seconds(consumer.pid());
  result.cpu_percent = 100.0 * (cpu1 - cpu0) / std::chrono::duration<double>(t1 - t0).count();
  if (run.is_bridge)
    consumer.write(R"({"action":"exit_app"})"
                   "\n");
  consumer.stop();
  result.passed_on = received.load() - banner;
  if (!latency_ms.empty()) {
    std::sort(latency_ms.begin(), latency_ms.end());
    const auto at = [&](double q) {
      return latency_ms[static_cast<std::size_t>(q * static_cast<double>(latency_ms.size() - 1))];
    };
    result.p50_ms = at(0.5);
    result.p99_ms = at(0.99);
    result.max_ms = latency_ms.back();
  }
  return result;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--floor") return floor_loop(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  std::vector<Run> runs = {
      {"floor: poll() + read()", {}, false, true, false},
      {"cat", {"cat"}, false, false, false},
      {"picocom", {"picocom", "-q", "-b", "921600"}, false, false, false},
      {"tio", {"tio", "-b", "921600"}, false, false, true},
      {"lumerith-bridge", {BRIDGE_PATH}, true, false, false},
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) continue;
    runs.push_back({arg.substr(0, eq), {arg.substr(eq + 1)}, true, false, false});
  }
  // BENCH_ONLY="label,label" runs only those (the floor always runs).
  if (const char* only = std::getenv("BENCH_ONLY")) {
    const std::string list = std::string(",") + only + ",";
    std::erase_if(runs, [&](const Run& r) {
      return !r.is_floor && list.find("," + r.label + ",") == std::string::npos;
    });
  }
  // A peer that is not installed is left out of the table, with a word why.
  std::erase_if(runs, [](const Run& r) {
    if (r.is_bridge || r.is_floor || on_path(r.argv[0].c_str())) return false;
    std::fprintf(stderr, "%s is not installed: left out\n", r.argv[0].c_str());
    return true;
  });
  const std::vector<int> cpus = cpu_list(std::getenv("BENCH_CPUS"));
  const int board_cpu = cpus.empty() ? -1 : cpus.front();
  const std::string consumer_cpus = cpus.size() > 1 ? join(cpus, 1) : "";
  pin_self(board_cpu);

  std::printf("one paced pty at %.0f B/s, %.0f s per consumer and shape%s%s\n", kRate, seconds,
              cpus.empty() ? "" : ", board on cpu ",
              cpus.empty() ? "" : std::to_string(board_cpu).c_str());
  // Each round runs every consumer once per shape, so that a neighbour's load
  // on the machine falls on all of them alike; the table gives min–max.
  const char* rounds_text = std::getenv("BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 1);
  std::map<std::pair<std::size_t, std::size_t>, std::vector<Result>> results;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
      for (std::size_t r = 0; r < runs.size(); ++r) {
        results[{s, r}].push_back(
            run_one(runs[r], kShapes[s], seconds, board_cpu, consumer_cpus, self));
      }
    }
  }
  const auto cpu_range = [&](std::size_t s, std::size_t r) {
    double lo = 1e9, hi = 0;
    for (const Result& x : results[{s, r}]) {
      lo = std::min(lo, x.cpu_percent);
      hi = std::max(hi, x.cpu_percent);
    }
    return std::pair{lo, hi};
  };

  std::printf(
      "\nCPU in %% of one core, whole process, %s of %d round%s (ratio of the lowest to the "
      "floor's lowest)\n\n| Consumer |",
      rounds > 1 ? "lowest–highest" : "one", rounds, rounds > 1 ? "s" : "");
  for (const auto& shape : kShapes) std::printf(" %s |", shape.name.c_str());
  std::printf("\n|---|");
  for (std::size_t s = 0; s < kShapes.size(); ++s) std::printf("---|");
  std::printf("\n");
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::printf("| %s |", runs[r].label.c_str());
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
      const auto [lo, hi] = cpu_range(s, r);
      const double floor = cpu_range(s, 0).first;
      if (rounds > 1) {
        std::printf(" %.2f–%.2f (%.1f×) |", lo, hi, floor > 0 ? lo / floor : 0.0);
      } else {
        std::printf(" %.2f (%.1f×) |", lo, floor > 0 ? lo / floor : 0.0);
      }
    }
    std::printf("\n");
  }
  std::printf(
      "\nbytes sent / passed on (Σ byte_len for a bridge); latency from the board's write to the "
      "event\n\n");
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
      for (const Result& x : results[{s, r}]) {
        std::printf("%-24s %-15s %9llu / %9llu %s%s", runs[r].label.c_str(),
                    kShapes[s].name.c_str(), static_cast<unsigned long long>(x.sent),
                    static_cast<unsigned long long>(x.passed_on),
                    x.passed_on == x.sent  ? "equal"
                    : x.passed_on > x.sent ? "more"
                                           : "FEWER",
                    x.behind ? ", board fell behind" : "");
        if (x.p99_ms >= 0) {
          std::printf(", latency p50 %.2f ms, p99 %.2f ms, max %.2f ms", x.p50_ms, x.p99_ms,
                      x.max_ms);
        }
        std::printf("\n");
      }
    }
  }
  return 0;
}
