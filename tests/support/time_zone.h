#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace lumerith::testing {

// Sets the process's time zone (TZ) for the life of the object and puts the
// old one back, so that local times read the same on every machine. Zones
// written as "CET-1CEST" or "IST-5:30" read alike in the C libraries of both
// systems.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(zone);
  }
  ~ScopedTimeZone() { set(old_.value_or("")); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  void set(const std::string& zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone.c_str());
    _tzset();
#else
    if (zone.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", zone.c_str(), 1);
    }
    ::tzset();
#endif
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace lumerith::testing
