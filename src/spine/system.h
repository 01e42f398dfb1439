#pragma once

#include <ctime>

namespace lumerith {

// The few operating-system services the portable layers need. local_time and
// set_current_thread_name have one definition per platform (spine/posix,
// spine/none); exit_process is standard C++.

// Broken-down local time of `seconds`; thread-safe, unlike std::localtime.
std::tm local_time(std::time_t seconds);

// Names the calling thread, so that profilers and benchmarks can tell the
// workers apart. Names longer than the system allows are cut.
void set_current_thread_name(const char* name);

// Flushes standard output and error and ends the process at once with
// `status`: workers may be blocked in a system call and are not joined.
[[noreturn]] void exit_process(int status);

}  // namespace lumerith
