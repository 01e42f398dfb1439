#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ble/ble_link.h"
#include "ble/line_buffer.h"
#include "spine/event_proxy.h"
#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

// The board's serial-bridge characteristics, named from the board's side.
inline constexpr std::string_view kTxCharacteristicUuid = "5E0B7A21-3C94-4F1D-8E62-A7D4C0B19F35";
inline constexpr std::string_view kRxCharacteristicUuid = "5E0B7A22-6D18-4B2A-9F07-C3E85A41D276";

using Uuid = std::array<std::uint8_t, 16>;

// The canonical 36-character form without braces, hex digits in either case.
Result<Uuid> parse_uuid(std::string_view text);

// How a call into the system's stack went wrong.
enum class CallFailure {
  NotSent,   // the request could not be sent at all
  NoAnswer,  // no answer came in time, or the exchange itself failed
  Refused,   // the stack answered with an error
};

struct GattError {
  CallFailure kind = CallFailure::Refused;
  std::string text;  // the system's text: its message and, in parentheses, its name
};

struct GattCharacteristicInfo {
  std::string id;
  std::string uuid;  // as the system reports it
};

struct GattServiceInfo {
  std::string id;
  std::vector<GattCharacteristicInfo> characteristics;  // in the system's order
};

// Ends one notification registration when destroyed; after that its
// handler receives nothing more.
class NotifySubscription {
 public:
  virtual ~NotifySubscription() = default;
};

// The system's GATT client. Every call runs on the worker thread and is
// bounded by the platform; ids are the platform's names for its objects.
class GattClient {
 public:
  virtual ~GattClient() = default;
  virtual Result<std::string, GattError> open_device(const BleDeviceInfo& device) = 0;
  // Connects and waits until the device's services are known.
  virtual Status<GattError> discover_services(const std::string& device) = 0;
  virtual Result<std::vector<GattServiceInfo>, GattError> services(const std::string& device) = 0;
  // Each notified value of `characteristic` goes to `handler` on the system
  // callback thread.
  virtual Result<std::unique_ptr<NotifySubscription>, GattError> subscribe(
      const std::string& characteristic, std::shared_ptr<LineBuffer> handler) = 0;
  virtual Status<GattError> start_notify(const std::string& characteristic) = 0;
  // Sent without waiting for any answer.
  virtual void stop_notify(const std::string& characteristic) = 0;
  virtual Status<GattError> write_without_response(const std::string& characteristic,
                                                   std::span<const std::uint8_t> bytes) = 0;
  // Failures are ignored.
  virtual void close_device(const std::string& device) = 0;
  // Calls `lost` on the system callback thread when the device's link drops
  // or the device goes, or on the calling thread when it is down already;
  // null where the client cannot tell.
  virtual std::unique_ptr<LinkWatch> watch_device(const std::string& device,
                                                  std::function<void()> lost) {
    (void)device;
    (void)lost;
    return nullptr;
  }
};

// An open link to a board over a GattClient.
class GattConnection final : public BleConnection {
 public:
  std::string device;
  std::string service;
  std::string tx;
  std::optional<std::string> rx;
  std::unique_ptr<NotifySubscription> subscription;
};

Result<std::unique_ptr<GattConnection>> open_gatt_connection(GattClient& client,
                                                             const BleDeviceInfo& device,
                                                             const EventProxy& events,
                                                             LineParser parse);

Status<> write_gatt(GattClient& client, GattConnection& connection,
                    std::span<const std::uint8_t> bytes);

void close_gatt(GattClient& client, std::unique_ptr<GattConnection> connection);

}  // namespace lumerith
