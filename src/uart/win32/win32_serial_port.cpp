/*
 * Opens a COM port through the Win32 communications calls and wraps its handle as a SerialPort.
 * The layer's open creates the handle, then applies the line state, the timeouts, a purge and the
 * control lines in that order; only then does a Win32SerialPort take the handle over. Until that
 * point a failing step has to close the handle itself. Errors leave as a code with the step or
 * call that failed, and the wording is done elsewhere.
 */
#include "uart/win32/win32_serial_port.h"

#include <optional>
#include <string>
#include <utility>

#include "spine/utf16.h"

namespace lumerith {
namespace {

// The driver's own queues, in bytes.
constexpr DWORD kDriverQueue = 4096;
// XON is sent once the input queue holds no more than this many bytes, XOFF
// once it has no more than this much room left.
constexpr WORD kXonLimit = 2048;
constexpr WORD kXoffLimit = 512;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// None and any value outside the enum end at NOPARITY; the two mappings below fall back to one
// stop bit and to RTS off in the same way.
BYTE parity_of(Parity parity) {
  switch (parity) {
    case Parity::Odd:
      return ODDPARITY;
    case Parity::Even:
      return EVENPARITY;
    case Parity::Mark:
      return MARKPARITY;
    case Parity::Space:
      return SPACEPARITY;
    case Parity::None:
      break;
  }
  return NOPARITY;
}

BYTE stop_bits_of(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::OnePointFive:
      return ONE5STOPBITS;
    case StopBits::Two:
      return TWOSTOPBITS;
    case StopBits::One:
      break;
  }
  return ONESTOPBIT;
}

DWORD rts_control_of(RtsControl control) {
  switch (control) {
    case RtsControl::Handshake:
      return RTS_CONTROL_HANDSHAKE;
    case RtsControl::Enable:
      return RTS_CONTROL_ENABLE;
    case RtsControl::Disable:
      break;
  }
  return RTS_CONTROL_DISABLE;
}

// The count must fit an unsigned 32-bit value, because the cast wraps a negative or longer
// duration.
DWORD ms(std::chrono::milliseconds duration) { return static_cast<DWORD>(duration.count()); }

// RTS is driven even when DTR failed; the first failure is the one told.
Status<IoError> drive_comm_lines(HANDLE handle, bool dtr, std::optional<bool> rts) {
  std::optional<IoError> failed;
  if (!EscapeCommFunction(handle, dtr ? SETDTR : CLRDTR)) {
    failed = IoError{GetLastError(), "EscapeCommFunction"};
  }
  // The call stands before the check of failed so that short-circuiting cannot skip it after a DTR
  // failure. An empty rts leaves the line alone.
  if (rts && !EscapeCommFunction(handle, *rts ? SETRTS : CLRRTS) && !failed) {
    failed = IoError{GetLastError(), "EscapeCommFunction"};
  }
  return failed ? Status<IoError>::failure(std::move(*failed)) : Status<IoError>{};
}

// Owns the handle from construction on. It cannot be copied, since two destructors would then
// close the same handle.
class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override {
    (void)PurgeComm(handle_, kPurgeAll);
    (void)CloseHandle(handle_);
  }
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    DWORD count = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      return Failure{IoError{GetLastError(), "ReadFile"}};
    }
    // A read that runs into its timeout still succeeds with the bytes it has, so zero means
    // silence and not an error.
    return count;
  }

  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    DWORD count = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) {
      return Failure{IoError{GetLastError(), "WriteFile"}};
    }
    // May be less than bytes.size() when the write timeout expires first, so callers have to look
    // at the count.
    return count;
  }

  void set_lines(bool dtr, std::optional<bool> rts) override {
    (void)drive_comm_lines(handle_, dtr, rts);
  }
  Status<IoError> drive_lines(bool dtr, std::optional<bool> rts) override {
    return drive_comm_lines(handle_, dtr, rts);
  }

 private:
  HANDLE handle_;
};

using Opened = Result<std::unique_ptr<SerialPort>, OpenFailure>;

// The code is read before the handle is closed, which may change it.
Opened fail_and_close(HANDLE handle, OpenStep step) {
  const DWORD code = GetLastError();
  (void)CloseHandle(handle);
  // The reason and the empty call are fillers here: for these steps open_failure_text picks its
  // text by the step alone.
  return Failure{OpenFailure{step, OpenReason::Other, code, {}}};
}

}  // namespace

