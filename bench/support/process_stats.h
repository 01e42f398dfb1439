#pragma once

// What the benchmarks of the real program read about its processes from
// /proc: the process tree, CPU time and memory of each.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lumerith::bench {

// This process and every process below it (the web processes).
inline std::vector<int> program_pids() {
  std::vector<int> pids{getpid()};
  for (std::size_t i = 0; i < pids.size(); ++i) {
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == pids[i])
          pids.push_back(pid);
      }
    }
    if (proc) closedir(proc);
  }
  return pids;
}

// CPU seconds (user + system) of one process, or a negative number when it is gone.
inline double cpu_seconds_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> v;
  for (std::string f; fields >> f;) v.push_back(f);
  if (v.size() <= 12) return -1;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::atof(v[11].c_str()) + std::atof(v[12].c_str())) / tick;
}

// CPU seconds (user + system) of the threads of `pid` named `name` (their
// /proc/PID/task/TID/comm), summed; 0 when there is none.
inline double thread_cpu_seconds(int pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  double total = 0;
  while (dirent* e = tasks ? readdir(tasks) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(dir + "/" + e->d_name + "/comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(dir + "/" + e->d_name + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> v;
    for (std::string f; fields >> f;) v.push_back(f);
    if (v.size() <= 12) continue;
    total += (std::atof(v[11].c_str()) + std::atof(v[12].c_str())) /
             static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  if (tasks) closedir(tasks);
  return total;
}

// A kilobyte figure of one process ("VmRSS:" from status, "Pss:" from
// smaps_rollup: shared pages split among the processes that map them), 0 when absent.
inline long kib_of(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}
inline long rss_kib_of(int pid) { return kib_of(pid, "status", "VmRSS:"); }
inline long pss_kib_of(int pid) { return kib_of(pid, "smaps_rollup", "Pss:"); }
// The anonymous part of the PSS: what the process itself allocated, which another program
// mapping the same libraries does not split.
inline long pss_anon_kib_of(int pid) { return kib_of(pid, "smaps_rollup", "Pss_Anon:"); }

// The process's command name, as /proc/PID/comm gives it.
inline std::string name_of(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// PSS in MiB summed over the pids; `each` gets every process's name and
// share, as "name 84.0, name 26.1".
inline double pss_mib(const std::vector<int>& pids, std::string* each = nullptr) {
  long kb = 0;
  for (int pid : pids) {
    const long own = pss_kib_of(pid);
    kb += own;
    if (each) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.1f", each->empty() ? "" : ", ", name_of(pid).c_str(),
                    own / 1024.0);
      *each += part;
    }
  }
  return kb / 1024.0;
}

}  // namespace lumerith::bench
