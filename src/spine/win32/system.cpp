#include "spine/system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "spine/utf16.h"

namespace lumerith {
namespace {

std::atomic<bool> ending_signals_held{false};
// Manual-reset: set once by the first ending event, and stays set.
HANDLE ending_event = nullptr;

// Runs on a thread the system starts for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(ending_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: stay here while
      // the ending releases the port; it ends the process within its bound,
      // well inside the few seconds the system waits.
      SetEvent(ending_event);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::tm local_time(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

// The local reading of the instant read back as if it were UTC: the
// difference is the zone's offset then, daylight saving included.
ZonedTime local_time_with_offset(std::time_t seconds) {
  ZonedTime zoned;
  if (localtime_s(&zoned.local, &seconds) != 0) return zoned;
  std::tm copy = zoned.local;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc != static_cast<std::time_t>(-1))
    zoned.utc_offset = static_cast<long>(as_utc - seconds);
  return zoned;
}

void set_current_thread_name(const char* name) {
  // Looked up, since the cross compiler's headers do not declare it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  const std::u16string wide = utf16_from_utf8(name);
  (void)set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

void hold_ending_signals() {
  ending_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ending_event || !SetConsoleCtrlHandler(on_console_event, TRUE)) return;
  ending_signals_held = true;
}

bool wait_for_ending_signal() {
  if (!ending_signals_held) return false;
  WaitForSingleObject(ending_event, INFINITE);
  return true;
}

void use_binary_standard_streams() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

bool write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned int piece =
        static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = _write(_fileno(stdout), bytes.data(), piece);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Nothing here tells when the reader goes: a closed output is noticed at
// the next write.
bool wait_for_output_hangup() { return false; }

}  // namespace lumerith
