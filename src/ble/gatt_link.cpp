/*
 * Opens, writes to and closes the GATT link to one board. Opening parses the two characteristic
 * UUIDs, opens the device, discovers its services, picks out TX and RX, subscribes a LineBuffer to
 * TX and then switches notifications on. The resulting GattConnection carries the ids and the
 * subscription that write_gatt and close_gatt rely on. Failures come back as text that tells which
 * step went wrong.
 */
#include "ble/gatt_link.h"

#include "spine/text.h"

namespace lumerith {
namespace {

using Opened = Result<std::unique_ptr<GattConnection>>;

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return Failure{"expected 36 characters"};
  Uuid uuid{};
  std::size_t out = 0;
  // The step depends on the character: one for a dash, two for a digit pair. With 36 characters
  // and dashes at 8, 13, 18 and 23, i + 1 never passes 35 and exactly 16 bytes are filled.
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return Failure{"expected '-' at position " + std::to_string(i)};
      ++i;
      continue;
    }
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      return Failure{"invalid hex digit at position " + std::to_string(high < 0 ? i : i + 1)};
    }
    // For example, "5E" gives 5 * 16 + 14 = 94, stored as one byte.
    uuid[out++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

Opened open_gatt_connection(GattClient& client, const BleDeviceInfo& device,
                            const EventProxy& events, LineParser parse) {
  // Parsed before the device is opened, so a failure here has nothing to close.
  const auto tx_uuid = parse_uuid(kTxCharacteristicUuid);
  if (!tx_uuid.ok()) return Failure{"Invalid TX UUID: " + tx_uuid.error()};
  const auto rx_uuid = parse_uuid(kRxCharacteristicUuid);
  if (!rx_uuid.ok()) return Failure{"Invalid RX UUID: " + rx_uuid.error()};

  auto opened = client.open_device(device);
  if (!opened.ok()) {
    return Failure{"Failed to open BLE device " + device.address + ": " + opened.error().text};
  }
  auto connection = std::make_unique<GattConnection>();
  connection->device = std::move(opened).value();
  // Every failure from here on leaves the device closed.
  const auto fail = [&](std::string text) {
    client.close_device(connection->device);
    return Failure{std::move(text)};
  };

  if (auto discovered = client.discover_services(connection->device); !discovered.ok()) {
    if (discovered.error().kind == CallFailure::NotSent) {
      return fail("Failed to query GATT services: " + discovered.error().text);
    }
    // NoAnswer and Refused share this text; the system's own text is dropped.
    return fail("GATT service discovery failed (Device unreachable)");
  }
  auto services = client.services(connection->device);
  if (!services.ok()) return fail("Failed to get services list: " + services.error().text);

  std::optional<std::string> tx;
  for (const GattServiceInfo& service : services.value()) {
    for (const GattCharacteristicInfo& characteristic : service.characteristics) {
      const auto uuid = parse_uuid(characteristic.uuid);
      // A UUID that does not parse rules out that characteristic, not the whole link.
      if (!uuid.ok()) continue;
      if (uuid.value() == tx_uuid.value()) {
        tx = characteristic.id;
      } else if (uuid.value() == rx_uuid.value()) {
        connection->rx = characteristic.id;
      }
    }
    // Tested after the service's whole characteristic list, so an RX listed behind TX is still
    // found. Later services are not searched; an RX seen in an earlier one is kept.
    if (tx) {
      connection->service = service.id;
      break;
    }
  }
  if (!tx) {
    return fail("Tarvoni Relaylink TX characteristic (5E0B7A21-3C94-...) not found on device.");
  }
  connection->tx = *tx;

  // Registered before notifications are switched on, so that none is missed.
  auto handler = std::make_shared<LineBuffer>(events, parse);
  auto subscribed = client.subscribe(connection->tx, handler);
  if (!subscribed.ok()) {
    return fail("Failed to register notification handler: " + subscribed.error().text);
  }
  // The connection owns the registration, so destroying the connection also ends it.
  connection->subscription = std::move(subscribed).value();

  if (auto notifying = client.start_notify(connection->tx); !notifying.ok()) {
    // A failed link must not go on posting what the board still sends.
    connection->subscription.reset();
    switch (notifying.error().kind) {
      case CallFailure::NotSent:
        return fail("Write CCCD async failed: " + notifying.error().text);
      case CallFailure::NoAnswer:
        return fail("Write CCCD join failed: " + notifying.error().text);
      case CallFailure::Refused:
        return fail("Failed to enable BLE notifications: " + notifying.error().text);
    }
  }
  return Opened(std::move(connection));
}

Status<> write_gatt(GattClient& client, GattConnection& connection,
                    std::span<const std::uint8_t> bytes) {
  // A board without RX still opens and can notify; its absence becomes an error only when
  // something is written.
  if (!connection.rx) {
    return Failure{"BLE RX characteristic is not available on this device."};
  }
  auto written = client.write_without_response(*connection.rx, bytes);
  if (written.ok()) return Status<>::success();
  switch (written.error().kind) {
    case CallFailure::NotSent:
      return Failure{"BLE write error: " + written.error().text};
    case CallFailure::NoAnswer:
      return Failure{"BLE write join failed: " + written.error().text};
    case CallFailure::Refused:
      break;
  }
  return Failure{"BLE write failed with status: " + written.error().text};
}

void close_gatt(GattClient& client, std::unique_ptr<GattConnection> connection) {
  if (!connection) return;
  // The subscription goes first, so the handler receives nothing more while the link is taken
  // down; the device is closed last because stop_notify still addresses one of its
  // characteristics.
  connection->subscription.reset();
  client.stop_notify(connection->tx);
  client.close_device(connection->device);
}

}  // namespace lumerith
