#include "spine/system.h"

#include <cstdio>
#include <mutex>

namespace lumerith {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long days_from_civil(long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

// The broken-down time read as if it were UTC, in seconds since the epoch.
long long as_utc_seconds(const std::tm& t) {
  const long days = days_from_civil(t.tm_year + 1900L, static_cast<unsigned>(t.tm_mon + 1),
                                    static_cast<unsigned>(t.tm_mday));
  return days * 86400LL + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

std::mutex time_mutex;  // std::localtime and std::gmtime share buffers between callers

}  // namespace

// Standard C++ only: for building and testing the portable layers without any
// platform layer.

std::tm local_time(std::time_t seconds) {
  std::lock_guard lock(time_mutex);
  const std::tm* local = std::localtime(&seconds);
  return local ? *local : std::tm{};
}

// Without the zone's own offset, the difference between the local and the
// UTC reading of the same instant.
ZonedTime local_time_with_offset(std::time_t seconds) {
  std::lock_guard lock(time_mutex);
  ZonedTime zoned;
  const std::tm* local = std::localtime(&seconds);
  if (!local) return zoned;
  zoned.local = *local;
  const std::tm* utc = std::gmtime(&seconds);
  if (utc) zoned.utc_offset = static_cast<long>(as_utc_seconds(zoned.local) - as_utc_seconds(*utc));
  return zoned;
}

void set_current_thread_name(const char*) {}

void hold_ending_signals() {}

bool wait_for_ending_signal() { return false; }

void use_binary_standard_streams() {}

bool write_standard_output(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// Nothing here tells when the reader goes: a closed output is noticed at
// the next write.
bool wait_for_output_hangup() { return false; }

}  // namespace lumerith
