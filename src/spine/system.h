#pragma once

#include <ctime>
#include <string_view>

namespace lumerith {

// The few operating-system services the portable layers need. local_time,
// local_time_with_offset, set_current_thread_name, the ending signals and the standard streams
// have one definition per platform (spine/linux, spine/win32, spine/none);
// exit_process is standard C++.

// Broken-down local time of `seconds`; thread-safe, unlike std::localtime.
std::tm local_time(std::time_t seconds);

// Local time of `seconds` with the zone's offset from UTC at that instant,
// in seconds east of Greenwich, for texts that name the instant.
struct ZonedTime {
  std::tm local{};
  long utc_offset = 0;
};
ZonedTime local_time_with_offset(std::time_t seconds);

// Names the calling thread, so that profilers and benchmarks can tell the
// workers apart. Names longer than the system allows are cut.
void set_current_thread_name(const char* name);

// Keeps the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break and a closed console on Windows) from ending it
// where it stands: they wait for
// wait_for_ending_signal instead. A closed pipe or socket becomes a failed
// write rather than a signal. Called first in main, so that every thread
// started later inherits it; one a library started before main hands such a
// signal on. Nothing where there are no signals.
void hold_ending_signals();

// Blocks until one of the signals held by hold_ending_signals arrives and
// returns true; returns false at once when nothing is held.
bool wait_for_ending_signal();

// Standard input and output carry bytes as they are: no CR added before LF,
// none taken away, no end of input at Ctrl+Z (the Windows C runtime's text
// mode). Nothing where streams are bytes already.
void use_binary_standard_streams();

// Writes all of `bytes` to standard output with as few system calls as the
// stream takes (one for a pipe with room), past the C library's buffer,
// which would cut a large write into three. False when the reader is gone.
// Not to be mixed with buffered writes to stdout that are not flushed.
bool write_standard_output(std::string_view bytes);

// Blocks until the reader of standard output is gone (a pipe's or a
// socket's far end closed, a terminal hung up) and returns true, even while
// nothing is written; returns false at once where that cannot be watched,
// or when standard output is a file, which has no reader to lose.
bool wait_for_output_hangup();

// Flushes standard output and error and ends the process at once with
// `status`: workers may be blocked in a system call and are not joined.
// A build with the leak checker checks first; a leak ends it with the
// checker's failing status instead.
[[noreturn]] void exit_process(int status);

}  // namespace lumerith
