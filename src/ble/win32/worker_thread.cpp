/*
 * Runs the BLE worker on a SystemBleLink whose scanner and GATT client refuse their work with one
 * fixed message. The refusals travel the ordinary error paths, so the worker and the link code
 * need no special case for this build.
 */
#include <memory>
#include <utility>

#include "ble/ble_worker.h"
#include "ble/system_ble_link.h"

namespace lumerith {
namespace {

// The Windows Bluetooth LE service is reached through headers this build has
// not got: scans and real boards answer with this, the simulator works.
constexpr const char* kNoLink =
    "this Windows build has no Bluetooth LE link; the demo simulator works without one";

class NoNames final : public NameLookup {
 public:
  std::optional<std::string> device_name(std::uint64_t) override { return std::nullopt; }
};

class NoScanner final : public ScanBackend {
 public:
  // Failing here means a scan gets no watcher to start.
  Result<std::unique_ptr<AdvertisementWatcher>> create_watcher() override {
    return Failure{kNoLink};
  }
  NameLookup& name_lookup() override { return names_; }

 private:
  // Held as a member because name_lookup returns a reference, which must stay valid as long as the
  // scanner.
  NoNames names_;
};

class NoGatt final : public GattClient {
 public:
  // open_gatt_connection stops at this failure and puts its own "Failed to open BLE device" text
  // before the message, so it does not reach the calls below.
  Result<std::string, GattError> open_device(const BleDeviceInfo&) override { return refused(); }
  Status<GattError> discover_services(const std::string&) override { return Failure{refusal()}; }
  Result<std::vector<GattServiceInfo>, GattError> services(const std::string&) override {
    return Failure{refusal()};
  }
  Result<std::unique_ptr<NotifySubscription>, GattError> subscribe(
      const std::string&, std::shared_ptr<LineBuffer>) override {
    return Failure{refusal()};
  }
  Status<GattError> start_notify(const std::string&) override { return Failure{refusal()}; }
  void stop_notify(const std::string&) override {}
  Status<GattError> write_without_response(const std::string&,
                                           std::span<const std::uint8_t>) override {
    return Failure{refusal()};
  }
  void close_device(const std::string&) override {}

 private:
  // NotSent fits because no request leaves the program.
  static GattError refusal() { return GattError{CallFailure::NotSent, kNoLink}; }
  static Result<std::string, GattError> refused() { return Failure{refusal()}; }
};

}  // namespace

void ble_worker_thread(Receiver<BleCommand> commands, EventProxy events) {
  SystemBleLink link(std::make_shared<NoScanner>(), std::make_shared<NoGatt>(), system_clock());
  // The link lives on this thread's stack and is passed on by reference, so it lasts until
  // run_ble_worker returns.
  run_ble_worker(std::move(commands), std::move(events), link, system_clock());
}

}  // namespace lumerith
