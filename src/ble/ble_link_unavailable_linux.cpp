/*
 * Provides a Bluetooth LE link that has no radio behind it: a scan reports an error between its
 * started and finished events, and opening a connection fails with the same reason, so callers go
 * through their ordinary failure paths.
 */
#include "ble/ble_link_unavailable_linux.h"

#include <string>

namespace lumerith {
namespace {

constexpr const char* kReason = "Bluetooth LE is not available in this build";

class UnavailableBleLink final : public BleLink {
 public:
  std::optional<BleCommand> run_scan(Receiver<BleCommand>&, const EventProxy& events,
                                     bool) override {
    (void)events.send(BleScanStarted{});
    (void)events.send(
        BleError{std::string("Failed to initialize BLE Advertisement Watcher: ") + kReason});
    (void)events.send(BleScanFinished{});
    // No command ended the scan: the queue is never read here, so anything waiting in it stays for
    // the caller.
    return std::nullopt;
  }

  Result<std::unique_ptr<BleConnection>> open_connection(const BleDeviceInfo&,
                                                         const EventProxy&) override {
    return Result<std::unique_ptr<BleConnection>>::failure(kReason);
  }

  // Never reached: no connection is ever opened.
  Status<> write_to_board(BleConnection&, std::span<const std::uint8_t>) override {
    return Status<>::failure(kReason);
  }

  void close_connection(std::unique_ptr<BleConnection>) override {}
};

}  // namespace

std::unique_ptr<BleLink> make_unavailable_ble_link() {
  return std::make_unique<UnavailableBleLink>();
}

}  // namespace lumerith