// Starts from the driver's current state so that fields not assigned below keep the values the
// driver reported.
DCB comm_state_for(const PortSettings& settings, DCB current) {
  DCB dcb = current;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = settings.baud_rate;
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = parity_of(settings.parity);
  dcb.StopBits = stop_bits_of(settings.stop_bits);
  // Every flag is set here, so none of the driver's earlier choices survives.
  dcb.fBinary = 1;
  // Reads the Parity byte assigned above, so it must stay after that line.
  dcb.fParity = dcb.Parity != NOPARITY ? 1 : 0;
  dcb.fOutxCtsFlow = settings.cts_output_flow ? 1 : 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = settings.xon_xoff ? 1 : 0;
  dcb.fInX = settings.xon_xoff ? 1 : 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = rts_control_of(settings.rts_control);
  dcb.fAbortOnError = 0;
  dcb.fDummy2 = 0;
  dcb.XonLim = kXonLimit;
  dcb.XoffLim = kXoffLimit;
  dcb.XonChar = static_cast<char>(settings.xon_char);
  dcb.XoffChar = static_cast<char>(settings.xoff_char);
  return dcb;
}

// Windows allows a whole transfer the multiplier times the bytes asked for, plus the constant.
// With 2 ms per byte and a constant of 100 ms, a write of 10 bytes gets 120 ms.
COMMTIMEOUTS comm_timeouts_for(const PortSettings& settings) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = ms(settings.read_timing.interval);
  timeouts.ReadTotalTimeoutMultiplier = ms(settings.read_timing.total_per_byte);
  timeouts.ReadTotalTimeoutConstant = ms(settings.read_timing.total_constant);
  timeouts.WriteTotalTimeoutMultiplier = ms(settings.write_timing.per_byte);
  timeouts.WriteTotalTimeoutConstant = ms(settings.write_timing.constant);
  return timeouts;
}

Opened Win32SerialLayer::open(const std::string& name, const PortSettings& settings) {
  // "\\.\" reaches every port, COM10 and above included.
  const std::string path = name.starts_with("\\\\.\\") ? name : "\\\\.\\" + name;
  const std::u16string wide_path = utf16_from_utf8(path);
  // Share mode 0 makes the port exclusive: while it is open, another open fails with
  // ERROR_ACCESS_DENIED. Without the overlapped flag, reads and writes block, which is why they
  // can pass no OVERLAPPED.
  const HANDLE handle =
      CreateFileW(reinterpret_cast<const wchar_t*>(wide_path.c_str()), GENERIC_READ | GENERIC_WRITE,
                  0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const OpenReason reason = code == ERROR_FILE_NOT_FOUND  ? OpenReason::NotFound
                              : code == ERROR_ACCESS_DENIED ? OpenReason::AccessDenied
                                                            : OpenReason::Other;
    // The call name shows up only for OpenReason::Other, for example "Failed to open COM3: Win32
    // CreateFileW failed (Error 87)".
    return Failure{OpenFailure{OpenStep::Open, reason, code, "Win32 CreateFileW"}};
  }
  (void)SetupComm(handle, kDriverQueue, kDriverQueue);

  DCB current{};
  current.DCBlength = sizeof(DCB);
  // From here on the handle is open but has no owner, so each early return goes through
  // fail_and_close.
  if (!GetCommState(handle, &current)) return fail_and_close(handle, OpenStep::GetState);
  DCB wanted = comm_state_for(settings, current);
  if (!SetCommState(handle, &wanted)) return fail_and_close(handle, OpenStep::SetState);
  COMMTIMEOUTS timeouts = comm_timeouts_for(settings);
  if (!SetCommTimeouts(handle, &timeouts)) return fail_and_close(handle, OpenStep::SetTimeouts);

  (void)PurgeComm(handle, kPurgeAll);
  (void)drive_comm_lines(handle, settings.dtr, settings.rts_level);
  // Ownership passes to the port object, whose destructor purges the queues and closes the handle.
  return std::unique_ptr<SerialPort>(std::make_unique<Win32SerialPort>(handle));
}

}  // namespace lumerith
