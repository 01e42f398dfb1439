#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "spine/records.h"
#include "spine/result.h"
#include "uart/serial_port.h"

namespace lumerith {

// One open serial port with the settings exactly as the page sent them.
// Discarding it closes the device.
class UartPort {
 public:
  // Opens and configures the port named by the trimmed `port_name`, or gives
  // the error text the page shows.
  static Result<UartPort> open(const UartConfig& config, SerialPortLayer& layer);

  UartPort(UartPort&&) noexcept = default;
  UartPort& operator=(UartPort&&) noexcept = default;
  ~UartPort() = default;

  // Keeps the new levels in the config and drives the lines.
  Status<IoError> set_lines(bool dtr, bool rts);
  // Closing twice does nothing.
  void close() { device_.reset(); }
  bool is_open() const { return device_ != nullptr; }
  const UartConfig& config() const { return config_; }

  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);

 private:
  UartPort(UartConfig config, std::unique_ptr<SerialPort> device)
      : config_(std::move(config)), device_(std::move(device)) {}

  UartConfig config_;
  std::unique_ptr<SerialPort> device_;
};

// The page's text for a failed open of the port called `name` (trimmed).
std::string open_failure_text(const std::string& name, std::uint32_t baud_rate,
                              const OpenFailure& failure);

// The page's text for a failed read or write on the port called `name` as
// configured: "UART read error on /dev/ttyUSB0: Input/output error (Error 5)".
std::string io_failure_text(const std::string& name, const IoError& error);

// The page's text for control lines the port did not take.
std::string lines_failure_text(const std::string& name, const IoError& error);

}  // namespace lumerith
